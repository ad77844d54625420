// SPDX-License-Identifier: MIT
// The linear maps x -> x^(2^k) of the two fields, as the compiler computes
// them: field_tables.cpp makes the engines' constant tables from them, and an
// engine with tables of another shape derives its own at compile time.
//
// In an unnamed namespace, as field.hpp.
#pragma once

#include "engines/common/field.hpp"

namespace qel {
namespace field {
namespace {

constexpr TPoly128 Spread32(std::uint64_t w) {
    w = (w | (w << 16)) & 0x0000'FFFF'0000'FFFFull;
    w = (w | (w << 8)) & 0x00FF'00FF'00FF'00FFull;
    w = (w | (w << 4)) & 0x0F0F'0F0F'0F0F'0F0Full;
    w = (w | (w << 2)) & 0x3333'3333'3333'3333ull;
    return (w | (w << 1)) & 0x5555'5555'5555'5555ull;
}

// a(x)^2 mod f, reduced below x^127.
template <int MiddleDegree>
constexpr TPoly128 Square(TPoly128 a) {
    const std::uint64_t lo = std::uint64_t(a), hi = std::uint64_t(a >> 64);
    const TPoly128 low = (Spread32(lo >> 32) << 64) | Spread32(lo & 0xFFFF'FFFFull);
    const TPoly128 high = (Spread32(hi >> 32) << 64) | Spread32(hi & 0xFFFF'FFFFull);
    return field::FullReduce<MiddleDegree>(field::Reduce<MiddleDegree>(low, high));
}

// images[i] = (x^i)^(2^k).
template <int MiddleDegree>
constexpr void Images(int k, TPoly128 (&images)[128]) {
    for (int i = 0; i < 128; ++i) {
        TPoly128 v = field::FullReduce<MiddleDegree>(TPoly128(1) << i);
        for (int s = 0; s < k; ++s) v = Square<MiddleDegree>(v);
        images[i] = v;
    }
}

// The image of a under the map whose rows are given.
constexpr TPoly128 Apply(const TPoly128 (&rows)[128], TPoly128 a) {
    TPoly128 sum = 0;
    for (int i = 0; i < 128; ++i)
        if (((a >> i) & 1) != 0) sum ^= rows[i];
    return sum;
}

template <int MiddleDegree>
constexpr TJumpRows MakeJumpRows() {
    TJumpRows jumps{};
    Images<MiddleDegree>(16, jumps.Rows[0]);
    for (int n = 1; n < 7; ++n)
        for (int i = 0; i < 128; ++i) jumps.Rows[n][i] = Apply(jumps.Rows[0], jumps.Rows[n - 1][i]);
    return jumps;
}

// Entry[p][n] = the sum of the images of the bits of n at 8 p.
constexpr void FillTable(const TPoly128 (&images)[128], TMultiSquareTable& table) {
    for (int p = 0; p < 16; ++p) {
        table.Entry[p][0] = 0;
        for (int n = 1; n < 256; ++n) {
            const int low = __builtin_ctz(unsigned(n));
            table.Entry[p][n] = table.Entry[p][n & (n - 1)] ^ images[8 * p + low];
        }
    }
}

template <int MiddleDegree>
constexpr TFieldTables MakeFieldTables() {
    TFieldTables tables{};
    TPoly128 images[128]{};
    Images<MiddleDegree>(4, images);
    FillTable(images, tables.Pow16);
    const TJumpRows jumps = MakeJumpRows<MiddleDegree>();
    FillTable(jumps.Rows[1], tables.Pow2To32);
    FillTable(jumps.Rows[3], tables.Pow2To64);
    return tables;
}

}  // namespace
}  // namespace field
}  // namespace qel
