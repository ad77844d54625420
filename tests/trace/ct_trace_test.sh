#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs qel_ct_trace under qemu one instruction a translation block, every
# executed instruction of the engine's own object file logged (its table
# builders, run once at first use, left out), and requires the same sequence
# of instruction addresses in every CipherBlock call of one direction, and in
# every CipherBlocks call of one size and direction: no branch of the
# engine's code depends on the key, the message or the vector. Also prints
# the number of the engine's instructions a call. Exit code 77:
# this CPU cannot run the engine.
set -euo pipefail

usage='usage: ct_trace_test.sh NM DRIVER LINK-MAP OBJECT ENGINE -- EMULATOR [ARG...]'
[ $# -ge 7 ] && [ "$6" = "--" ] || { echo "$usage" >&2; exit 2; }
nm=$1 driver=$2 map=$3 object=$4 engine=$5
shift 6

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The object's code in the link: "0xSTART 0xSIZE".
read -r start size < <(awk -v obj="($object)" \
  '$1 == ".text" && index($0, obj) && $3 != "0x0" {print $2, $3; exit}' "$map") ||
  { echo "FAIL: no .text of $object in $map" >&2; exit 1; }

# Its functions as qemu address ranges (its tables are constant data), and
# the entry of its block operation (by its mangled name:
# other templates name it among their arguments), where the trace of each
# call starts. nm and qemu's log write addresses as 16 hex digits,
# compared as strings ("x" keeps awk from reading 0...4e80 as a number).
lo=$(printf 'x%016x' $((start))) hi=$(printf 'x%016x' $((start + size)))
symbols=$("$nm" -S --defined-only "$driver" |
  awk -v lo="$lo" -v hi="$hi" '$3 ~ /^[tT]$/ && "x" $1 >= lo && "x" $1 < hi')
ranges=$(awk '{printf "%s0x%s+0x%s", (n++ ? "," : ""), $1, $2}' <<<"$symbols")
entry=$(awk '$4 ~ /^_ZN3qel5steps12_GLOBAL__N_116StepsCipherBlockI/ {print $1; exit}' <<<"$symbols")
batch_entry=$(awk '$4 ~ /^_ZN3qel5steps12_GLOBAL__N_117StepsCipherBlocksI/ {print $1; exit}' <<<"$symbols")
[ -n "$ranges" ] && [ -n "$entry" ] ||
  { echo "FAIL: no functions or no block operation of $object in $driver" >&2; exit 1; }

# The log goes through a pipe into one file of addresses per call, numbered
# from 1 (the warm-up calls are 1 and 2), a new one at each entry of the
# block operation or of the many-blocks routine; a log line is "Trace 0: HOST
# [CS_BASE/PC/FLAGS/CFLAGS] SYMBOL".
mkfifo "$work/trace"
awk -v entry="x$entry" -v batch_entry="x$batch_entry" -v dir="$work" '
  {
    split($0, field, "/")
    pc = field[2]
    if ("x" pc == entry || "x" pc == batch_entry) {
      if (call) close(file)
      file = dir "/call." (++call)
    }
    if (call) print pc > file
  }' "$work/trace" &
split_calls=$!
# A writer held open until qemu is done, so that the reader sees the end of
# the log even when qemu never opens it.
exec 3>"$work/trace"
status=0
"$@" -singlestep -d exec,nochain -dfilter "$ranges" -D "$work/trace" "$driver" "$engine" \
  >"$work/out" || status=$?
exec 3>&-
wait "$split_calls"
[ "$status" -eq 77 ] && { cat "$work/out"; exit 77; }
[ "$status" -eq 0 ] || { cat "$work/out"; echo "FAIL: qel_ct_trace exit status $status" >&2; exit 1; }

count() { awk -v kind="$1" -v d="$2" '$1 == kind && $2 == d {print $3}' "$work/out"; }
calls1=$(count calls 1) calls0=$(count calls 0)
batches1=$(count batches 1) batches0=$(count batches 0)
[ -z "$batches1" ] || [ -n "$batch_entry" ] ||
  { echo "FAIL: no many-blocks routine of $object in $driver" >&2; exit 1; }
expected=$((2 + calls1 + calls0 + batches1 + batches0))
total=$(find "$work" -name 'call.*' | wc -l)
[ "$total" -eq "$expected" ] || { echo "FAIL: $total calls traced, expected $expected" >&2; exit 1; }

failures=0
# check WHAT FIRST COUNT: calls FIRST ... FIRST + COUNT - 1 against FIRST.
check() {
  local what=$1 first=$2 count=$3 i
  [ "$count" -gt 0 ] || return 0
  for ((i = first + 1; i < first + count; ++i)); do
    if ! cmp -s "$work/call.$first" "$work/call.$i"; then
      echo "FAIL: $engine, $what: input $((i - first)) runs other instructions than input 0" \
           "(first difference at executed instruction $(cmp "$work/call.$first" "$work/call.$i" |
             awk '{print $NF}'))" >&2
      failures=$((failures + 1))
    fi
  done
  echo "$engine, $what: $count calls, $(wc -l <"$work/call.$first") instructions of the" \
       "engine's code each"
}
check "CipherBlock, direction 1" 3 "$calls1"
check "CipherBlock, direction 0" $((3 + calls1)) "$calls0"
check "CipherBlocks of 4, direction 1" $((3 + calls1 + calls0)) "${batches1:-0}"
check "CipherBlocks of 4, direction 0" $((3 + calls1 + calls0 + batches1)) "${batches0:-0}"
[ "$failures" -eq 0 ] || exit 1
echo "$engine: the same instruction addresses for every input"
