#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# objcode_check.sh [--update | --expect-caught] OBJDUMP SITES TOOLCHAIN ENGINE=OBJECT...
# Reads each constant-time engine's object code: it must hold no division
# (its time depends on the operands on most CPUs), and its conditional and
# indirect branches must be exactly the sites SITES lists, by engine and
# function with their number, so that a new branch shows as a diff of that
# file. TOOLCHAIN (compiler and flags) must be the one SITES was made with:
# another compiler lays out other branches; the check is then skipped (77),
# and fails under CI. --update rewrites SITES from the objects instead;
# --expect-caught passes only when the objects hold both a division and a
# branch SITES does not list (the counter-test on a planted object).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../require_tools.sh"

usage='usage: objcode_check.sh [--update | --expect-caught] OBJDUMP SITES TOOLCHAIN ENGINE=OBJECT...'
mode=check
case ${1:-} in
  --update | --expect-caught) mode=${1#--}; shift ;;
esac
[ $# -ge 4 ] || { echo "$usage" >&2; exit 2; }
objdump=$1 sites=$2 toolchain=$3
shift 3
require_tools "$objdump"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# scan ENGINE OBJECT...: "ENGINE<tab>KIND<tab>COUNT<tab>FUNCTION" for each
# function's conditional and indirect branches, and "division<tab>ENGINE
# <tab>FUNCTION<tab>INSTRUCTION" for each division. x86-64: the j* but jmp,
# jrcxz and loop*; jmp and call through a register or memory; div, idiv and
# every (v)div* and x87 f(i)div*. AArch64: b.COND, cbz, cbnz, tbz, tbnz; br
# and blr; udiv, sdiv and fdiv. objdump's "<symbol>" and "# comment"
# annotations are dropped first: a demangled name may hold a "*".
scan() {
  local engine=$1
  shift
  "$objdump" -d -C -w --no-show-raw-insn "$@" | awk -F'\t' -v engine="$engine" '
    /^[0-9a-f]+ <.*>:$/ {
      function_name = substr($0, index($0, "<") + 1)
      sub(/>:$/, "", function_name)
      next
    }
    NF >= 2 && $1 ~ /^ *[0-9a-f]+:$/ {
      text = $2
      sub(/ *#.*$/, "", text)
      sub(/ <.*$/, "", text)
      n = split(text, word, " ")
      i = 1
      while (i < n && word[i] ~ /^(rep|repz|repe|repnz|repne|lock|notrack|bnd|data16|addr32|cs|ds|es|ss|fs|gs|rex(\..*)?|\{[a-z0-9]+\})$/) ++i
      m = word[i]
      if (m ~ /^v?(f|fi|i)?div/ || m ~ /^[us]div$/) {
        printf "division\t%s\t%s\t%s\n", engine, function_name, text
      } else if ((m ~ /^j/ && m !~ /^jmp/) || m ~ /^loop/ || m ~ /^b\./ || m ~ /^(cbz|cbnz|tbz|tbnz)$/) {
        ++count[function_name "\tconditional"]
      } else if (((m ~ /^(jmp|call)/) && text ~ /\*/) || m == "br" || m == "blr") {
        ++count[function_name "\tindirect"]
      }
    }
    END {
      for (key in count) {
        split(key, part, "\t")
        printf "%s\t%s\t%d\t%s\n", engine, part[2], count[key], part[1]
      }
    }'
}

: >"$work/found"
for pair in "$@"; do
  engine=${pair%%=*} objects=${pair#*=}
  [ "$engine" != "$pair" ] && [ -n "$objects" ] ||
    { echo "FAIL: no object file for \"$engine\" (expected ENGINE=OBJECT[;OBJECT...])" >&2; exit 1; }
  IFS=';' read -r -a files <<<"$objects"
  for file in "${files[@]}"; do
    [ -f "$file" ] || { echo "FAIL: $engine: no object file $file" >&2; exit 1; }
  done
  scan "$engine" "${files[@]}" >>"$work/found"
done
grep '^division' "$work/found" >"$work/divisions" || true
grep -v '^division' "$work/found" | LC_ALL=C sort >"$work/branches" || true

if [ "$mode" = update ]; then
  {
    echo "# The conditional and indirect branches of each constant-time engine's object"
    echo "# code, by function: engine, kind, number, function. The loops of fixed"
    echo "# length, the direction and the block count are public; objcode_check.sh"
    echo "# fails on any change, so that a new branch is a visible diff here. Made by"
    echo "# the build target qel_update_branch_sites from a build with this toolchain:"
    echo "# toolchain: $toolchain"
    cat "$work/branches"
  } >"$sites"
  echo "wrote $(wc -l <"$work/branches") branch sites of $# engines to $sites"
  [ ! -s "$work/divisions" ] || { echo "FAIL: divisions:" >&2; cat "$work/divisions" >&2; exit 1; }
  exit 0
fi

if [ "$mode" = expect-caught ]; then
  { grep -v '^#' "$sites" || true; } | LC_ALL=C sort >"$work/listed"
  new=$(LC_ALL=C comm -13 "$work/listed" "$work/branches" | grep -c . || true)
  if [ -s "$work/divisions" ] && [ "$new" -gt 0 ]; then
    echo "the check finds $(wc -l <"$work/divisions") divisions and $new unlisted branch sites in: $*"
    exit 0
  fi
  echo "FAIL: the check misses the planted division or branch in $*" >&2
  exit 1
fi

[ -f "$sites" ] || { echo "FAIL: no branch-site list $sites" >&2; exit 1; }
made_by=$(sed -n 's/^# toolchain: //p' "$sites")
if [ "$made_by" != "$toolchain" ]; then
  echo "$sites was made with \"$made_by\", this build is \"$toolchain\": its branches are" \
       "not comparable (rewrite the list with the build target qel_update_branch_sites)"
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi

status=0
if [ -s "$work/divisions" ]; then
  echo "FAIL: a division in a constant-time engine:" >&2
  cat "$work/divisions" >&2
  status=1
fi
engines=$(printf '%s\n' "$@" | sed 's/=.*//')
{ grep -v '^#' "$sites" || true; } | awk -F'\t' -v list="$engines" '
  BEGIN { n = split(list, e, "\n"); for (i = 1; i <= n; ++i) want[e[i]] = 1 }
  $1 in want' | LC_ALL=C sort >"$work/listed"
if ! diff -u "$work/listed" "$work/branches" >"$work/diff"; then
  echo "FAIL: the branches of the constant-time engines are not those $sites lists" \
       "(- listed, + found):" >&2
  tail -n +3 "$work/diff" | grep '^[-+]' >&2
  echo "A new branch must not depend on the key, message or vector; once checked, rewrite" \
       "the list with the build target qel_update_branch_sites." >&2
  status=1
fi
[ "$status" -eq 0 ] || exit 1
echo "no division, and the $(wc -l <"$work/branches") listed branch sites, in: $engines" | tr '\n' ' '
echo
