#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Holds docs/cli.md to the program: every command that 'qel --help' lists has
# a heading of its own ("qel COMMAND") in the guide, and every command the
# guide gives a heading exists ('qel COMMAND --help' succeeds).
set -euo pipefail

usage='usage: cli_guide_test.sh PATH/TO/qel PATH/TO/docs/cli.md'
qel=${1:?$usage}
guide=${2:?$usage}

source "$(dirname "$0")/../packaging/check_support.sh"

[ -r "$guide" ] || { echo "FAIL: cannot read $guide" >&2; exit 1; }
listed=$("$qel" --help | awk '/^[A-Za-z ]*[Cc]ommands:$/ {inside = 1; next}
                              inside && /^ +[a-z]/ {print $1; next}
                              {inside = 0}')
[ -n "$listed" ] || fail "'qel --help' lists no commands under a \"Commands:\" heading"
# Headings such as "## `qel encrypt`" or "### qel check"; code blocks skipped.
headed=$(awk '/^```/ {code = !code; next}
              !code && /^#+ / {print}' "$guide" |
         sed -nE 's/^#+ +`?qel ([a-z][a-z-]*)`?( .*)?$/\1/p' | sort -u)

for command in $listed; do
  grep -qxF "$command" <<<"$headed" || fail "$guide has no heading \"qel $command\""
done
for command in $headed; do
  if ! "$qel" "$command" --help >/dev/null 2>&1; then
    fail "$guide has a heading \"qel $command\", but 'qel $command --help' fails"
  elif ! grep -qxF "$command" <<<"$listed"; then
    fail "$guide has a heading \"qel $command\" that 'qel --help' does not list"
  fi
done

finish "docs/cli.md: a heading for each of the $(wc -w <<<"$listed") commands of 'qel --help'"
