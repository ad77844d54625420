// SPDX-License-Identifier: MIT
// What an engine is made of: one struct of its routines per engine, each
// defined in the engine's own source file, and the table that lists them
// (engine_table.cpp). Adding an engine is one source file and one table row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dlm.hpp"
#include "mod_mersenne.hpp"
#include "qel/block.hpp"
#include "qel/engine.hpp"
#include "stack_scrub.hpp"

namespace qel {

using TCipherBlockProc = void (*)(const TBlock128& Message, const TBlock128& Key,
                                  const TBlock128& Vector, TBlock128& Out, std::uint8_t Direction);
using TCipherBlocksProc = void (*)(const TBlock128* Messages, const TBlock128& Key,
                                   const TBlock128& Vector, TBlock128* Out, std::size_t Count,
                                   std::uint8_t Direction);

// An engine gives the literal routines' results bit for bit and leaves no
// secret behind: its locals zeroed where they live in memory, the stack its
// frames used scrubbed by the caller (StackBytes). It touches none of the
// literal routines' module state: no DLM register, no routine reference, no
// wipe, no draw from the generator, no clock. A constant-time engine
// executes the same instructions and touches the same addresses for every
// key, message and vector.
struct TEngineProcs {
    TDlmPowerProc Power = nullptr;     // DlmPower's out value (dlm.hpp)
    TMulMod127Proc MulMod = nullptr;   // MulMod127's contract
    TCipherBlockProc Block = nullptr;  // CipherBlock's contract
    // CipherBlocks' contract on Count blocks (Out is Messages or disjoint
    // from it; Key and Vector may lie inside Out); nullptr: Block on each in
    // turn.
    TCipherBlocksProc Blocks = nullptr;
    // Bytes of stack the block operation may use, a quarter or more above
    // what the dead-stack test measures: CipherBlock zeroes that much when
    // the engine returns (about 12 ns a KiB here).
    std::size_t StackBytes = 0;
    // The same for the many-blocks routine, which CipherBlocks scrubs once
    // for the whole call.
    std::size_t BlocksStackBytes = 0;
};

extern const TEngineProcs kReference;
extern const TEngineProcs kPortable;
extern const TEngineProcs kPortableCt;
#if defined(QEL_HAVE_CLMUL)
extern const TEngineProcs kClmul;
extern const TEngineProcs kClmulAvx512;
extern const TEngineProcs kClmulCt;
extern const TEngineProcs kClmulAvx512Ct;
extern const TEngineProcs kClmulAvx2Ct;
#endif
#if defined(QEL_HAVE_PMULL)
extern const TEngineProcs kPmullCt;
#endif

// MulMod127's contract and results, by 64-bit multiplies and folding,
// without a branch or an address that depends on A or B.
void MulMod127Fast(const TBlock128& A, const TBlock128& B, TProduct256& P);

}  // namespace qel
