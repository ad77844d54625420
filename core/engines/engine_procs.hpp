// SPDX-License-Identifier: MIT
// What an engine is made of: one struct of its routines per engine, each
// defined in the engine's own source file, and the table that lists them
// (engine.cpp). Adding an engine is one source file and one table row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "block_uint128.hpp"
#include "dlm.hpp"
#include "mod_mersenne.hpp"
#include "qel/block.hpp"
#include "qel/engine.hpp"

namespace qel {

// A polynomial over GF(2) of degree below 128, bit j the coefficient of x^j.
using TPoly128 = TUInt128;

using TCipherBlockProc = void (*)(const TBlock128& Message, const TBlock128& Key,
                                  const TBlock128& Vector, TBlock128& Out, std::uint8_t Direction);
using TCipherBlocksProc = void (*)(const TBlock128* Messages, const TBlock128& Key,
                                   const TBlock128& Vector, TBlock128* Out, std::size_t Count,
                                   std::uint8_t Direction);

struct TEngineProcs {
    TDlmPowerProc Power = nullptr;    // DlmPower's contract and left-over state (see dlm.hpp)
    TMulMod127Proc MulMod = nullptr;  // MulMod127's contract
    // CipherBlock's contract; nullptr: the generic block operation built from
    // Power and MulMod.
    TCipherBlockProc Block = nullptr;
    // CipherBlocks' contract on Count blocks (Out is Messages or disjoint
    // from it); nullptr: the engine's block operation on each in turn.
    TCipherBlocksProc Blocks = nullptr;
    // Bytes of stack the block operation may use, a quarter or more above
    // what the dead-stack test measures: CipherBlock zeroes that much when
    // the engine returns (about 12 ns a KiB here).
    std::size_t StackBytes = 0;
    // The same for the many-blocks routine, which CipherBlocks scrubs once
    // for the whole call.
    std::size_t BlocksStackBytes = 0;

    // Dependent chains for the benchmarks, in the field of middle degree 63 or 30,
    // returning the last value so that nothing is optimised away; nullptr
    // for an engine without field elements of its own.
    // a := a * b, a := a^2 and a := a^16 (by the engine's table step).
    TPoly128 (*MultiplyChain)(TPoly128 a, TPoly128 b, int middle_degree, int count) = nullptr;
    TPoly128 (*SquareChain)(TPoly128 a, int middle_degree, int count) = nullptr;
    TPoly128 (*TableChain)(TPoly128 a, int middle_degree, int count) = nullptr;
    // The squaring work of one exponentiation without its multiplications,
    // done the way the engine's power does it.
    TPoly128 (*SquaringFloor)(TPoly128 a, int middle_degree) = nullptr;
};

extern const TEngineProcs kReference;
extern const TEngineProcs kPortable;
extern const TEngineProcs kPortableCt;
#if defined(QEL_HAVE_CLMUL)
extern const TEngineProcs kClmul;
extern const TEngineProcs kClmulAvx512;
extern const TEngineProcs kClmulCt;
extern const TEngineProcs kClmulAvx512Ct;
#endif
#if defined(QEL_HAVE_PMULL)
extern const TEngineProcs kPmullCt;
#endif

// The block operation built from the engine's power and modular product,
// step by step as CipherBlock defines it; the engines without a Block
// routine of their own use it.
void GenericCipherBlock(const TEngineProcs& procs, const TBlock128& Message, const TBlock128& Key,
                        const TBlock128& Vector, TBlock128& Out, std::uint8_t Direction);

// Zeroes bytes of the stack below the caller's frame, where the frames of
// the routines it called were, with every local and spilled register they
// left there.
void ScrubStack(std::size_t bytes);

}  // namespace qel
