#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What <qel/qel.hpp> declares: the cipher's API, and none of the internal
# routines, which live in headers under core/ that are not installed.
set -euo pipefail

source "$(dirname "$0")/consumer_support.sh" "$@"

# compiles NAME: whether qel::NAME is declared by the public headers.
compiles() {
  printf '#include <qel/qel.hpp>\nnamespace probe {\nusing qel::%s;\n}\n' "$1" >"$work/use.cpp"
  "$compiler" -std=c++20 "${include_flags[@]}" -fsyntax-only "$work/use.cpp" >/dev/null 2>&1
}

public=(TBlock128 BlockFromBytes BlockToBytes SecureZero CipherBlock CipherBlocks InverseKey
        ParseBlock CheckBlockText FormatBlock TEngine Engines FindEngine EngineSupported
        EngineUnsupportedReason ActiveEngine SetActiveEngine EngineEnvironmentError)
internal=(GetUnit SetUnit BlockParity ShiftRightOne ShiftLeftOne SplitBlock JoinBlock
          IsNonTrivial ComplementBlock WipeBlock QuoteText DlmPower DlmBlock MulMod127
          ModMulBlock ReferenceCipherBlock FillRandomWords RunChainedEncryptions
          MeasureChainedRun TimingMessage PreciseTimingLine)
for name in "${public[@]}"; do compiles "$name" || fail "qel::$name is not declared"; done
for name in "${internal[@]}"; do ! compiles "$name" || fail "qel::$name is declared"; done

finish "<qel/qel.hpp>: ${#public[@]} names of the API declared, ${#internal[@]} internal ones not"
