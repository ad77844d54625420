// SPDX-License-Identifier: MIT
// The literal routines on whole blocks: the 32-bit unit view, parity, the
// one-bit shifts, the split into a 127-bit value and its parity flag, the
// triviality test, the complement and the wipe.
#pragma once

#include <cstdint>

#include "qel/block.hpp"

namespace qel {

// The 32-bit unit view: unit i is words 2i (low half) and 2i + 1 (high half).
constexpr std::uint32_t GetUnit(const TBlock128& block, int unit) {
    return std::uint32_t(block.Words[2 * unit]) | (std::uint32_t(block.Words[2 * unit + 1]) << 16);
}
constexpr void SetUnit(TBlock128& block, int unit, std::uint32_t value) {
    block.Words[2 * unit] = std::uint16_t(value);
    block.Words[2 * unit + 1] = std::uint16_t(value >> 16);
}

// 1 when the block has an even number of set bits (none counts as even),
// 0 when odd.
std::uint8_t BlockParity(const TBlock128& block);

// Unsigned shifts by one over all 128 bits; target may be source.
void ShiftRightOne(const TBlock128& source, TBlock128& target);
void ShiftLeftOne(const TBlock128& source, TBlock128& target);

// Exact, invertible split of a block into a 127-bit value and its parity
// flag: an even block gives up bit 0 (value = block >> 1), an odd block bit
// 127. JoinBlock(flag, value) rebuilds the block for every 127-bit value.
void SplitBlock(const TBlock128& block, TBlock128& value, std::uint8_t& flag);
void JoinBlock(std::uint8_t flag, const TBlock128& value, TBlock128& block);

// False exactly for 0, 2^127 - 1, 2^127 and 2^128 - 1: the blocks whose split
// value is 0 or 2^127 - 1, both of which stand for 0 modulo 2^127 - 1.
bool IsNonTrivial(const TBlock128& block);

// Complements all 128 bits in place: the parity flag is kept and the split
// value v becomes 2^127 - 1 - v.
void ComplementBlock(TBlock128& block);

// Overwrites the block with eight fresh pseudo-random words, after re-seeding
// the calling thread's generator from the time of day. The stores are kept
// even when the block is dead afterwards.
void WipeBlock(TBlock128& block);

}  // namespace qel
