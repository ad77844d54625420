#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The desktop entry passes desktop-file-validate without a remark, starts
# the program and names the icon that is installed (one name for both), with
# a French name and comment; the icon is a 32 x 32 PNG of at most 16 colours
# beside an SVG.
# Exit code 77: a tool is missing (the check is skipped).
set -euo pipefail

usage='usage: desktop_entry_test.sh PROGRAM-NAME ENTRY.desktop ICON.png ICON.svg'
program=${1:?$usage}
entry=${2:?$usage}
png=${3:?$usage}
svg=${4:?$usage}

source "$(dirname "$0")/check_support.sh"
require_tools desktop-file-validate file
key() { sed -n "s/^$1=//p" "$entry"; }

remarks=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate rejects $entry"
[ -z "$remarks" ] || fail "desktop-file-validate remarks on $entry: $remarks"
[ "$(key Exec | cut -d' ' -f1)" = "$program" ] || fail "Exec= does not start $program: $(key Exec)"
icon=$(key Icon)
for file in "$png" "$svg"; do
  [ "$(basename "${file%.*}")" = "$icon" ] || fail "the icon $file is not named Icon=$icon"
done
for french in 'Name\[fr\]' 'Comment\[fr\]'; do
  [ -n "$(key "$french")" ] || fail "$entry has no ${french//\\/}"
done

kind=$(file -b "$png")
[[ $kind =~ ^PNG\ image\ data,\ 32\ x\ 32,\ [124]-bit\ colormap ]] ||
  fail "$png is not a 32 x 32 PNG of at most 16 colours: $kind"
kind=$(file -b "$svg")
[[ $kind == SVG* ]] || fail "$svg is not an SVG picture: $kind"

finish "desktop entry: valid, starts $program, icon $icon (32 x 32 in 16 colours, and SVG)"
