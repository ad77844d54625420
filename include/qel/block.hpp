// SPDX-License-Identifier: MIT
// The 128-bit block, its 16-byte form, and the wipe for a caller's secrets.
//
// Threads: every function of the library (this header and the others under
// qel/) may run on several threads at once on different blocks; the state a
// block operation works in (the DLM registers, the generator behind the
// wipes) is per thread. Blocks passed to a call must not be written by
// another thread during it.
#pragma once

#include "cxx20_required.hpp"
#if __cplusplus >= 202002L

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

// The block's 16-byte form: its number in little-endian byte order (byte 0
// holds bits 0-7, byte 15 bits 120-127), the same on every host.
void BlockFromBytes(const std::uint8_t bytes[16], TBlock128& block);
void BlockToBytes(const TBlock128& block, std::uint8_t bytes[16]);

// Sets size bytes at data to zero through stores the compiler may not drop,
// even when the memory is never read again: for keys and other secrets a
// caller holds.
void SecureZero(void* data, std::size_t size);
inline void SecureZero(TBlock128& block) { SecureZero(&block, sizeof block); }

}  // namespace qel

#endif  // C++20
