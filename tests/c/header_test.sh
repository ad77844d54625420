#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# qel.h compiles alone, warnings as errors, as C99 and C11 with gcc and
# clang and as C++ with g++ and clang++.
#   header_test.sh INCLUDE-DIR
set -euo pipefail
include=${1:?usage: header_test.sh INCLUDE-DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/use.c" <<'CODE'
#include <qel/qel.h>
#include <qel/qel.h>
int main(void) {
    unsigned char block[QEL_BLOCK_BYTES] = {0};
    return qel_cipher_block(block, block, block, block, 1) == QEL_OK ? 0 : 1;
}
CODE
cp "$work/use.c" "$work/use.cpp"
failures=0 ran=0
check() {
  local compiler=$1 source=$2
  shift 2
  command -v "$compiler" >/dev/null || { echo "skipped: no $compiler"; return; }
  if "$compiler" "$@" -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$include" "$source"; then
    echo "ok: $compiler $*"
  else
    echo "FAIL: $compiler $*"
    failures=$((failures + 1))
  fi
  ran=$((ran + 1))
}
for std in c99 c11; do
  check gcc "$work/use.c" -std=$std
  check clang-14 "$work/use.c" -std=$std
done
for std in c++11 c++20; do
  check g++ "$work/use.cpp" -std=$std
  check clang++-14 "$work/use.cpp" -std=$std
done
[ "$ran" -gt 0 ] || { echo "no compiler found"; exit 77; }
[ "$failures" -eq 0 ]
