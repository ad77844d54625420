// SPDX-License-Identifier: MIT
// Blocks as native unsigned 128-bit integers: the one converter between a
// block's words and a wider integer, right on either byte order.
#pragma once

#include <cstring>

#include "qel/block.hpp"

namespace qel {

__extension__ typedef unsigned __int128 TUInt128;

// 2^127 - 1: the modulus, the largest 127-bit value, and as a polynomial
// 1 + x + ... + x^126.
inline constexpr TUInt128 kLow127 = (TUInt128(1) << 127) - 1;

// The number the block stands for: word i times 2^(16 i).
inline TUInt128 BlockToUInt128(const TBlock128& block) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // There the words in order are the number's bytes in order.
    TUInt128 value;
    std::memcpy(&value, block.Words, sizeof value);
    return value;
#else
    TUInt128 value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 16) | block.Words[i];
    return value;
#endif
}

inline TBlock128 BlockFromUInt128(TUInt128 value) {
    TBlock128 block;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(block.Words, &value, sizeof value);
#else
    for (int i = 0; i < 8; ++i) block.Words[i] = std::uint16_t(value >> (16 * i));
#endif
    return block;
}

}  // namespace qel
