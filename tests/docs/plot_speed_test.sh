#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs scripts/plot_speed.py on recorded 'qel speed --json' output and checks
# what it writes: PNG and SVG files of the stated pixel size, the engines'
# names as SVG text, the scaling chart only when several thread counts are
# given, the title's version and date when the record has them, and one
# clear error for a file that is not a record.
# Exit code 77: no Python with matplotlib (the test is skipped); under CI it
# is a failure, since the set-up installs python3-matplotlib.
set -euo pipefail

usage='usage: plot_speed_test.sh PATH/TO/plot_speed.py PATH/TO/tests/data'
script=${1:?$usage}
data=${2:?$usage}

source "$(dirname "$0")/../packaging/check_support.sh"

# Debian's package serves /usr/bin/python3, which another python3 earlier on
# the PATH may hide.
python=''
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null && "$candidate" -c 'import matplotlib' 2>/dev/null; then
    python=$candidate
    break
  fi
done
if [ -z "$python" ]; then
  echo "matplotlib is not installed for python3 (apt-get install python3-matplotlib)"
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

chain=$data/speed_record_chain.json
threads=("$data/speed_record_threads_1.json" "$data/speed_record_threads_2.json")

# png_size FILE: "WIDTH HEIGHT" from the IHDR chunk.
png_size() {
  local bytes
  bytes=($(od -An -tu1 -j16 -N8 "$1"))
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || { echo "not a PNG"; return; }
  echo "$(( (bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3] ))" \
       "$(( (bytes[4] << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7] ))"
}

# svg_size FILE: "WIDTH HEIGHT" in points, as the root element gives them.
svg_size() {
  grep -m1 -oE '<svg [^>]*' "$1" | sed -nE 's/.* width="([0-9.]+)pt" height="([0-9.]+)pt".*/\1 \2/p'
}

# check_chart DIR NAME WIDTH HEIGHT: both files there, of that size in pixels
# (0.72 pt a pixel in the SVG).
check_chart() {
  local png=$1/$2.png svg=$1/$2.svg expected_svg
  [ -s "$png" ] || { fail "$2.png was not written"; return; }
  [ -s "$svg" ] || { fail "$2.svg was not written"; return; }
  [ "$(png_size "$png")" = "$3 $4" ] || fail "$2.png is $(png_size "$png") pixels, expected $3 $4"
  expected_svg=$(awk -v w="$3" -v h="$4" 'BEGIN { printf "%g %g", w * 0.72, h * 0.72 }')
  [ "$(svg_size "$svg")" = "$expected_svg" ] || fail "$2.svg is $(svg_size "$svg") pt, expected $expected_svg"
}

# has_text SVG TEXT: TEXT is a text element of its own, not drawn as paths.
has_text() { grep -qF ">$2</text>" "$1"; }

# Every engine of the records, the chain run and two thread counts.
"$python" "$script" "$chain" "${threads[@]}" --out "$work/all" >"$work/all.out" 2>&1 ||
  fail "plot_speed.py failed: $(cat "$work/all.out")"
check_chart "$work/all" speed-engines 1000 480
check_chart "$work/all" speed-threads 900 520
check_chart "$work/all" speed-samples 900 520
engines=$("$python" -c 'import json, sys; print(*[r["name"] for r in json.load(open(sys.argv[1]))["implementations"]])' "$chain")
[ -n "$engines" ] || fail "the recorded chain run names no engine"
for engine in $engines; do
  has_text "$work/all/speed-engines.svg" "$engine" || fail "speed-engines.svg has no text \"$engine\""
done
for label in constant-time variable-time 'version unknown; date unknown'; do
  grep -qF "$label" "$work/all/speed-engines.svg" || fail "speed-engines.svg has no text \"$label\""
done
in_use=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["engine"]["name"])' "$chain")
grep -qF "the runs of $in_use" "$work/all/speed-samples.svg" ||
  fail "speed-samples.svg does not draw the engine in use, $in_use"
grep -qF "threads" "$work/all/speed-threads.svg" || fail "speed-threads.svg has no axis \"threads\""

# One thread count: no scaling chart; --samples picks the implementation.
"$python" "$script" "$chain" --samples reference --out "$work/one" >"$work/one.out" 2>&1 ||
  fail "plot_speed.py on one record failed: $(cat "$work/one.out")"
[ ! -e "$work/one/speed-threads.png" ] || fail "a scaling chart was drawn from a single thread count"
grep -qF "the runs of reference" "$work/one/speed-samples.svg" 2>/dev/null ||
  fail "--samples reference did not draw reference's runs"

# The fuller record: every row naming its mode, direction and threads, one
# file for both thread counts, with the version and the date at the top.
"$python" - "${threads[@]}" >"$work/merged.json" <<'PY'
import json, sys
records = [json.load(open(path)) for path in sys.argv[1:]]
merged = dict(records[0], version="0.3.0", date="2026-12-17T14:20:05Z", direction=1)
merged["implementations"] = [dict(row, mode=r["mode"], direction=1, threads=r["threads"])
                             for r in records for row in r["implementations"]]
print(json.dumps(merged))
PY
"$python" "$script" "$work/merged.json" --out "$work/merged" >"$work/merged.out" 2>&1 ||
  fail "plot_speed.py on a record with per-row threads failed: $(cat "$work/merged.out")"
check_chart "$work/merged" speed-threads 900 520
grep -qF "qel 0.3.0; 2026-12-17 14:20:05 UTC" "$work/merged/speed-threads.svg" 2>/dev/null ||
  fail "the title does not name the record's version and date"

# Files that are not records: status 1 and one line naming the file.
printf '{"mode": "chain", "implementations": []}\n' >"$work/no-engine.json"
printf '1\t2\t3\n' >"$work/table.tsv"
for bad in "$work/table.tsv" "$work/no-engine.json" "$work/missing.json"; do
  status=0
  "$python" "$script" "$bad" --out "$work/bad" >"$work/bad.out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$(basename "$bad"): status $status, expected 1"
  [ "$(wc -l <"$work/bad.out")" -eq 1 ] && grep -qF "$bad" "$work/bad.out" ||
    fail "$(basename "$bad"): expected one line naming the file, got: $(cat "$work/bad.out")"
  [ ! -e "$work/bad" ] || fail "$(basename "$bad"): something was written"
done

finish "plot_speed.py: $(wc -w <<<"$engines") engines drawn, PNG and SVG sizes as stated"
