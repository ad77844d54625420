#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run_tests.sh PYTHON MODULE-DIR TEST...: pytest on the tests named (and
# any pytest options among them), with the package qel from MODULE-DIR, run
# through QEL_TEST_LAUNCHER (a command and its options) when that is set. A
# missing numpy or pytest skips (exit code 77), or fails under CI, where the
# set-up installs them.
# run_tests.sh --missing WHAT: the module was not built for want of WHAT.
set -euo pipefail

skip() {
  echo "$1"
  [ -n "${CI:-}" ] && exit 1
  exit 77
}

if [ "$1" = --missing ]; then
  skip "the Python module qel was not built: $2 not found"
fi
python=$1 module_dir=$2
shift 2
"$python" -c 'import numpy' 2>/dev/null || skip "numpy (python3-numpy) is not installed for $python"
"$python" -c 'import pytest' 2>/dev/null || skip "pytest (python3-pytest) is not installed for $python"
export PYTHONPATH=$module_dir PYTHONDONTWRITEBYTECODE=1
read -r -a launcher <<<"${QEL_TEST_LAUNCHER:-}"
exec "${launcher[@]}" "$python" -m pytest -q -p no:cacheprovider "$@"
