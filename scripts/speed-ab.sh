#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times two builds of qel against each other, row by row: for each row the
# two programs' 'qel speed --json' runs alternate, pinned to one CPU, so that
# a change in the machine's load touches both alike; each process gives its
# median ns per block, and the script prints, per row, the median of each
# side, the median of the pairs' ratios (new over old) and the load average
# around the row.
#
#   scripts/speed-ab.sh OLD_QEL NEW_QEL [PAIRS] [CPU] [ROW ...]
#
# A row is ENGINE:chain or ENGINE:independent (10,000 blocks a run, the
# many-blocks call); every process times 31 runs. Defaults: 9 pairs, CPU 3,
# the rows clmul-avx512-ct:chain clmul-avx512-ct:independent
# clmul-avx2-ct:chain.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/speed-ab.sh OLD_QEL NEW_QEL [PAIRS] [CPU] [ENGINE:chain|ENGINE:independent ...]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
old=$1 new=$2
pairs=${3:-9}
cpu=${4:-3}
shift $(($# < 4 ? $# : 4))
rows=("$@")
[ ${#rows[@]} -gt 0 ] || rows=(clmul-avx512-ct:chain clmul-avx512-ct:independent clmul-avx2-ct:chain)
for program in "$old" "$new"; do
  [ -x "$program" ] || { echo "speed-ab.sh: no program at $program" >&2; exit 2; }
done
[[ "$pairs" =~ ^[1-9][0-9]*$ && "$cpu" =~ ^[0-9]+$ ]] ||
  { echo "speed-ab.sh: PAIRS is a whole number from 1 and CPU a CPU number" >&2; exit 2; }

# median_of PROGRAM ENGINE MODE: one process's median ns per block.
median_of() {
  local extra=()
  [ "$3" = independent ] && extra=(--mode independent --blocks 10000)
  taskset -c "$cpu" "$1" speed --impl "$2" --runs 31 "${extra[@]}" --json 2>/dev/null |
    /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["implementations"][0]["ns_per_block"]["median"])'
}

echo "old: $old ($("$old" --version)); new: $new ($("$new" --version)); CPU $cpu, $pairs pairs a row"
printf '%-32s %12s %12s %8s  %s\n' row "old ns" "new ns" ratio "load average"
for row in "${rows[@]}"; do
  engine=${row%%:*} mode=${row#*:}
  [[ "$mode" = chain || "$mode" = independent ]] || usage
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  medians=$(for ((i = 0; i < pairs; ++i)); do
    echo "$(median_of "$old" "$engine" "$mode") $(median_of "$new" "$engine" "$mode")"
  done)
  /usr/bin/python3 -c '
import statistics, sys
pairs = [tuple(map(float, line.split())) for line in sys.argv[4].splitlines()]
old = statistics.median(a for a, _ in pairs)
new = statistics.median(b for _, b in pairs)
ratio = statistics.median(b / a for a, b in pairs)
print(f"{sys.argv[1]:32} {old:12.1f} {new:12.1f} {ratio:8.3f}  {sys.argv[2]}-{sys.argv[3]}")
' "$row" "$load_before" "$(cut -d' ' -f1 /proc/loadavg)" "$medians"
done
