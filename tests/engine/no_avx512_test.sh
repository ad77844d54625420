#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# no_avx512_test.sh OBJDUMP EXPECT OBJECT...: reads the objects' code and
# lists every instruction that needs AVX-512: a 512-bit register, a mask
# register, a 128- or 256-bit register above 15, or the EVEX encoding itself
# (first opcode byte 0x62 after any segment or address-size prefix). EXPECT
# "none" passes when there is none (the 256-bit engine, which runs where
# AVX-512 does not); "some" passes when there is one (the check itself, on
# the AVX-512 engine).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../require_tools.sh"

objdump=$1 expect=$2
shift 2
require_tools "$objdump"

found=$("$objdump" -d --no-addresses "$@" | awk -F'\t' '
  NF >= 3 && $2 ~ /^([0-9a-f][0-9a-f] )+/ {
    bytes = $2; text = $3
    while (bytes ~ /^(26|2e|36|3e|64|65|67) /) bytes = substr(bytes, 4)
    if (bytes ~ /^62 / || text ~ /%zmm|%k[0-7]|%[xy]mm(1[6-9]|2[0-9]|3[01])|\{evex\}/) print text
  }')

count=$(printf '%s' "$found" | grep -c . || true)
case $expect in
  none)
    if [ "$count" -ne 0 ]; then
      echo "FAIL: $count instructions need AVX-512, the first:" >&2
      printf '%s\n' "$found" | sed -n 1,5p >&2
      exit 1
    fi
    echo "no instruction needs AVX-512 in: $*" ;;
  some)
    if [ "$count" -eq 0 ]; then
      echo "FAIL: the check finds no AVX-512 instruction in $*, which has them" >&2
      exit 1
    fi
    echo "the check finds $count AVX-512 instructions in: $*" ;;
  *) echo "usage: $0 OBJDUMP none|some OBJECT..." >&2; exit 2 ;;
esac
