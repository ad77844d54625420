// SPDX-License-Identifier: MIT
// The field GF(2)[x]/(x^127 + x^t + 1) on 512-bit registers of four 128-bit
// lanes, and the two powers built on it: one element's power by windows
// (window_power.hpp), and eight elements' powers under one exponent in
// lockstep. Included only by files compiled with AVX-512F, VL, BW, VBMI,
// VPCLMULQDQ and GFNI. No table is indexed and no branch taken by secret
// data: the linear maps are GF2P8AFFINEQB blocks applied to every byte, the
// choices mask blends.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "engines/x86/window_power.hpp"

namespace qel {
namespace zmm {
namespace {

using win::TMapRows;

inline __m512i Xor3(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

inline __m512i Broadcast(TUInt128 v) {
    return _mm512_broadcast_i32x4(_mm_set_epi64x(static_cast<long long>(std::uint64_t(v >> 64)),
                                                 static_cast<long long>(std::uint64_t(v))));
}

inline TUInt128 ToPoly(__m128i v) {
    return (TUInt128(std::uint64_t(_mm_extract_epi64(v, 1))) << 64) |
           std::uint64_t(_mm_cvtsi128_si64(v));
}

// The vector operations of win::Field on 512-bit registers.
struct ZmmOps {
    using Reg = __m512i;
    static Reg Xor(Reg a, Reg b) { return _mm512_xor_si512(a, b); }
    static Reg Xor3(Reg a, Reg b, Reg c) { return zmm::Xor3(a, b, c); }
    static Reg Shl(Reg a, int n) { return _mm512_slli_epi64(a, n); }
    static Reg Shr(Reg a, int n) { return _mm512_srli_epi64(a, n); }
    static Reg ByteShl8(Reg a) { return _mm512_bslli_epi128(a, 8); }
    static Reg ByteShr8(Reg a) { return _mm512_bsrli_epi128(a, 8); }
    static Reg SwapHalves(Reg a) { return _mm512_shuffle_epi32(a, _MM_PERM_BADC); }
    static Reg UpperXor(Reg a, Reg b, Reg c) { return _mm512_mask_xor_epi64(a, 0xAA, b, c); }
    static Reg LowerXor(Reg a, Reg b, Reg c) { return _mm512_mask_xor_epi64(a, 0x55, b, c); }
    template <int Imm>
    static Reg Clmul(Reg a, Reg b) {
        return _mm512_clmulepi64_epi128(a, b, Imm);
    }
    // Each byte gets a nibble of a0 (VPMULTISHIFTQB), each nibble's bits go
    // to the even positions (GF2P8AFFINEQB), which leaves the carry-less
    // multiplier to the products.
    static Reg SquareLow(Reg a) {
        // Byte b of the lower 64-bit half: bits 4 b ... of a0; of the upper:
        // bits 32 + 4 b ....
        const __m512i nibbles = _mm512_set_epi64(0x3C38'3430'2C28'2420ll, 0x1C18'1410'0C08'0400ll,
                                                 0x3C38'3430'2C28'2420ll, 0x1C18'1410'0C08'0400ll,
                                                 0x3C38'3430'2C28'2420ll, 0x1C18'1410'0C08'0400ll,
                                                 0x3C38'3430'2C28'2420ll, 0x1C18'1410'0C08'0400ll);
        // Output bit 2 l is input bit l (l < 4); matrix byte 7 - b is row b.
        const __m512i spread = _mm512_set1_epi64(0x0100'0200'0400'0800ll);
        return _mm512_gf2p8affine_epi64_epi8(
            _mm512_multishift_epi64_epi8(nibbles, _mm512_unpacklo_epi64(a, a)), spread, 0);
    }
};

template <int MiddleDegree>
using Field = win::Field<ZmmOps, MiddleDegree>;

// A linear map of 128-bit polynomials as GF2P8AFFINEQB blocks: Block[2 i + h],
// 64-bit lane w, is the block from input byte i to output byte 8 h + w.
struct alignas(64) TAffineMap {
    __m512i Block[32];
};

inline void BuildAffineMap(const TMapRows& rows, TAffineMap& map) {
    for (int i = 0; i < 16; ++i) {
        for (int h = 0; h < 2; ++h) {
            alignas(64) std::uint64_t lanes[8];
            for (int w = 0; w < 8; ++w) lanes[w] = win::AffineBlock(rows, i, 8 * h + w);
            map.Block[2 * i + h] = _mm512_load_si512(lanes);
        }
    }
}

using TFieldMaps = win::TFieldMaps<TAffineMap>;

template <int MiddleDegree>
const TFieldMaps& MapsOf() {
    return win::FieldMaps<TAffineMap, MiddleDegree, BuildAffineMap>();
}

// 64 bytes for a constant vector.
struct alignas(64) TBytes64 {
    std::uint8_t Byte[64];
};

// The byte permutation that puts output byte j of element source[u] into
// lane u, after ApplyMaps4's rounds: byte 8 j + source[u] of the lower
// products and the upper ones side by side.
inline __m512i OutputIndex4(const int (&source)[4]) {
    static constexpr TBytes64 kBase = [] {
        TBytes64 t{};
        for (int u = 0; u < 4; ++u)
            for (int j = 0; j < 16; ++j) t.Byte[16 * u + j] = std::uint8_t(8 * j);
        return t;
    }();
    constexpr int k = 0x0101'0101;
    const __m512i lane = _mm512_set_epi32(
        source[3] * k, source[3] * k, source[3] * k, source[3] * k, source[2] * k, source[2] * k,
        source[2] * k, source[2] * k, source[1] * k, source[1] * k, source[1] * k, source[1] * k,
        source[0] * k, source[0] * k, source[0] * k, source[0] * k);
    return _mm512_add_epi8(_mm512_load_si512(kBase.Byte), lane);
}

// The sixteen rounds of a map: round i takes the bytes gather(i) made
// (input byte i of each element in the bytes of every 64-bit lane) and adds,
// in 64-bit lane w of low and high, its contributions to output bytes w and
// 8 + w. The maps share the gathers; two sums each, so that the additions
// overlap.
template <int N, class Gather>
inline void MapRounds(const TAffineMap* const (&maps)[N], Gather gather, __m512i (&low)[N],
                      __m512i (&high)[N]) {
    __m512i l[N][2], h[N][2];
    for (int n = 0; n < N; ++n) l[n][0] = l[n][1] = h[n][0] = h[n][1] = _mm512_setzero_si512();
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        const __m512i bytes0 = gather(i);
        const __m512i bytes1 = gather(i + 1);
        const int part = (i / 2) & 1;
#pragma GCC unroll 4
        for (int n = 0; n < N; ++n) {
            const TAffineMap& m = *maps[n];
            l[n][part] = Xor3(l[n][part], _mm512_gf2p8affine_epi64_epi8(bytes0, m.Block[2 * i], 0),
                              _mm512_gf2p8affine_epi64_epi8(bytes1, m.Block[2 * i + 2], 0));
            h[n][part] = Xor3(h[n][part], _mm512_gf2p8affine_epi64_epi8(bytes0, m.Block[2 * i + 1], 0),
                              _mm512_gf2p8affine_epi64_epi8(bytes1, m.Block[2 * i + 3], 0));
        }
    }
    for (int n = 0; n < N; ++n) {
        low[n] = _mm512_xor_si512(l[n][0], l[n][1]);
        high[n] = _mm512_xor_si512(h[n][0], h[n][1]);
    }
}

// The maps applied to the four elements of x, lane u of map n's result the
// image of element source[n][u]: input byte i of the four in bytes 0 ... 3
// of every 64-bit lane (and again in 4 ... 7), and one byte permutation at
// the end.
template <int N>
inline void ApplyMaps4(const TAffineMap* const (&maps)[N], __m512i x, const int (&source)[N][4],
                       __m512i (&out)[N]) {
    // Byte b of every lane: input byte i of element b mod 4.
    const __m512i first = _mm512_set1_epi64(0x3020'1000'3020'1000ll);
    __m512i low[N], high[N];
    MapRounds(
        maps,
        [&](int i) { return _mm512_permutexvar_epi8(_mm512_add_epi8(first, _mm512_set1_epi8(char(i))), x); },
        low, high);
    for (int n = 0; n < N; ++n)
        out[n] = _mm512_permutex2var_epi8(low[n], OutputIndex4(source[n]), high[n]);
}

// The lane type of window_power.hpp on one 512-bit register, for elements of
// the x^t field, computing in the x^63 field.
template <int MiddleDegree>
struct Lanes {
    using Reg = __m512i;
    using F = Field<63>;
    // Per half: word 4 half + m in both 64-bit halves of lane m.
    struct Digits {
        __m512i Word[2];
    };

    static Reg Mul(Reg a, Reg b) { return F::Mul(a, b); }
    static Reg Sqr(Reg a) { return F::Sqr(a); }
    static Reg One() { return Broadcast(1); }

    // Two rounds of maps: s_0 (g itself when t = 63) and s_1 from g; then
    // s_2, s_3 from s_0, s_1.
    static Reg Starts(TUInt128 g) {
        const TFieldMaps& maps = MapsOf<MiddleDegree>();
        const __m512i x0 = Broadcast(g);
        __m512i x1;
        if constexpr (MiddleDegree == 63) {
            const TAffineMap* const first[1] = {&maps.IntoPow2To16};
            __m512i s1[1];
            ApplyMaps4(first, x0, {{0, 0, 0, 0}}, s1);
            x1 = _mm512_mask_blend_epi64(0xCC, x0, s1[0]);
        } else {
            const TAffineMap* const first[2] = {&maps.Into, &maps.IntoPow2To16};
            __m512i s01[2];
            ApplyMaps4(first, x0, {{0, 0, 0, 0}, {0, 0, 0, 0}}, s01);
            x1 = _mm512_mask_blend_epi64(0xCC, s01[0], s01[1]);
        }
        // Lanes s_0, s_1, s_0, s_1.
        const TAffineMap* const second[1] = {&maps.Pow2To32};
        __m512i s23[1];
        ApplyMaps4(second, x1, {{0, 1, 0, 1}}, s23);
        return _mm512_mask_blend_epi64(0xF0, x1, s23[0]);
    }

    static Digits DigitsOf(TUInt128 k) {
        const __m128i v = _mm_set_epi64x(static_cast<long long>(std::uint64_t(k >> 64)),
                                         static_cast<long long>(std::uint64_t(k)));
        return {{_mm512_cvtepu16_epi64(_mm_unpacklo_epi16(v, v)),
                 _mm512_cvtepu16_epi64(_mm_unpackhi_epi16(v, v))}};
    }

    static Reg Pick(const Digits& d, int half, int j, Reg c0, Reg c1, Reg c2, Reg c3) {
        const __m512i w = d.Word[half];
        const __mmask8 b0 = _mm512_test_epi64_mask(w, _mm512_set1_epi64(std::int64_t(1) << (2 * j)));
        const __mmask8 b1 =
            _mm512_test_epi64_mask(w, _mm512_set1_epi64(std::int64_t(1) << (2 * j + 1)));
        return _mm512_mask_blend_epi64(b1, _mm512_mask_blend_epi64(b0, c0, c1),
                                       _mm512_mask_blend_epi64(b0, c2, c3));
    }

    static Reg Pairs01(Reg a, Reg b) { return _mm512_shuffle_i64x2(a, b, 0x44); }
    static Reg Pairs23(Reg a, Reg b) { return _mm512_shuffle_i64x2(a, b, 0xEE); }
    static Reg SwapPairs(Reg a) { return _mm512_shuffle_i64x2(a, a, 0xB1); }

    // Back in the x^t field: Out(Q) times OutOnesPow2To64(P), one round of
    // maps and one product.
    static TUInt128 Finish(Reg q) {
        const TFieldMaps& maps = MapsOf<MiddleDegree>();
        if constexpr (MiddleDegree == 63) {
            const TAffineMap* const lift[1] = {&maps.OutOnesPow2To64};
            __m512i p[1];
            ApplyMaps4(lift, q, {{2, 2, 2, 2}}, p);
            return ToPoly(_mm512_castsi512_si128(F::Mul(q, p[0])));
        } else {
            const TAffineMap* const back[2] = {&maps.Out, &maps.OutOnesPow2To64};
            __m512i qp[2];
            ApplyMaps4(back, q, {{0, 0, 0, 0}, {2, 2, 2, 2}}, qp);
            return ToPoly(_mm512_castsi512_si128(Field<30>::Mul(qp[0], qp[1])));
        }
    }
};

// g^k (1 + x + ... + x^126), degree <= 127.
template <int MiddleDegree>
inline TUInt128 PowerTimesOnes(TUInt128 g, TUInt128 k) {
    return win::PowerTimesOnes<Lanes<MiddleDegree>>(g, k);
}

// Eight elements in the four lanes of two registers.
struct TOctet {
    __m512i Half[2];
};

// The maps applied to eight elements at once: input byte i of element b in
// byte b of every 64-bit lane, so that no byte of a product is wasted.
template <int N>
inline void ApplyMaps8(const TAffineMap* const (&maps)[N], const TOctet& x, TOctet (&out)[N]) {
    // Byte b of every lane: input byte i of element b.
    const __m512i first = _mm512_set1_epi64(0x7060'5040'3020'1000ll);
    __m512i low[N], high[N];
    MapRounds(
        maps,
        [&](int i) {
            return _mm512_permutex2var_epi8(x.Half[0], _mm512_add_epi8(first, _mm512_set1_epi8(char(i))),
                                            x.Half[1]);
        },
        low, high);
    const __m512i index[2] = {OutputIndex4({0, 1, 2, 3}), OutputIndex4({4, 5, 6, 7})};
    for (int n = 0; n < N; ++n)
        for (int h = 0; h < 2; ++h) out[n].Half[h] = _mm512_permutex2var_epi8(low[n], index[h], high[n]);
}

template <int MiddleDegree>
struct Octets {
    using F = Field<63>;
    static TOctet Mul(const TOctet& a, const TOctet& b) {
        return {{F::Mul(a.Half[0], b.Half[0]), F::Mul(a.Half[1], b.Half[1])}};
    }
    static TOctet Sqr(const TOctet& a) { return {{F::Sqr(a.Half[0]), F::Sqr(a.Half[1])}}; }
    // m ? a : b, m all ones or 0.
    static TOctet Select(__mmask8 m, const TOctet& a, const TOctet& b) {
        return {{_mm512_mask_blend_epi64(m, b.Half[0], a.Half[0]),
                 _mm512_mask_blend_epi64(m, b.Half[1], a.Half[1])}};
    }
};

// All ones when bit 0 of bit is set, the optimiser told nothing about it.
inline __mmask8 MaskOfBit(std::uint32_t bit) {
    std::uint32_t m = 0 - (bit & 1);
    __asm__("" : "+r"(m));
    return static_cast<__mmask8>(m);
}

// One of the sixteen products of subsets of four bases, by bit j of the four
// quarters of the exponent: a tree of selects over every entry.
template <int MiddleDegree>
inline TOctet PickEntry(const TOctet (&t)[16], const std::uint32_t (&k)[4], int j) {
    using O = Octets<MiddleDegree>;
    TOctet level[8];
    const __mmask8 m0 = MaskOfBit(k[0] >> j);
    for (int i = 0; i < 8; ++i) level[i] = O::Select(m0, t[2 * i + 1], t[2 * i]);
    const __mmask8 m1 = MaskOfBit(k[1] >> j);
    for (int i = 0; i < 4; ++i) level[i] = O::Select(m1, level[2 * i + 1], level[2 * i]);
    const __mmask8 m2 = MaskOfBit(k[2] >> j);
    for (int i = 0; i < 2; ++i) level[i] = O::Select(m2, level[2 * i + 1], level[2 * i]);
    return O::Select(MaskOfBit(k[3] >> j), level[1], level[0]);
}

// Eight elements' g_e^k (1 + x + ... + x^126), degree <= 127, in the same
// steps for every key: k = k_0 + k_1 2^32 + k_2 2^64 + k_3 2^96 and
// G_q = g^(2^(32 q)); bit j of the four k_q picks one of the 16 products of
// subsets of the G_q, and h := h^2 T[digit j], in two chains side by side
// (digits 31 ... 16 and 15 ... 0) joined as (ones high^(2^16)) low by one
// more map. The chains run in the x^63 field (Lanes).
template <int MiddleDegree>
inline void OctetPowerTimesOnes(const TUInt128 (&g)[8], TUInt128 exponent, TUInt128 (&out)[8]) {
    using O = Octets<MiddleDegree>;
    const TFieldMaps& maps = MapsOf<MiddleDegree>();
    TOctet t[16];
    for (int h = 0; h < 2; ++h) {
        __m512i r = _mm512_setzero_si512();
        for (int u = 0; u < 4; ++u) {
            const TUInt128 v = g[4 * h + u];
            r = _mm512_inserti32x4(r,
                                   _mm_set_epi64x(static_cast<long long>(std::uint64_t(v >> 64)),
                                                  static_cast<long long>(std::uint64_t(v))),
                                   u);
        }
        t[1].Half[h] = r;
        t[0].Half[h] = Broadcast(1);
    }
    if constexpr (MiddleDegree == 63) {
        const TAffineMap* const base_maps[3] = {&maps.IntoPow2To32, &maps.IntoPow2To64,
                                                &maps.IntoPow2To96};
        TOctet bases[3];
        ApplyMaps8(base_maps, t[1], bases);
        t[2] = bases[0];
        t[4] = bases[1];
        t[8] = bases[2];
    } else {
        const TAffineMap* const base_maps[4] = {&maps.Into, &maps.IntoPow2To32, &maps.IntoPow2To64,
                                                &maps.IntoPow2To96};
        TOctet bases[4];
        ApplyMaps8(base_maps, t[1], bases);
        t[1] = bases[0];
        t[2] = bases[1];
        t[4] = bases[2];
        t[8] = bases[3];
    }
    t[3] = O::Mul(t[1], t[2]);
    t[5] = O::Mul(t[1], t[4]);
    t[6] = O::Mul(t[2], t[4]);
    t[9] = O::Mul(t[1], t[8]);
    t[10] = O::Mul(t[2], t[8]);
    t[12] = O::Mul(t[4], t[8]);
    t[7] = O::Mul(t[3], t[4]);
    t[11] = O::Mul(t[3], t[8]);
    t[13] = O::Mul(t[5], t[8]);
    t[14] = O::Mul(t[6], t[8]);
    t[15] = O::Mul(t[3], t[12]);
    std::uint32_t k[4];
    for (int q = 0; q < 4; ++q) k[q] = std::uint32_t(exponent >> (32 * q));
    TOctet chain[2] = {PickEntry<MiddleDegree>(t, k, 31), PickEntry<MiddleDegree>(t, k, 15)};
    for (int j = 14; j >= 0; --j) {
        chain[0] = O::Mul(O::Sqr(chain[0]), PickEntry<MiddleDegree>(t, k, j + 16));
        chain[1] = O::Mul(O::Sqr(chain[1]), PickEntry<MiddleDegree>(t, k, j));
    }
    const TAffineMap* const join_map[1] = {&maps.OutOnesPow2To16};
    TOctet high[1];
    ApplyMaps8(join_map, chain[0], high);
    TOctet h;
    if constexpr (MiddleDegree == 63) {
        h = O::Mul(high[0], chain[1]);
    } else {
        const TAffineMap* const back[1] = {&maps.Out};
        TOctet low[1];
        ApplyMaps8(back, chain[1], low);
        using F30 = Field<30>;
        h = {{F30::Mul(high[0].Half[0], low[0].Half[0]), F30::Mul(high[0].Half[1], low[0].Half[1])}};
    }
    // The table holds secret-derived elements.
    for (TOctet& e : t) e.Half[0] = e.Half[1] = _mm512_setzero_si512();
    __asm__ volatile("" : : "r"(t) : "memory");
    for (int e = 0; e < 8; ++e) {
        const __m512i r = h.Half[e / 4];
        __m128i lane;
        switch (e % 4) {
            case 0: lane = _mm512_extracti32x4_epi32(r, 0); break;
            case 1: lane = _mm512_extracti32x4_epi32(r, 1); break;
            case 2: lane = _mm512_extracti32x4_epi32(r, 2); break;
            default: lane = _mm512_extracti32x4_epi32(r, 3); break;
        }
        out[e] = ToPoly(lane);
    }
}

}  // namespace
}  // namespace zmm
}  // namespace qel
