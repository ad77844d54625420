// SPDX-License-Identifier: MIT
// g^k for one element by right-to-left 2-bit windows, generic over a register
// of four 128-bit lanes. Lane m starts from s = g^(2^(16 m)); the two 64-bit
// halves of k share those starts, the lower half's word m and the upper
// half's word 4 + m reading lane m. Window j of every word chooses, by masks,
// one of 1, s, s^2, s^3 for each half's accumulator; then s := s^4. The upper
// half's product P gives g^k = Q * P^(2^64), x -> x^(2^64) being linear and
// multiplicative, so that it costs one linear map at the end, where the
// factor 1 + x + ... + x^126 that the out value needs rides on it. 15
// squarings and 22 products of four lanes, the same for every key.
//
// A lane type L gives, lane by lane on L::Reg:
//   Reg Mul(Reg, Reg), Reg Sqr(Reg)    results of degree <= 127, any 128-bit
//                                      operands;
//   Reg One();
//   Reg Starts(TUInt128 g)             lane m: g^(2^(16 m));
//   Digits DigitsOf(TUInt128 k);
//   Reg Pick(const Digits&, int half, int j, Reg c0, Reg c1, Reg c2, Reg c3)
//                                      lane m: c_d, d the 2-bit digit j of
//                                      word 4 half + m;
//   Reg Pairs01(Reg a, Reg b), Pairs23(Reg a, Reg b)
//                                      lanes a0 a1 b0 b1 and a2 a3 b2 b3;
//   Reg SwapPairs(Reg)                 lanes 1 0 3 2;
//   TUInt128 Finish(Reg q)             lane 0 times (1 + ... + x^126) times
//                                      lane 2 raised to 2^64.
//
// In an unnamed namespace: its users are compiled with different
// instruction-set flags.
#pragma once

#include <cstdint>
#include <utility>

#include "block_uint128.hpp"
#include "engines/common/field.hpp"
#include "engines/common/field_tables.hpp"

namespace qel {
namespace windowed {
namespace {

// a * b mod x^127 + x^t + 1, below x^127, bit by bit: for the compiler's
// tables only.
template <int MiddleDegree>
constexpr TUInt128 MulModSlow(TUInt128 a, TUInt128 b) {
    a = field::FullReduce<MiddleDegree>(a);
    TUInt128 r = 0;
    for (int bit = 127; bit >= 0; --bit) {
        r = field::FullReduce<MiddleDegree>(r << 1);
        if ((b >> bit) & 1) r ^= a;
    }
    return r;
}

// A linear map of 128-bit polynomials: Row[i] is the image of x^i.
struct TMapRows {
    TUInt128 Row[128];
};

constexpr TUInt128 ApplyRows(const TMapRows& map, TUInt128 v) {
    TUInt128 r = 0;
    for (int i = 0; i < 128; ++i)
        if ((v >> i) & 1) r ^= map.Row[i];
    return r;
}

// outer after inner.
constexpr TMapRows Compose(const TMapRows& outer, const TMapRows& inner) {
    TMapRows rows{};
    for (int i = 0; i < 128; ++i) rows.Row[i] = ApplyRows(outer, inner.Row[i]);
    return rows;
}

// v -> v^(2^bits), bits = 16, 32, ... 112, from the jump rows.
constexpr TMapRows JumpMap(const TJumpRows& jumps, int bits) {
    TMapRows rows{};
    for (int i = 0; i < 128; ++i) rows.Row[i] = jumps.Rows[bits / 16 - 1][i];
    return rows;
}

// v -> factor * v modulo x^127 + x^t + 1: row i+1 is row i times x.
template <int MiddleDegree>
constexpr TMapRows TimesMap(TUInt128 factor) {
    TMapRows rows{};
    rows.Row[0] = field::FullReduce<MiddleDegree>(factor);
    for (int i = 1; i < 128; ++i)
        rows.Row[i] = field::FullReduce<MiddleDegree>(rows.Row[i - 1] << 1);
    return rows;
}

// Both polynomials are irreducible of degree 127, so both quotients are the
// field of 2^127 elements, and a(x) -> a(r), r a root of x^127 + x^30 + 1 in
// GF(2)[x]/(x^127 + x^63 + 1), is a field isomorphism: linear and
// multiplicative. Computing in the x^63 field, whose reduction is cheaper,
// costs two such maps, which fold into the maps a power applies anyway.
constexpr TUInt128 kRootOf30In63 =
    (TUInt128(0x051c'5b32'6c81'38e4ull) << 64) | 0x274e'78c4'5c7e'c9a6ull;

// a(x) -> a(r), from the x^30 field into the x^63 field.
constexpr TMapRows Into63From30() {
    TMapRows rows{};
    TUInt128 ri = 1;
    for (int i = 0; i < 128; ++i) {
        rows.Row[i] = ri;
        ri = MulModSlow<63>(ri, kRootOf30In63);
    }
    return rows;
}

// Its inverse, by elimination on the images of 1, x ... x^126; x^127 is
// x^63 + 1 in the x^63 field.
constexpr TMapRows Into30From63() {
    const TMapRows into = Into63From30();
    TUInt128 image[127]{}, source[127]{};
    for (int i = 0; i < 127; ++i) {
        image[i] = into.Row[i];
        source[i] = TUInt128(1) << i;
    }
    for (int bit = 0; bit < 127; ++bit) {
        int pivot = bit;
        while (((image[pivot] >> bit) & 1) == 0) ++pivot;
        std::swap(image[pivot], image[bit]);
        std::swap(source[pivot], source[bit]);
        for (int i = 0; i < 127; ++i) {
            if (i != bit && ((image[i] >> bit) & 1)) {
                image[i] ^= image[bit];
                source[i] ^= source[bit];
            }
        }
    }
    TMapRows rows{};
    for (int i = 0; i < 127; ++i) rows.Row[i] = source[i];
    rows.Row[127] = rows.Row[63] ^ rows.Row[0];
    return rows;
}

// The linear maps of the powers of elements of the x^t field, computed in
// the x^63 field: Into carries an element there and Out back (both the
// identity for t = 63); IntoPow2To[n] is Into, then v -> v^(2^(16 n)), for
// the n = 0, 1, 2, 4 and 6 that the powers use;
// OutOnesPow2To16 and 64 are Out, then v -> (1 + ... + x^126) v^(2^16 or 64).
struct TFieldRows {
    TMapRows Into, Out;
    TMapRows IntoPow2To[7];
    TMapRows Pow2To32;  // in the x^63 field
    TMapRows OutOnesPow2To16, OutOnesPow2To64;
};

template <int MiddleDegree>
constexpr TFieldRows FieldRows() {
    static_assert(MiddleDegree == 63 || MiddleDegree == 30);
    TFieldRows f{};
    if constexpr (MiddleDegree == 30) {
        f.Into = Into63From30();
        f.Out = Into30From63();
    } else {
        for (int i = 0; i < 128; ++i) f.Into.Row[i] = f.Out.Row[i] = TUInt128(1) << i;
    }
    const TJumpRows jumps63 = field::MakeJumpRows<63>();
    f.IntoPow2To[0] = f.Into;
    for (int n : {1, 2, 4, 6}) {
        f.IntoPow2To[n] = JumpMap(jumps63, 16 * n);
        if constexpr (MiddleDegree == 30) f.IntoPow2To[n] = Compose(f.IntoPow2To[n], f.Into);
    }
    f.Pow2To32 = JumpMap(jumps63, 32);
    const TJumpRows jumps = MiddleDegree == 63 ? jumps63 : field::MakeJumpRows<MiddleDegree>();
    const TMapRows ones = TimesMap<MiddleDegree>(kLow127);
    f.OutOnesPow2To16 = Compose(ones, JumpMap(jumps, 16));
    f.OutOnesPow2To64 = Compose(ones, JumpMap(jumps, 64));
    if constexpr (MiddleDegree == 30) {
        f.OutOnesPow2To16 = Compose(f.OutOnesPow2To16, f.Out);
        f.OutOnesPow2To64 = Compose(f.OutOnesPow2To64, f.Out);
    }
    return f;
}

// The maps of FieldRows in an engine's own form Map, as Build writes them:
// constant data, computed by the compiler.
template <class Map>
struct TFieldMaps {
    Map Into, IntoPow2To16, IntoPow2To32, IntoPow2To64, IntoPow2To96;
    Map Pow2To32;
    Map Out, OutOnesPow2To16, OutOnesPow2To64;
};

template <class Map, int MiddleDegree, void (*Build)(const TMapRows&, Map&)>
constexpr TFieldMaps<Map> MakeFieldMaps() {
    TFieldMaps<Map> m{};
    const TFieldRows rows = FieldRows<MiddleDegree>();
    Build(rows.Into, m.Into);
    Build(rows.IntoPow2To[1], m.IntoPow2To16);
    Build(rows.IntoPow2To[2], m.IntoPow2To32);
    Build(rows.IntoPow2To[4], m.IntoPow2To64);
    Build(rows.IntoPow2To[6], m.IntoPow2To96);
    Build(rows.Pow2To32, m.Pow2To32);
    Build(rows.Out, m.Out);
    Build(rows.OutOnesPow2To16, m.OutOnesPow2To16);
    Build(rows.OutOnesPow2To64, m.OutOnesPow2To64);
    return m;
}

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

// Products and squares modulo x * f = x^128 + x^(t+1) + x, which is also a
// reduction modulo f, on any register of 128-bit lanes. With a = a0 + a1 X,
// X = x^64, the product is p0 + p1 X + p2 X^2 + p3 X^3 (p3 of degree <= 62),
// X^2 = x^(t+1) + x; each formula folds the four 64-bit parts with one swap
// of the halves and at most one more byte shift. Results of degree <= 127
// for any 128-bit operands.
//
// V gives, lane by lane on V::Reg: Xor, Xor3, Shl and Shr of each 64-bit
// half, ByteShl8 and ByteShr8 of each lane, SwapHalves, UpperXor(a, b, c)
// and LowerXor(a, b, c) (a with b + c in the upper or lower halves),
// Clmul<imm>(a, b) and SquareLow(a) (a0^2 in 128 bits).
template <class V, int MiddleDegree>
struct Field {
    static_assert(MiddleDegree == 63 || MiddleDegree == 30);
    using Reg = typename V::Reg;

    // low = a0 b0, high = a1 b1, mid = a0 b1 + a1 b0.
    static Reg Fold(Reg low, Reg mid, Reg high) {
        if constexpr (MiddleDegree == 63) {
            // X^2 = X + x: low + high x + (z0 + z1) X + z1 x, z = mid + high,
            // the carry of high x across the halves apart.
            const Reg z = V::Xor(mid, high);
            const Reg s = V::SwapHalves(z);
            const Reg carry = V::ByteShl8(V::Shr(high, 63));
            const Reg a = V::Xor3(low, V::Shl(high, 1), carry);
            return V::Xor(a, V::UpperXor(V::Shl(s, 1), z, s));
        } else {
            // X^2 = x^31 + x, X^3 = (x^31 + x) X: with w = (p2 + p3 >> 33, p3),
            // (p0, p1) + w x^31 + w x, those shifts taken in each half, plus
            // the bits that leave w0: X (w0 >> 33 + w0 >> 63).
            const Reg s = V::SwapHalves(mid);
            const Reg h = V::Xor(high, V::Shr(V::ByteShr8(high), 33));
            const Reg w = V::LowerXor(h, h, s);
            const Reg p01 = V::UpperXor(low, low, s);
            const Reg carry = V::ByteShl8(V::Xor(V::Shr(w, 33), V::Shr(w, 63)));
            return V::Xor(V::Xor3(p01, V::Shl(w, 31), V::Shl(w, 1)), carry);
        }
    }

    // Schoolbook: measured as fast as Karatsuba's three products with their
    // extra swaps.
    static Reg Mul(Reg a, Reg b) {
        return Fold(V::template Clmul<0x00>(a, b),
                    V::Xor(V::template Clmul<0x01>(a, b), V::template Clmul<0x10>(a, b)),
                    V::template Clmul<0x11>(a, b));
    }

    // mid = 0, and bit 63 of high = a1^2 is 0.
    static Reg Sqr(Reg a) {
        const Reg low = V::SquareLow(a);
        const Reg high = V::template Clmul<0x11>(a, a);
        if constexpr (MiddleDegree == 63) {
            const Reg s = V::SwapHalves(high);
            return V::Xor3(low, V::Shl(high, 1), V::UpperXor(V::Shl(s, 1), high, s));
        } else {
            const Reg w = V::Xor(high, V::Shr(V::ByteShr8(high), 33));
            const Reg carry = V::ByteShl8(V::Shr(high, 33));
            return V::Xor(V::Xor3(low, V::Shl(w, 31), V::Shl(w, 1)), carry);
        }
    }
};

// g^k * (1 + x + ... + x^126), degree <= 127.
template <class L>
inline TUInt128 PowerTimesOnes(TUInt128 g, TUInt128 exponent) {
    using Reg = typename L::Reg;
    Reg s = L::Starts(g);
    const typename L::Digits digits = L::DigitsOf(exponent);
    const Reg one = L::One();
    Reg acc[2];
    for (int j = 0; j < 8; ++j) {
        const Reg s2 = L::Sqr(s);
        const Reg s3 = L::Mul(s, s2);
        for (int half = 0; half < 2; ++half) {
            const Reg pick = L::Pick(digits, half, j, one, s, s2, s3);
            acc[half] = j == 0 ? pick : L::Mul(acc[half], pick);
        }
        if (j < 7) s = L::Sqr(s2);
    }
    // Lanes: Q0 Q2, Q1 Q3, P0 P2, P1 P3; then Q, Q, P, P.
    const Reg p = L::Mul(L::Pairs01(acc[0], acc[1]), L::Pairs23(acc[0], acc[1]));
    return L::Finish(L::Mul(p, L::SwapPairs(p)));
}

// One block's power by the windows on the lane type L<t> (a power type of
// block_steps.hpp).
template <template <int> class L>
struct WindowPower {
    static constexpr int kLanes = 1;
    template <int MiddleDegree>
    static void Powers(const TUInt128 (&value)[1], TUInt128 exponent, TUInt128 (&out)[1]) {
        const TUInt128 e_ones =
            PowerTimesOnes<L<MiddleDegree>>(field::Phi<MiddleDegree>(value[0]), exponent);
        out[0] = field::RotateRight127<MiddleDegree>(field::FullReduce<MiddleDegree>(e_ones));
    }
};

}  // namespace
}  // namespace windowed
}  // namespace qel
