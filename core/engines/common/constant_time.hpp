// SPDX-License-Identifier: MIT
// Branch-free helpers for the constant-time engines: masks that the optimiser
// cannot turn back into branches or conditional moves, selects, parity, the
// split and join of a block, and the product modulo 2^127 - 1, all on 128-bit
// integers (no byte-order assumption: blocks go through block_uint128.hpp).
//
// In an unnamed namespace: files compiled with extra instruction-set flags
// include this too, and their copies must never be merged with the others'.
#pragma once

#include <cstdint>

#include "block_uint128.hpp"

namespace qel {
namespace ct {
namespace {

// x, with the optimiser told nothing about its value: a mask built from a bit
// stays arithmetic instead of becoming a branch or a conditional move.
inline std::uint64_t Hide(std::uint64_t x) {
    __asm__("" : "+r"(x));
    return x;
}

// All ones when bit 0 of bit is set, else 0.
inline std::uint64_t MaskOf(std::uint64_t bit) { return Hide(0 - (bit & 1)); }
inline TUInt128 Mask128(std::uint64_t mask) { return (TUInt128(mask) << 64) | mask; }

// mask ? a : b, mask all ones or 0.
inline TUInt128 Select(std::uint64_t mask, TUInt128 a, TUInt128 b) {
    return b ^ ((a ^ b) & Mask128(mask));
}

// 1 when x has an odd number of set bits: POPCNT where the file's flags
// allow it, else XOR folds and the parity flag; no branch either way.
inline std::uint64_t OddParity(TUInt128 x) {
    return std::uint64_t(__builtin_parityll(std::uint64_t(x) ^ std::uint64_t(x >> 64)));
}

// All ones when x is 0.
inline std::uint64_t ZeroMask(TUInt128 x) {
    const std::uint64_t z = std::uint64_t(x) | std::uint64_t(x >> 64);
    return MaskOf(((z | (0 - z)) >> 63) ^ 1);
}

// The split value: the block shifted right by one when it is even, the block
// without bit 127 when it is odd.
inline TUInt128 SplitValue(TUInt128 block) {
    return Select(MaskOf(OddParity(block)), block & kLow127, block >> 1);
}

// The block with the given parity flag (1: even) and 127-bit split value.
inline TUInt128 Join(std::uint64_t even_mask, TUInt128 value) {
    const std::uint64_t odd = OddParity(value);
    return Select(even_mask, (value << 1) | odd, value | (TUInt128(odd ^ 1) << 127));
}

// a * b mod 2^127 - 1, fully reduced, for any a, b below 2^128: four 64 x 64
// products (constant-time multipliers assumed, as on x86-64 and AArch64),
// two folds of the bits from 127 up (2^127 = 1), and the modulus itself
// mapped to 0 without a comparison.
inline TUInt128 MulMod127Value(TUInt128 a, TUInt128 b) {
    const std::uint64_t a0 = std::uint64_t(a), a1 = std::uint64_t(a >> 64);
    const std::uint64_t b0 = std::uint64_t(b), b1 = std::uint64_t(b >> 64);
    const TUInt128 p00 = TUInt128(a0) * b0;
    const TUInt128 p01 = TUInt128(a0) * b1;
    const TUInt128 p10 = TUInt128(a1) * b0;
    const TUInt128 p11 = TUInt128(a1) * b1;
    // The 256-bit product as low + high * 2^128.
    const TUInt128 mid = (p00 >> 64) + std::uint64_t(p01) + std::uint64_t(p10);
    const TUInt128 low = (mid << 64) | std::uint64_t(p00);
    const TUInt128 mid2 = (mid >> 64) + (p01 >> 64) + (p10 >> 64) + std::uint64_t(p11);
    const TUInt128 high = ((p11 >> 64) + (mid2 >> 64)) << 64 | std::uint64_t(mid2);
    const TUInt128 above = (high << 1) | (low >> 127);                    // bits 127 ... 254
    TUInt128 s = (low & kLow127) + (above & kLow127);                     // < 2^128 - 1
    s = (s & kLow127) + (s >> 127) + (above >> 127) + 2 * (high >> 127);  // <= M + 4
    s = (s & kLow127) + (s >> 127);                                       // <= M
    // s = M exactly when s + 1 reaches bit 127; then s + 1 masked is 0.
    return (s + ((s + 1) >> 127)) & kLow127;
}

}  // namespace
}  // namespace ct
}  // namespace qel
