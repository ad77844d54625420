// SPDX-License-Identifier: MIT
// The 128-bit block and the helpers that act on whole blocks.
//
// Threads: every function of the library (this header and the others under
// qel/) may run on several threads at once on different blocks; the state a
// block operation works in (the DLM registers, the generator behind the
// wipes) is per thread. Blocks passed to a call must not be written by
// another thread during it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qel {

// A 128-bit block: eight 16-bit words, word 0 least significant, each in the
// host's byte order. Every result is defined on the number the words stand
// for, so the in-memory bytes differ between hosts of different byte order:
// store or exchange blocks through BlockToBytes and BlockFromBytes.
struct TBlock128 {
    std::uint16_t Words[8];

    friend bool operator==(const TBlock128&, const TBlock128&) = default;
};
static_assert(sizeof(TBlock128) == 16);
static_assert(std::is_trivially_copyable_v<TBlock128>);

// The 32-bit unit view: unit i is words 2i (low half) and 2i + 1 (high half).
constexpr std::uint32_t GetUnit(const TBlock128& block, int unit) {
    return std::uint32_t(block.Words[2 * unit]) | (std::uint32_t(block.Words[2 * unit + 1]) << 16);
}
constexpr void SetUnit(TBlock128& block, int unit, std::uint32_t value) {
    block.Words[2 * unit] = std::uint16_t(value);
    block.Words[2 * unit + 1] = std::uint16_t(value >> 16);
}

// The block's 16-byte form: its number in little-endian byte order (byte 0
// holds bits 0-7, byte 15 bits 120-127), the same on every host.
void BlockFromBytes(const std::uint8_t bytes[16], TBlock128& block);
void BlockToBytes(const TBlock128& block, std::uint8_t bytes[16]);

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

// Sets size bytes at data to zero through stores the compiler may not drop,
// even when the memory is never read again: for keys and other secrets a
// caller holds. Leaves the generator alone.
void SecureZero(void* data, std::size_t size);
inline void SecureZero(TBlock128& block) { SecureZero(&block, sizeof block); }

}  // namespace qel
