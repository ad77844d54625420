// SPDX-License-Identifier: MIT
// The QEL block operation and the inverse key that undoes it.
#pragma once

#include "cxx20_required.hpp"
#if __cplusplus >= 202002L

#include <cstdint>
#include <span>

#include "block.hpp"
#include "engine.hpp"

namespace qel {

// Direction 1: DLM (x^63 field), complement of an odd block, multiplication
// by the key modulo 2^127 - 1, XOR with Vector, DLM (x^30 field).
// Direction 0 runs the mirrored steps, so that direction 0 under
// InverseKey(K) undoes direction 1 under K and the other way round.
// Message and Key may be the same block; Out is written last.
// Runs on the active engine (engine.hpp), which it reads once; may run on
// several threads at once.
void CipherBlock(const TBlock128& Message, const TBlock128& Key, const TBlock128& Vector,
                 TBlock128& Out, std::uint8_t Direction);

// Out[i] := CipherBlock(Messages[i], Key, Vector, ..., Direction) for every
// i, on the calling thread. The spans have the same size (checked in every
// build: a misuse aborts), any size, 0 included; Out is Messages itself or
// does not overlap it. Key and Vector are read once, before any block is
// written, so either may lie inside Out or Messages. Leaves no more secret
// material behind than CipherBlock.
void CipherBlocks(std::span<const TBlock128> Messages, const TBlock128& Key,
                  const TBlock128& Vector, std::span<TBlock128> Out, std::uint8_t Direction);

// The same two operations on the given engine, whatever engine is active:
// for comparing engines and for programs that choose one themselves. The
// engine must be a row of Engines() that this CPU runs (EngineSupported;
// checked in every build: a misuse aborts). On 64-bit ARM a constant-time
// engine runs with PSTATE.DIT set where the system has it, the caller's
// setting restored.
void CipherBlock(const TEngine& Engine, const TBlock128& Message, const TBlock128& Key,
                 const TBlock128& Vector, TBlock128& Out, std::uint8_t Direction);
void CipherBlocks(const TEngine& Engine, std::span<const TBlock128> Messages, const TBlock128& Key,
                  const TBlock128& Vector, std::span<TBlock128> Out, std::uint8_t Direction);

// Writes the key block whose split value is the inverse of Key's split value
// modulo 2^127 - 1, with Key's own parity flag, and returns true. Returns
// false and writes nothing when no inverse exists (IsNonTrivial(Key) false).
// Inverse may be Key.
bool InverseKey(const TBlock128& Key, TBlock128& Inverse);

}  // namespace qel

#endif  // C++20
