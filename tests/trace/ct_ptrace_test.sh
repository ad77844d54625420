#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ct_ptrace_test.sh OBJDUMP DRIVER same|differ|address|branch TARGET [OPTION...]:
# decodes the memory operands of every instruction of DRIVER (qel_ct_ptrace,
# linked at a fixed address, the engines' objects in it) once from objdump's
# output, then lets it single-step TARGET's calls and compare their traces
# (see ct_ptrace.cpp; the options, how many calls, are its own). Exit code 77: this CPU cannot run the engine, or, outside
# CI, objdump is missing or this system does not let a process trace its
# child.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../require_tools.sh"

usage='usage: ct_ptrace_test.sh OBJDUMP DRIVER same|differ|address|branch TARGET [OPTION...]'
[ $# -ge 4 ] || { echo "$usage" >&2; exit 2; }
objdump=$1 driver=$2 expect=$3 target=$4
shift 4
require_tools "$objdump"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line a function and a line an instruction. An instruction's address
# registers are the base and index inside each "(...)" of its operands
# (%rip-relative ones name a fixed address); lea and the nops compute an
# address without touching memory, and leave reads the frame by %rbp. A
# repeated string instruction ("R", with its length in bytes) touches the
# range its registers and %rcx give at its start. objdump's "<symbol>" and
# "# comment" annotations are dropped first, since a demangled name holds
# parentheses of its own.
"$objdump" -d -C -w "$driver" | awk -F'\t' '
  /^[0-9a-f]+ <.*>:$/ {
    name = substr($0, index($0, "<") + 1)
    sub(/>:$/, "", name)
    print "F", substr($0, 1, index($0, " ") - 1), name
    next
  }
  NF >= 3 && $1 ~ /^ *[0-9a-f]+:$/ {
    address = $1
    gsub(/[ :]/, "", address)
    length_bytes = split($2, byte, " ")
    text = $3
    sub(/ *#.*$/, "", text)
    sub(/ <.*$/, "", text)
    n = split(text, word, " ")
    i = 1
    repeated = 0
    while (i < n && word[i] ~ /^(rep|repz|repe|repnz|repne|lock|notrack|bnd|data16|addr32|cs|ds|es|ss|fs|gs|rex(\..*)?|\{[a-z0-9]+\})$/) {
      if (word[i] ~ /^rep/) repeated = 1
      ++i
    }
    mnemonic = word[i]
    if (mnemonic == "int3") { print "T", address; next }
    if (mnemonic ~ /^(lea|nop)/) { print "I", address; next }
    type = "I"; registers = ""
    if (mnemonic == "leave") registers = " rbp"
    if (repeated && mnemonic ~ /^(stos|movs|cmps|scas|lods|ins|outs)/) {
      type = "R"; registers = " rcx"
      address = address " " length_bytes
    }
    rest = text
    while (match(rest, /\([^)]*\)/)) {
      operand = substr(rest, RSTART + 1, RLENGTH - 2)
      rest = substr(rest, RSTART + RLENGTH)
      m = split(operand, part, ",")
      for (j = 1; j <= m && j <= 2; ++j) {
        reg = part[j]
        sub(/^%/, "", reg)
        if (reg == "" || reg == "rip" || reg == "eip") continue
        if (reg ~ /mm/) { type = "V"; continue }
        registers = registers " " reg
      }
    }
    print type, address registers
  }' >"$work/operands"

status=0
"$driver" "$@" "$work/operands" "$expect" "$target" || status=$?
case $status in
  0) ;;
  77) exit 77 ;;
  4) [ -n "${CI:-}" ] && exit 1
     exit 77 ;;
  *) exit 1 ;;
esac
