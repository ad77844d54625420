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

#include "engines/common/constant_time.hpp"
#include "engines/x86/window_power.hpp"

namespace qel {
namespace zmm {
namespace {

using windowed::TMapRows;

inline __m512i Xor3(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

inline __m128i Load(TUInt128 v) {
    return _mm_set_epi64x(static_cast<long long>(std::uint64_t(v >> 64)),
                          static_cast<long long>(std::uint64_t(v)));
}

inline __m512i Broadcast(TUInt128 v) { return _mm512_broadcast_i32x4(Load(v)); }

inline TUInt128 ToPoly(__m128i v) {
    return (TUInt128(std::uint64_t(_mm_extract_epi64(v, 1))) << 64) |
           std::uint64_t(_mm_cvtsi128_si64(v));
}

// The vector operations of windowed::Field on 512-bit registers.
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
using Field = windowed::Field<ZmmOps, MiddleDegree>;

// A linear map of 128-bit polynomials as GF2P8AFFINEQB blocks: Block[2 i + h],
// 64-bit lane w, is the block from input byte i to output byte 8 h + w.
struct alignas(64) TAffineMap {
    std::uint64_t Block[32][8];
};

constexpr void BuildAffineMap(const TMapRows& rows, TAffineMap& map) {
    for (int i = 0; i < 16; ++i)
        for (int h = 0; h < 2; ++h)
            for (int w = 0; w < 8; ++w)
                map.Block[2 * i + h][w] = windowed::AffineBlock(rows, i, 8 * h + w);
}

inline __m512i BlockOf(const TAffineMap& map, int k) { return _mm512_load_si512(map.Block[k]); }

using TFieldMaps = windowed::TFieldMaps<TAffineMap>;

constinit const TFieldMaps kMaps63 = windowed::MakeFieldMaps<TAffineMap, 63, BuildAffineMap>();
constinit const TFieldMaps kMaps30 = windowed::MakeFieldMaps<TAffineMap, 30, BuildAffineMap>();

template <int MiddleDegree>
constexpr const TFieldMaps& MapsOf() {
    return MiddleDegree == 63 ? kMaps63 : kMaps30;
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
            l[n][part] =
                Xor3(l[n][part], _mm512_gf2p8affine_epi64_epi8(bytes0, BlockOf(m, 2 * i), 0),
                     _mm512_gf2p8affine_epi64_epi8(bytes1, BlockOf(m, 2 * i + 2), 0));
            h[n][part] =
                Xor3(h[n][part], _mm512_gf2p8affine_epi64_epi8(bytes0, BlockOf(m, 2 * i + 1), 0),
                     _mm512_gf2p8affine_epi64_epi8(bytes1, BlockOf(m, 2 * i + 3), 0));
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
        [&](int i) {
            return _mm512_permutexvar_epi8(_mm512_add_epi8(first, _mm512_set1_epi8(char(i))), x);
        },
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
        const __mmask8 b0 =
            _mm512_test_epi64_mask(w, _mm512_set1_epi64(std::int64_t(1) << (2 * j)));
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
    return windowed::PowerTimesOnes<Lanes<MiddleDegree>>(g, k);
}

// 4 R elements in the four lanes of R registers (R = 1 or 2).
template <int R>
struct TGroup {
    __m512i Half[R];
};

// The maps applied to a group: with one register, input byte i of its four
// elements in bytes 0 ... 3 of every 64-bit lane (ApplyMaps4); with two,
// input byte i of element b in byte b, so that no byte of a product is
// wasted.
template <int N, int R>
inline void ApplyMapsToGroup(const TAffineMap* const (&maps)[N], const TGroup<R>& x,
                             TGroup<R> (&out)[N]) {
    if constexpr (R == 1) {
        __m512i one[N];
        int source[N][4];
        for (auto& s : source)
            for (int u = 0; u < 4; ++u) s[u] = u;
        ApplyMaps4(maps, x.Half[0], source, one);
        for (int n = 0; n < N; ++n) out[n].Half[0] = one[n];
    } else {
        // Byte b of every lane: input byte i of element b.
        const __m512i first = _mm512_set1_epi64(0x7060'5040'3020'1000ll);
        __m512i low[N], high[N];
        MapRounds(
            maps,
            [&](int i) {
                return _mm512_permutex2var_epi8(
                    x.Half[0], _mm512_add_epi8(first, _mm512_set1_epi8(char(i))), x.Half[1]);
            },
            low, high);
        const __m512i index[2] = {OutputIndex4({0, 1, 2, 3}), OutputIndex4({4, 5, 6, 7})};
        for (int n = 0; n < N; ++n)
            for (int h = 0; h < 2; ++h)
                out[n].Half[h] = _mm512_permutex2var_epi8(low[n], index[h], high[n]);
    }
}

template <int MiddleDegree, int R>
struct Groups {
    using G = TGroup<R>;
    template <class Op>
    static G Each(Op op) {
        G r;
        for (int h = 0; h < R; ++h) r.Half[h] = op(h);
        return r;
    }
    static G Mul(const G& a, const G& b) {
        return Each([&](int h) { return Field<MiddleDegree>::Mul(a.Half[h], b.Half[h]); });
    }
    static G Sqr(const G& a) {
        return Each([&](int h) { return Field<MiddleDegree>::Sqr(a.Half[h]); });
    }
    // m ? a : b, m all ones or 0.
    static G Select(__mmask8 m, const G& a, const G& b) {
        return Each([&](int h) { return _mm512_mask_blend_epi64(m, b.Half[h], a.Half[h]); });
    }
};

// All ones when bit 0 of bit is set, the optimiser told nothing about it.
inline __mmask8 MaskOfBit(std::uint32_t bit) { return static_cast<__mmask8>(ct::MaskOf(bit)); }

// One of the sixteen products of subsets of four bases, by bit j of the four
// quarters of the exponent: a tree of selects over every entry.
template <int R>
inline TGroup<R> PickEntry(const TGroup<R> (&t)[16], const std::uint32_t (&k)[4], int j) {
    using O = Groups<63, R>;
    TGroup<R> level[8];
    const __mmask8 m0 = MaskOfBit(k[0] >> j);
    for (int i = 0; i < 8; ++i) level[i] = O::Select(m0, t[2 * i + 1], t[2 * i]);
    const __mmask8 m1 = MaskOfBit(k[1] >> j);
    for (int i = 0; i < 4; ++i) level[i] = O::Select(m1, level[2 * i + 1], level[2 * i]);
    const __mmask8 m2 = MaskOfBit(k[2] >> j);
    for (int i = 0; i < 2; ++i) level[i] = O::Select(m2, level[2 * i + 1], level[2 * i]);
    return O::Select(MaskOfBit(k[3] >> j), level[1], level[0]);
}

// 4 R elements' g_e^k (1 + x + ... + x^126), degree <= 127, in the same
// steps for every key: k = k_0 + k_1 2^32 + k_2 2^64 + k_3 2^96 and
// G_q = g^(2^(32 q)); bit j of the four k_q picks one of the 16 products of
// subsets of the G_q, and h := h^2 T[digit j], in two chains side by side
// (digits 31 ... 16 and 15 ... 0) joined as (ones high^(2^16)) low by one
// more map. The chains run in the x^63 field (Lanes).
template <int MiddleDegree, int R>
inline void GroupPowerTimesOnes(const TUInt128 (&g)[4 * R], TUInt128 exponent,
                                TUInt128 (&out)[4 * R]) {
    using O = Groups<63, R>;
    using G = TGroup<R>;
    const TFieldMaps& maps = MapsOf<MiddleDegree>();
    G t[16];
    for (int h = 0; h < R; ++h) {
        __m512i r = _mm512_setzero_si512();
        r = _mm512_inserti32x4(r, Load(g[4 * h]), 0);
        r = _mm512_inserti32x4(r, Load(g[4 * h + 1]), 1);
        r = _mm512_inserti32x4(r, Load(g[4 * h + 2]), 2);
        t[1].Half[h] = _mm512_inserti32x4(r, Load(g[4 * h + 3]), 3);
        t[0].Half[h] = Broadcast(1);
    }
    if constexpr (MiddleDegree == 63) {
        const TAffineMap* const base_maps[3] = {&maps.IntoPow2To32, &maps.IntoPow2To64,
                                                &maps.IntoPow2To96};
        G bases[3];
        ApplyMapsToGroup(base_maps, t[1], bases);
        t[2] = bases[0];
        t[4] = bases[1];
        t[8] = bases[2];
    } else {
        const TAffineMap* const base_maps[4] = {&maps.Into, &maps.IntoPow2To32, &maps.IntoPow2To64,
                                                &maps.IntoPow2To96};
        G bases[4];
        ApplyMapsToGroup(base_maps, t[1], bases);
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
    G chain[2] = {PickEntry(t, k, 31), PickEntry(t, k, 15)};
    for (int j = 14; j >= 0; --j) {
        chain[0] = O::Mul(O::Sqr(chain[0]), PickEntry(t, k, j + 16));
        chain[1] = O::Mul(O::Sqr(chain[1]), PickEntry(t, k, j));
    }
    // The table holds secret-derived elements.
    SecureZero(t, sizeof t);
    const TAffineMap* const join_map[1] = {&maps.OutOnesPow2To16};
    G high[1];
    ApplyMapsToGroup(join_map, chain[0], high);
    G h;
    if constexpr (MiddleDegree == 63) {
        h = O::Mul(high[0], chain[1]);
    } else {
        const TAffineMap* const back[1] = {&maps.Out};
        G low[1];
        ApplyMapsToGroup(back, chain[1], low);
        h = Groups<30, R>::Mul(high[0], low[0]);
    }
    for (int e = 0; e < 4 * R; ++e) {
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

// The powers of 4 R blocks at once (a power type of block_steps.hpp).
template <int R>
struct GroupPowers {
    static constexpr int kLanes = 4 * R;
    template <int MiddleDegree>
    static void Powers(const TUInt128 (&value)[kLanes], TUInt128 exponent,
                       TUInt128 (&out)[kLanes]) {
        TUInt128 g[kLanes];
        for (int i = 0; i < kLanes; ++i) g[i] = field::Phi<MiddleDegree>(value[i]);
        GroupPowerTimesOnes<MiddleDegree, R>(g, exponent, out);
        for (int i = 0; i < kLanes; ++i)
            out[i] = field::RotateRight127<MiddleDegree>(field::FullReduce<MiddleDegree>(out[i]));
    }
};

// One element of the x^t field in lane 0 (the benchmarks' field chains).
template <int MiddleDegree>
struct ElementField {
    using Elem = __m512i;
    static Elem Load(TPoly128 v) { return Broadcast(v); }
    static TPoly128 Store(Elem v) {
        return field::FullReduce<MiddleDegree>(ToPoly(_mm512_castsi512_si128(v)));
    }
    static Elem Mul(Elem a, Elem b) { return Field<MiddleDegree>::Mul(a, b); }
    static Elem Sqr(Elem a) { return Field<MiddleDegree>::Sqr(a); }
};

}  // namespace
}  // namespace zmm
}  // namespace qel
