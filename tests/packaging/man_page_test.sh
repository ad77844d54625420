#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Holds qel.1 to the program: every command that 'qel --help' lists has a
# synopsis line "qel COMMAND" in it, every option that 'qel --help' or any
# 'qel COMMAND --help' shows appears in it, and so does every engine that
# 'qel speed --impl all' reports. Every page given must render without a
# warning, as groff and man check them.
# Exit code 77: groff or man is missing (the check is skipped).
set -euo pipefail

usage='usage: man_page_test.sh PATH/TO/qel PATH/TO/qel.1 [OTHER-PAGE...]'
qel=${1:?$usage}
qel_page=${2:?$usage}
pages=("${@:2}")

source "$(dirname "$0")/check_support.sh"
require_tools groff man

for page in "${pages[@]}"; do
  warnings=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed on $page"
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "man failed on $page"
  [ -z "$warnings" ] || fail "man warns about $page: $warnings"
done

# One paragraph a line: nothing is broken or hyphenated.
text=$(groff -man -Tascii -P-cbou -rLL=10000n "$qel_page" 2>/dev/null)
has_word() { grep -qE -- "(^|[^A-Za-z0-9_-])$1([^A-Za-z0-9_-]|$)" <<<"$text"; }

top_help=$("$qel" --help)
commands=$(awk '/^[A-Za-z ]*[Cc]ommands:$/ {inside = 1; next}
                inside && /^ +[a-z]/ {print $1; next}
                {inside = 0}' <<<"$top_help")
[ -n "$commands" ] || fail "'qel --help' lists no commands under a \"Commands:\" heading"

help_texts=$top_help
for command in $commands; do
  command_help=$("$qel" "$command" --help) || fail "'qel $command --help' failed"
  help_texts+=$'\n'$command_help
  grep -qE "^ +qel $command( |$)" <<<"$text" || fail "qel.1 has no synopsis line \"qel $command ...\""
done

options=$(grep -oE -- "(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z0-9-]*" <<<"$help_texts" |
          sed -E 's/^[^-]+//' | sort -u)
for option in $options; do
  has_word "$option" || fail "qel.1 does not mention the option $option that the help shows"
done

engines=$("$qel" speed --impl all --runs 1 --blocks 1 --json |
          grep -oE '"name": *"[^"]*"' | sed -E 's/.*"([^"]*)"$/\1/' | sort -u)
[ -n "$engines" ] || fail "'qel speed --impl all --json' names no engine"
for engine in $engines; do
  has_word "$engine" || fail "qel.1 does not mention the engine $engine"
done

finish "man pages: $(wc -w <<<"$commands") commands, $(wc -w <<<"$options") options and $(wc -w <<<"$engines") engines documented in qel.1; ${#pages[@]} pages render without warnings"
