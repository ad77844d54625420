#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times qel encrypt on a large file of hexadecimal lines, from a file to a
# file, on one thread and on several: the runs alternate between the thread
# counts (so that a change in the machine's load touches both alike), and the
# medians and the speed-up are printed, with the load average around them.
#
#   scripts/stream-bench.sh [PATH/TO/qel] [LINES] [ROUNDS] [THREADS]
#
# Defaults: build/release/cli/qel, 10000000 lines, 5 rounds, 8 threads. The
# input is made once with random blocks (od on /dev/urandom) in a temporary
# directory, removed at the end. Each round times, for 1 and for THREADS
# threads, 'qel encrypt -i IN > OUT' (the output a redirected file) and
# 'qel encrypt -i IN -o OUT' (a temporary file synced and renamed).
set -euo pipefail
cd "$(dirname "$0")/.."

qel=${1:-build/release/cli/qel}
lines=${2:-10000000}
rounds=${3:-5}
threads=${4:-8}
key=2319abcdd98d0dbb80806f3994b84956
[ -x "$qel" ] || { echo "stream-bench.sh: no program at $qel (build it first)" >&2; exit 2; }
[[ "$lines" =~ ^[1-9][0-9]*$ && "$rounds" =~ ^[1-9][0-9]*$ && "$threads" =~ ^[1-9][0-9]*$ ]] ||
  { echo "stream-bench.sh: LINES, ROUNDS and THREADS are whole numbers from 1" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((lines * 16)) /dev/urandom | od -An -v -tx1 -w16 | tr -d ' ' > "$work/in.txt"
echo "input:   $lines lines, $(stat -c %s "$work/in.txt") bytes, in $work"
echo "program: $qel ($("$qel" --version)), engine $("$qel" speed --json --runs 1 --blocks 1 2>/dev/null |
  sed -n 's/^{[^{]*"engine":{"name":"\([^"]*\)".*/\1/p')"
echo "CPUs:    $(nproc) this process may use; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

now() { date +%s.%N; }
declare -A times
for ((round = 1; round <= rounds; ++round)); do
  for form in redirect rename; do
    for count in 1 "$threads"; do
      rm -f "$work/out.txt"
      start=$(now)
      if [ "$form" = redirect ]; then
        "$qel" encrypt -k "$key" -i "$work/in.txt" --threads "$count" > "$work/out.txt"
      else
        "$qel" encrypt -k "$key" -i "$work/in.txt" -o "$work/out.txt" --threads "$count"
      fi
      end=$(now)
      times[$form,$count]+="$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') "
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { tr ' ' '\n' | grep . | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
for form in redirect rename; do
  one=$(median <<<"${times[$form,1]}")
  many=$(median <<<"${times[$form,$threads]}")
  printf '%-9s 1 thread: median %.3f s (%s)\n' "$form" "$one" "${times[$form,1]% }"
  printf '%-9s %d threads: median %.3f s (%s)\n' "$form" "$threads" "$many" "${times[$form,$threads]% }"
  awk -v f="$form" -v a="$one" -v b="$many" 'BEGIN {printf "%-9s speed-up: %.2f x\n", f, a / b}'
done
