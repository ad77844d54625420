#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install_test.sh BUILD-DIR PYTHON PACKAGE-DIR: installs the component python
# of the build into a fresh prefix and imports the package from PACKAGE-DIR
# there (relative to the prefix), from outside the source and build trees.
set -euo pipefail
build=$1 python=$2 package_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --component python --prefix "$work" >/dev/null
[ -f "$work/$package_dir/qel/__init__.py" ] || { echo "no qel/__init__.py in $work/$package_dir"; exit 1; }
cd "$work"
PYTHONPATH=$work/$package_dir PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import sys, qel
assert qel.__file__.startswith(sys.argv[1]), qel.__file__
print(qel.__version__, [engine.name for engine in qel.engines()])
' "$work"
