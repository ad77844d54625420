#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Holds the pages' sample outputs to the build: every marked sample of
# README.md, docs/*.md and docs/man/*.in (scripts/docs-examples.sh says how
# they are marked) was made by this build's version of qel, and every sample
# that is opened is closed. A sample made by another
# version may show an older qel's output or figures.
set -euo pipefail

usage='usage: examples_version_test.sh PATH/TO/qel SOURCE_DIR'
qel=${1:?$usage}
top=${2:?$usage}

source "$(dirname "$0")/../packaging/check_support.sh"

version=$("$qel" --version | awk '{print $2}')
[ -n "$version" ] || { echo "FAIL: '$qel --version' names no version" >&2; exit 1; }
mend="run scripts/docs-examples.sh and commit the pages it rewrites"

samples=0
cd "$top"
for page in README.md docs/*.md docs/man/*.in; do
  # One line a mark, "LINE open NAME" or "LINE close VERSION": an HTML
  # comment in Markdown, a comment line ('.\" ...') in a man page.
  marks=$(grep -n -o -E '(<!-- |^\.\\" )(qel-example: [a-z0-9-]+|/qel-example: qel [0-9][^ ]*)( -->|$)' "$page" |
          sed -E 's/^([0-9]+):(<!-- |\.\\" )/\1 /; s/ -->$//;
                  s/^([0-9]+) qel-example: /\1 open /; s/^([0-9]+) \/qel-example: qel /\1 close /') || true
  open=''
  while read -r line kind value; do
    [ -n "$line" ] || continue
    if [ "$kind" = open ]; then
      [ -z "$open" ] || fail "$page:$line: the sample \"$open\" is not closed before this one opens"
      open=$value
    else
      if [ -z "$open" ]; then
        fail "$page:$line: a sample's end with no beginning"
      elif [ "$value" != "$version" ]; then
        fail "$page:$line: the sample \"$open\" was made by qel $value, this build is qel $version: $mend"
      fi
      samples=$((samples + 1))
      open=''
    fi
  done <<<"$marks"
  [ -z "$open" ] || fail "$page: the sample \"$open\" is never closed"
done
[ "$samples" -gt 0 ] || fail "no page holds a sample (<!-- qel-example: NAME --> ... <!-- /qel-example: qel VERSION -->)"

finish "the pages' $samples samples were made by qel $version"
