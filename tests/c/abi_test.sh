#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library's ABI against the baseline of its release: abidiff, limited to
# the types of the public headers, fails the test when a function of the
# baseline is gone or has changed in its types, and on an error; a function
# added is compatible and passes.
#   abi_test.sh LIBRARY BASELINE INCLUDE-DIR
# The baseline is remade, after a deliberate change of the ABI, as its
# licence line followed by the output of
#   abidw --headers-dir INCLUDE-DIR --exported-interfaces-only --no-corpus-path \
#         --no-comp-dir-path --short-locs LIBRARY
set -uo pipefail
library=${1:?usage: abi_test.sh LIBRARY BASELINE INCLUDE-DIR}
baseline=${2:?usage: abi_test.sh LIBRARY BASELINE INCLUDE-DIR}
include=${3:?usage: abi_test.sh LIBRARY BASELINE INCLUDE-DIR}
command -v abidiff >/dev/null || { echo "abidiff not installed (abigail-tools)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# abidiff takes no comment before the corpus: the licence line goes.
grep -v '^<!-- SPDX' "$baseline" >"$work/baseline.abi"
# abidiff's status bits: 1 error, 2 usage error, 4 a change (a type of an
# existing function, once additions are left out), 8 a function removed.
abidiff --no-added-syms --headers-dir2 "$include" "$work/baseline.abi" "$library"
status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: abidiff status $status against $baseline"
  exit 1
fi
echo "every function of the baseline is there with its types"
