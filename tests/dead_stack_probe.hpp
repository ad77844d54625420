// SPDX-License-Identifier: MIT
// What the dead-stack tests look with: the stack below the caller filled
// with a pattern, then searched for masked 4-byte pieces of a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "block_uint128.hpp"
#include "qel/block.hpp"
#include "stack_pointer.hpp"

namespace qel_dead_stack {
namespace {

using qel_test_stack::StackPointer;

constexpr std::size_t kDepth = 32 * 1024;  // far more than one block operation uses

// The needles arrive masked, so that the scanner's own frame and registers
// never hold them in the clear.
constexpr std::uint32_t kMask = 0x5A5A'A5A5u;

// Offsets below the scanner's stack pointer (its red zone excluded) where a
// masked needle shows, unaligned positions included.
[[maybe_unused]] __attribute__((noinline)) std::vector<std::size_t> FindBelowStack(
    const std::vector<std::uint32_t>& masked_needles) {
    const std::uintptr_t top = StackPointer() - 128;
    const auto* bytes = reinterpret_cast<const volatile unsigned char*>(top - kDepth);
    std::vector<std::size_t> hits;
    for (std::size_t i = 0; i + 4 <= kDepth; ++i) {
        const std::uint32_t word = std::uint32_t(bytes[i]) | std::uint32_t(bytes[i + 1]) << 8 |
                                   std::uint32_t(bytes[i + 2]) << 16 |
                                   std::uint32_t(bytes[i + 3]) << 24;
        for (std::uint32_t needle : masked_needles)
            if ((word ^ kMask) == needle) hits.push_back(kDepth - i);
    }
    return hits;
}

// The 4-byte pieces of the split value and of the exponent, masked.
[[maybe_unused]] std::vector<std::uint32_t> MaskedPieces(const qel::TBlock128& key) {
    // The split value of an odd key.
    const qel::TUInt128 split = qel::BlockToUInt128(key) & qel::kLow127;
    std::vector<std::uint32_t> pieces;
    for (qel::TUInt128 value : {split, split >> 1})
        for (int i = 0; i < 4; ++i) pieces.push_back(std::uint32_t(value >> (32 * i)) ^ kMask);
    return pieces;
}

// Fills the dead stack with a known pattern, so that only this call's
// leftovers can match.
__attribute__((noinline)) void ClearBelowStack() {
    volatile unsigned char area[kDepth + 256];
    for (std::size_t i = 0; i < sizeof area; ++i) area[i] = 0xEE;
}

// How deep below the scanner's stack pointer the stack differs from the
// pattern ClearBelowStack wrote.
[[maybe_unused]] __attribute__((noinline)) std::size_t DeepestChange() {
    const std::uintptr_t top = StackPointer() - 128;
    const auto* bytes = reinterpret_cast<const volatile unsigned char*>(top - kDepth);
    for (std::size_t i = 0; i < kDepth; ++i)
        if (bytes[i] != 0xEE) return kDepth - i;
    return 0;
}

}  // namespace
}  // namespace qel_dead_stack
