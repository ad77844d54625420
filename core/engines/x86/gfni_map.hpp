// SPDX-License-Identifier: MIT
// A linear map of 128-bit polynomials in GF2P8AFFINEQB's form: 8 x 8 bit
// blocks, one from each input byte to each output byte, laid out for the
// 256-bit and the 512-bit registers, and both fields' maps in each layout
// as constant data. Computed by the compiler; no instruction here.
//
// In an unnamed namespace, as field.hpp.
#pragma once

#include <cstdint>

#include "engines/common/gf2_maps.hpp"

namespace qel {
namespace gfni {
namespace {

using maps::TMapRows;

// The 8 x 8 block of a map from input byte i to output byte o as
// GF2P8AFFINEQB's matrix operand, which gives output bit b of a byte as the
// parity of matrix byte 7 - b AND the input byte.
constexpr std::uint64_t AffineBlock(const TMapRows& rows, int i, int o) {
    // Byte l of m: byte o of the image of x^(8 i + l), so that bit b of
    // output byte o has its row in bits b, b + 8, ...; transposed, and the
    // bytes reversed (row b is matrix byte 7 - b).
    std::uint64_t m = 0;
    for (int l = 0; l < 8; ++l)
        m |= std::uint64_t(std::uint8_t(rows.Row[8 * i + l] >> (8 * o))) << (8 * l);
    std::uint64_t t = (m ^ (m >> 7)) & 0x00AA'00AA'00AA'00AAull;
    m ^= t ^ (t << 7);
    t = (m ^ (m >> 14)) & 0x0000'CCCC'0000'CCCCull;
    m ^= t ^ (t << 14);
    t = (m ^ (m >> 28)) & 0x0000'0000'F0F0'F0F0ull;
    m ^= t ^ (t << 28);
    return __builtin_bswap64(m);
}

// For 256-bit registers: Block[i][c], 64-bit lane w, is the block from
// input byte i to output byte 4 c + w.
struct alignas(32) TMap256 {
    std::uint64_t Block[16][4][4];
};

constexpr void BuildMap256(const TMapRows& rows, TMap256& map) {
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c)
            for (int w = 0; w < 4; ++w) map.Block[i][c][w] = AffineBlock(rows, i, 4 * c + w);
}

using Maps256 = maps::MapTables<TMap256, BuildMap256>;

// For 512-bit registers: Block[2 i + h], 64-bit lane w, is the block from
// input byte i to output byte 8 h + w.
struct alignas(64) TMap512 {
    std::uint64_t Block[32][8];
};

constexpr void BuildMap512(const TMapRows& rows, TMap512& map) {
    for (int i = 0; i < 16; ++i)
        for (int h = 0; h < 2; ++h)
            for (int w = 0; w < 8; ++w) map.Block[2 * i + h][w] = AffineBlock(rows, i, 8 * h + w);
}

using Maps512 = maps::MapTables<TMap512, BuildMap512>;

}  // namespace
}  // namespace gfni
}  // namespace qel
