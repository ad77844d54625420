#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# scripts/speed-ab.sh on the build against itself: one row, two pairs, a
# ratio near 1 printed in its table; and its refusals of bad arguments.
set -euo pipefail
script=$1 qel=$2
fail() { echo "speed_ab_test: $*" >&2; exit 1; }

out=$(bash "$script" "$qel" "$qel" 2 0 "$("$qel" speed --json --runs 1 --blocks 1 |
  /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["engine"]["name"])'):chain")
echo "$out"
row=$(echo "$out" | tail -1)
ratio=$(echo "$row" | awk '{print $4}')
/usr/bin/python3 -c "import sys; r = float(sys.argv[1]); sys.exit(0 if 0.2 < r < 5 else 1)" "$ratio" ||
  fail "ratio '$ratio' of a build against itself in: $row"

if bash "$script" "$qel" 2>/dev/null; then fail "one program accepted"; fi
if bash "$script" "$qel" /nonexistent/qel 2>/dev/null; then fail "a missing program accepted"; fi
if bash "$script" "$qel" "$qel" 0 2>/dev/null; then fail "0 pairs accepted"; fi
if bash "$script" "$qel" "$qel" 1 0 clmul:sideways 2>/dev/null; then fail "a bad mode accepted"; fi
echo "speed_ab_test: ok"
