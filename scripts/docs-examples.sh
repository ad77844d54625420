#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Remakes the sample outputs and quoted figures of the documentation from the
# current build: installs what is missing, builds qel (the release preset's
# build), runs the commands each sample names and rewrites the sample in
# place. A sample is a marked region of a page:
#
#   <!-- qel-example: NAME -->
#   ...what the sample NAME below prints...
#   <!-- /qel-example: qel VERSION -->
#
# on lines of their own (a fenced block is written between them) or on one
# line (the text between them is replaced); in a man page the marks are the
# comment lines '.\" qel-example: NAME' and '.\" /qel-example: qel VERSION',
# and the sample's roff is written between them. The closing mark records the
# version that made the sample; the test qel_docs_examples fails when it is
# not the build's version. The pages are README.md, docs/*.md and
# docs/man/*.in. Figures depend on the machine and its load: run this on a
# quiet machine, look at the pages' diff, and commit it.
#
#   scripts/docs-examples.sh            remake every sample
#   scripts/docs-examples.sh --list     the samples' names, without building
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
python=/usr/bin/python3

# Each sample is a function sample_NAME whose standard output is the sample.
samples=(speed-chain speed-independent speed-brief compare-self compare-engines speed-compare
         precise-line window-sentence-roff precise-line-roff version-string speed-figures)

# show COMMAND: a transcript line, "$ COMMAND", then what the command prints
# (standard error included, in order).
show() {
  echo "\$ $1"
  bash -c "$1" 2>&1
}

# show_from COMMAND PATTERN: as show, with the output before the first line
# matching PATTERN elided as "...".
show_from() {
  echo "\$ $1"
  echo "..."
  bash -c "$1" 2>&1 | sed -n "/$2/,\$p"
}

sample_speed-chain() { show 'qel speed --runs 3 --blocks 100'; }
sample_speed-independent() {
  show 'qel speed --mode independent --threads 1,2 --runs 3 --blocks 1000 --direction both'
}
sample_speed-brief() { show 'qel speed --impl clmul,portable --brief'; }
sample_speed-compare() { show_from 'qel speed --compare a.json' '^qel compare:'; }
sample_compare-self() {
  show 'qel speed --json --runs 7 > a.json'
  show 'qel compare a.json a.json'
}
sample_compare-engines() {
  show 'QEL_ENGINE=portable qel speed --runs 11 --json > portable.json'
  show 'qel speed --runs 11 --json > default.json'
  show 'qel compare portable.json default.json'
  show 'qel compare --json portable.json default.json'
}

# The window's second line for a chain of 1000 blocks under the default
# engine, as the dialog words it: the median run of qel speed's chain, whose
# record chain.json keeps for the window's sentence below.
sample_precise-line() {
  qel speed --runs 11 --json 2>/dev/null > chain.json
  "$python" - chain.json <<'PY'
import json, sys
from decimal import Decimal, ROUND_HALF_UP
with open(sys.argv[1]) as file:
    record = json.load(file)
row = record["implementations"][0]
seconds = Decimal(repr(row["median_seconds"]))
ms = (seconds * 1000).quantize(Decimal("0.01"), ROUND_HALF_UP)
ns = (seconds * Decimal(10**9) / record["blocks"]).quantize(Decimal(1), ROUND_HALF_UP)
print(f'"{record["blocks"]} chiffrements en {ms} ms, soit {ns} ns par bloc '
      f'(moteur {row["name"]})."', end="")
PY
}

# The dialog's two lines as roff, quoted, from the same run as above.
roff_quote() { sed -e 's/-/\\-/g' -e 's/^/\\(lq/' -e 's/$/\\(rq/'; }
sample_window-sentence-roff() {
  "$python" -c 'import json, sys; print(json.load(sys.stdin)["implementations"][0]["message"])' \
    < chain.json | roff_quote | sed 's/$/./'
}
sample_precise-line-roff() { sed -e 's/^"//' -e 's/"$//' "$made/precise-line.out" | roff_quote; }

sample_version-string() { printf '`"%s"`' "$(qel --version | awk '{print $2}')"; }

# The README's figures: the chain, and independent blocks on one and two
# threads, under the default engine.
sample_speed-figures() {
  local chain independent
  chain=$(qel speed --json 2>/dev/null)
  independent=$(qel speed --json --mode independent --threads 1,2 --blocks 100000 2>/dev/null)
  "$python" - "$chain" "$independent" <<'PY'
import json, sys
chain, independent = json.loads(sys.argv[1]), json.loads(sys.argv[2])
one, two = independent["implementations"][0], independent["implementations"][1]
print(f"On the project's machine ({chain['cpu']}, {chain['machine']['logical_cpus']} logical "
      f"CPUs; the last run of scripts/docs-examples.sh) one `CipherBlock` takes about "
      f"{chain['implementations'][0]['ns_per_block']['median']:.0f} ns under the default "
      f"engine, `{chain['engine']['name']}`, and independent blocks through `CipherBlocks` "
      f"about {one['ns_per_block']['median']:.0f} ns each on one thread, "
      f"{two['ns_per_block']['median']:.0f} ns over two ({two['speedup']:.2f} times the "
      "blocks a second).", end="")
PY
}

pages() { ls README.md docs/*.md docs/man/*.in; }

if [ "${1:-}" = --list ]; then
  printf '%s\n' "${samples[@]}"
  exit 0
elif [ $# -gt 0 ]; then
  echo "usage: scripts/docs-examples.sh [--list]" >&2
  exit 2
fi

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target qel
export PATH="$top/build/release/cli:$PATH"
version=$(qel --version | awk '{print $2}')

# The samples run in a scratch folder, in the order above (compare-self makes
# the a.json that speed-compare reads); a sample whose command fails stops
# the script before any page is rewritten.
made=$(mktemp -d)
trap 'rm -rf "$made"' EXIT
mkdir "$made/work"
(
  cd "$made/work"
  for name in "${samples[@]}"; do
    echo "docs-examples.sh: $name" >&2
    "sample_$name" > "$made/$name.out"
  done
)

# Rewrites every region of every page from the outputs above; a region whose
# sample is unknown, or that is never closed, stops the script before that
# page is written.
"$python" - "$made" "$version" $(pages) <<'EOF'
import pathlib, re, sys

made, version, pages = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
markdown = (re.compile(r"<!-- qel-example: ([a-z0-9-]+) -->"),
            re.compile(r"<!-- /qel-example: qel [0-9][^ ]* -->"),
            f"<!-- /qel-example: qel {version} -->", "```\n")
roff = (re.compile(r'^\.\\" qel-example: ([a-z0-9-]+)$'),
        re.compile(r'^\.\\" /qel-example: qel [0-9][^ ]*$'),
        f'.\\" /qel-example: qel {version}', "")

def output(page, name):
    path = made / f"{name}.out"
    if not path.exists():
        sys.exit(f"docs-examples.sh: {page}: no sample named \"{name}\" (see --list)")
    return path.read_text()

for page in pages:
    opening, closing, stamp, fence = roff if page.endswith(".in") else markdown
    lines = pathlib.Path(page).read_text().splitlines(keepends=True)
    result, index, changed = [], 0, 0
    while index < len(lines):
        line = lines[index]
        start = opening.search(line)
        if not start:
            result.append(line)
            index += 1
            continue
        name = start.group(1)
        end = closing.search(line, start.end()) if fence else None
        if end:
            text = output(page, name).rstrip("\n")
            result.append(line[:start.end()] + text + stamp + line[end.end():])
            index += 1
        else:
            if line.strip() != start.group(0):
                sys.exit(f"docs-examples.sh: {page}:{index + 1}: the mark of \"{name}\" shares its line")
            close = index + 1
            while close < len(lines) and not closing.fullmatch(lines[close].rstrip("\n")):
                close += 1
            if close == len(lines):
                sys.exit(f"docs-examples.sh: {page}:{index + 1}: the sample \"{name}\" is never closed")
            text = output(page, name)
            if not text.endswith("\n"):
                text += "\n"
            result += [line, fence, text, fence, stamp + "\n"]
            index = close + 1
        changed += 1
    if changed:
        pathlib.Path(page).write_text("".join(result))
        print(f"docs-examples.sh: {page}: {changed} sample{'' if changed == 1 else 's'} made by qel {version}")
EOF
