// SPDX-License-Identifier: MIT
// What an engine is made of: its routines, the stack they use, and, for the
// benchmarks, its field operations as chains. Each engine's descriptor
// (engine_descriptor.hpp) holds one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_uint128.hpp"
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

// Chains in the field of middle degree 63 or 30, returning the last value
// so that nothing is optimised away; nullptr where the engine has no such
// operation, all of them for an engine without field elements of its own
// (TEngine::FieldElements false).
struct TFieldBenchProcs {
    // a := a * b, a := a^2 and a := a^16 (by the engine's table step).
    TUInt128 (*MultiplyChain)(TUInt128 a, TUInt128 b, int middle_degree, int count) = nullptr;
    TUInt128 (*SquareChain)(TUInt128 a, int middle_degree, int count) = nullptr;
    TUInt128 (*TableChain)(TUInt128 a, int middle_degree, int count) = nullptr;
    // The squaring work of one exponentiation without its multiplications,
    // done the way the engine's power does it.
    TUInt128 (*PowerSquarings)(TUInt128 a, int middle_degree) = nullptr;
    // Eight independent chains a_i := a_i * b from a_i = a XOR i, the sum of
    // their ends returned: the products' throughput where the chain above
    // gives their latency.
    TUInt128 (*MultiplyChains8)(TUInt128 a, TUInt128 b, int middle_degree, int count) = nullptr;
    // a := a^(2^16) by one round of the engine's linear maps, for the
    // constant-time engines whose powers apply such maps.
    TUInt128 (*MapChain)(TUInt128 a, int middle_degree, int count) = nullptr;
};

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
    TFieldBenchProcs Chains = {};  // for the benchmarks only
};

// The engine's chains; nullptr for an engine without field elements of its
// own.
inline const TFieldBenchProcs* FieldBenchProcs(const TEngine& engine) {
    const TFieldBenchProcs& chains = engine.Procs->Chains;
    return chains.MultiplyChain != nullptr ? &chains : nullptr;
}

// MulMod127's contract and results, by 64-bit multiplies and folding,
// without a branch or an address that depends on A or B.
void MulMod127Fast(const TBlock128& A, const TBlock128& B, TProduct256& P);

}  // namespace qel
