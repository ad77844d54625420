#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A consumer of qel's C++ headers built under an older C++ standard, or as
# C, gets exactly one error, the line that says C++20 is needed and where to
# turn instead: for every public header alone and for all of them together.
set -euo pipefail

source "$(dirname "$0")/consumer_support.sh" "$@"
message="qel's C++ API needs C++20 (-std=c++20); for C and older C++ use the C header <qel/qel.h>"
headers=()
for path in "${include_dirs[0]}"/qel/*.hpp; do headers+=("qel/$(basename "$path")"); done
[ ${#headers[@]} -gt 1 ] || { echo "FAIL: no headers under ${include_dirs[0]}/qel" >&2; exit 1; }

# check NAME LANGUAGE-FLAGS... -- HEADER...
check() {
  local name=$1 flags=() source=$work/consumer.cpp header status=0
  shift
  while [ "$1" != -- ]; do flags+=("$1"); shift; done
  shift
  : >"$source"
  for header in "$@"; do echo "#include <$header>" >>"$source"; done
  echo 'int main(void) { return 0; }' >>"$source"
  "$compiler" "${flags[@]}" "${include_flags[@]}" -fsyntax-only "$source" >"$work/out" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    fail "$name: compiled"
    return
  fi
  local errors
  errors=$(grep -c ': error: ' "$work/out" || true)
  if [ "$errors" -ne 1 ] || ! grep ': error: ' "$work/out" | grep -qF "$message"; then
    fail "$name: expected the one error line, got $errors errors: $(cat "$work/out")"
  fi
}

for standard in c++17 c++14 c++11; do
  for header in "${headers[@]}"; do check "-std=$standard, $header" "-std=$standard" -- "$header"; done
  check "-std=$standard, every header" "-std=$standard" -- "${headers[@]}"
done
check "C (-x c -std=c11), every header" -x c -std=c11 -- "${headers[@]}"

finish "${#headers[@]} headers: under C++17, C++14, C++11 and C the one error line about C++20"
