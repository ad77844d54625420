// SPDX-License-Identifier: MIT
// The field GF(2)[x]/(x^127 + x^t + 1) on 512-bit registers of four 128-bit
// lanes: the lane type of the windowed power (windowed_power.hpp) on one of
// them, one element for the benchmarks' chains, and four or eight blocks'
// elements in one or two of them as a group field of the four-bases power
// (ct_power.hpp), computing in the x^63 field. Included only by files
// compiled with AVX-512F, VL, BW, VBMI, VPCLMULQDQ and GFNI. No table is indexed and no branch
// taken by secret data: the linear maps are GF2P8AFFINEQB blocks applied to every byte, the choices
// mask blends.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "engines/common/constant_time.hpp"
#include "engines/common/ct_power.hpp"
#include "engines/x86/gfni_map.hpp"
#include "engines/x86/lane_field.hpp"
#include "engines/x86/xmm_value.hpp"

namespace qel {
namespace zmm {
namespace {

inline __m512i Xor3(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

inline __m512i Broadcast(TUInt128 v) { return _mm512_broadcast_i32x4(Load128(v)); }

// The vector operations of lanes::Field on 512-bit registers.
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
};

template <int MiddleDegree>
using Field = lanes::Field<ZmmOps, MiddleDegree>;

using gfni::TMap512;
using Maps = gfni::Maps512;

inline __m512i BlockOf(const TMap512& map, int k) { return _mm512_load_si512(map.Block[k]); }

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
inline void MapRounds(const TMap512* const (&maps)[N], Gather gather, __m512i (&low)[N],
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
            const TMap512& m = *maps[n];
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
inline void ApplyMaps4(const TMap512* const (&maps)[N], __m512i x, const int (&source)[N][4],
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

// The lane type of windowed_power.hpp on one 512-bit register, for elements of
// the x^t field, computing in the x^63 field: the exponent in four parts of
// 32 bits, lane m of part p reading byte 4 p + m.
template <int MiddleDegree>
struct Lanes {
    using Reg = __m512i;
    using F = Field<63>;
    // Part p: byte 4 p + m of the exponent in both 64-bit halves of lane m.
    struct Digits {
        __m512i Word[4];
    };

    static Reg Mul(Reg a, Reg b) { return F::Mul(a, b); }
    static Reg Sqr(Reg a) { return F::Sqr(a); }
    static Reg One() { return Broadcast(1); }

    // s_m = g^(2^(8 m)) in the x^63 field, by two rounds of maps: s_0 (g
    // itself when t = 63) and s_1 from g; then s_2, s_3 from s_0, s_1.
    static Reg Starts(TUInt128 g) {
        const auto& maps = Maps::Field<MiddleDegree>();
        const __m512i x0 = Broadcast(g);
        __m512i x1;
        if constexpr (MiddleDegree == 63) {
            const TMap512* const first[1] = {&maps.IntoPow2To8};
            __m512i s1[1];
            ApplyMaps4(first, x0, {{0, 0, 0, 0}}, s1);
            x1 = _mm512_mask_blend_epi64(0xCC, x0, s1[0]);
        } else {
            const TMap512* const first[2] = {&maps.Into, &maps.IntoPow2To8};
            __m512i s01[2];
            ApplyMaps4(first, x0, {{0, 0, 0, 0}, {0, 0, 0, 0}}, s01);
            x1 = _mm512_mask_blend_epi64(0xCC, s01[0], s01[1]);
        }
        // Lanes s_0, s_1, s_0, s_1.
        const TMap512* const second[1] = {&maps.Pow2To16};
        __m512i s23[1];
        ApplyMaps4(second, x1, {{0, 1, 0, 1}}, s23);
        return _mm512_mask_blend_epi64(0xF0, x1, s23[0]);
    }

    static Digits DigitsOf(TUInt128 k) {
        const __m128i v = _mm_set_epi64x(static_cast<long long>(std::uint64_t(k >> 64)),
                                         static_cast<long long>(std::uint64_t(k)));
        // Every byte twice: bytes 0 0 1 1 ... 7 7 and 8 8 ... 15 15.
        const __m128i low = _mm_unpacklo_epi8(v, v), high = _mm_unpackhi_epi8(v, v);
        return {{_mm512_cvtepu8_epi64(low), _mm512_cvtepu8_epi64(_mm_srli_si128(low, 8)),
                 _mm512_cvtepu8_epi64(high), _mm512_cvtepu8_epi64(_mm_srli_si128(high, 8))}};
    }

    static Reg Pick(const Digits& d, int part, int j, Reg c0, Reg c1, Reg c2, Reg c3) {
        const __m512i w = d.Word[part];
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

    // Back in the x^t field: with E = A C^(2^64) and F = B D^(2^64), E
    // F^(2^32) by two rounds of maps, the first on cd's four lanes at once
    // (it waits for C and D only), the second carrying 1 + ... + x^126 (and
    // for t = 30 a second map that takes E out of the x^63 field).
    static TUInt128 Finish(Reg ab, Reg cd) {
        const auto& maps = Maps::Field<MiddleDegree>();
        const TMap512* const first[1] = {&maps.Pow2To64};
        __m512i c[1];
        ApplyMaps4(first, cd, {{0, 1, 2, 3}}, c);
        const __m512i x = F::Mul(ab, c[0]);
        // Lanes E, E, F, F.
        const __m512i ef = F::Mul(x, SwapPairs(x));
        if constexpr (MiddleDegree == 63) {
            const TMap512* const second[1] = {&maps.OutOnesPow2To32};
            __m512i d[1];
            ApplyMaps4(second, ef, {{2, 2, 2, 2}}, d);
            return Store128(_mm512_castsi512_si128(F::Mul(ef, d[0])));
        } else {
            const TMap512* const second[2] = {&maps.Out, &maps.OutOnesPow2To32};
            __m512i d[2];
            ApplyMaps4(second, ef, {{0, 0, 0, 0}, {2, 2, 2, 2}}, d);
            return Store128(_mm512_castsi512_si128(Field<30>::Mul(d[0], d[1])));
        }
    }
};

// Field<63>::Mul's result with one instruction fewer: with z = mid +
// high, the product is low + (high + z1) x + (z0 + z1) X, where z1 joins high
// in its lower half before the one shift by x (z1 < 2^63, deg high <= 126).
// For the groups, whose products are in flight side by side; on a chain of
// dependent products it is longer (3.9 against 3.3 ns), so the lane field
// keeps its own.
inline __m512i GroupMul63(__m512i a, __m512i b) {
    const __m512i low = _mm512_clmulepi64_epi128(a, b, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(a, b, 0x11);
    const __m512i z =
        Xor3(_mm512_clmulepi64_epi128(a, b, 0x01), _mm512_clmulepi64_epi128(a, b, 0x10), high);
    const __m512i s = ZmmOps::SwapHalves(z);
    const __m512i w = ZmmOps::LowerXor(high, high, s);
    const __m512i p =
        Xor3(low, _mm512_slli_epi64(w, 1), ZmmOps::ByteShl8(_mm512_srli_epi64(w, 63)));
    return _mm512_mask_ternarylogic_epi64(p, 0xAA, z, s, 0x96);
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
inline void ApplyMapsToGroup(const TMap512* const (&maps)[N], const TGroup<R>& x,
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

// 4 R blocks' elements in the lanes of R registers (R = 1 or 2), for the
// many-blocks routine: a group field of ct::PowerTimesOnesByFourBases and
// steps::GroupPowers. Elements of the x^t field, the power's products in the
// x^63 field: the bases enter it by the maps that take them anyway, and the
// join leaves it by the one that brings the factor 1 + ... + x^126.
template <int MiddleDegree, int R>
struct GroupField {
    static constexpr int kMiddleDegree = MiddleDegree;
    static constexpr int kLanes = 4 * R;
    using Elem = TGroup<R>;
    using Mask = __mmask8;

    template <class Op>
    static Elem Each(Op op) {
        Elem r;
        for (int h = 0; h < R; ++h) r.Half[h] = op(h);
        return r;
    }

    static Elem LoadLanes(const TPoly128 (&v)[kLanes]) {
        return Each([&](int h) {
            __m512i r = _mm512_setzero_si512();
            r = _mm512_inserti32x4(r, Load128(v[4 * h]), 0);
            r = _mm512_inserti32x4(r, Load128(v[4 * h + 1]), 1);
            r = _mm512_inserti32x4(r, Load128(v[4 * h + 2]), 2);
            return _mm512_inserti32x4(r, Load128(v[4 * h + 3]), 3);
        });
    }
    static void StoreLanes(const Elem& a, TPoly128 (&out)[kLanes]) {
        for (int e = 0; e < kLanes; ++e) {
            const __m512i r = a.Half[e / 4];
            __m128i lane;
            switch (e % 4) {
                case 0: lane = _mm512_extracti32x4_epi32(r, 0); break;
                case 1: lane = _mm512_extracti32x4_epi32(r, 1); break;
                case 2: lane = _mm512_extracti32x4_epi32(r, 2); break;
                default: lane = _mm512_extracti32x4_epi32(r, 3); break;
            }
            out[e] = field::FullReduce<MiddleDegree>(Store128(lane));
        }
    }
    static Elem One() {
        return Each([](int) { return Broadcast(1); });
    }
    static Elem Mul(const Elem& a, const Elem& b) {
        return Each([&](int h) { return GroupMul63(a.Half[h], b.Half[h]); });
    }
    static Elem Sqr(const Elem& a) {
        return Each([&](int h) { return Field<63>::Sqr(a.Half[h]); });
    }
    // All ones when bit 0 of bit is set, the optimiser told nothing about it.
    static Mask MaskOfBit(std::uint64_t bit) { return static_cast<__mmask8>(ct::MaskOf(bit)); }
    // m ? a : b, m all ones or 0.
    static Elem Select(Mask m, const Elem& a, const Elem& b) {
        return Each([&](int h) { return _mm512_mask_blend_epi64(m, b.Half[h], a.Half[h]); });
    }

    // g^(2^(32 q)) in the x^63 field, q = 0 ... 3, in one round of maps.
    static void FourBases(const Elem& g, Elem (&bases)[4]) {
        const auto& maps = Maps::Field<MiddleDegree>();
        if constexpr (MiddleDegree == 63) {
            const TMap512* const base_maps[3] = {&maps.IntoPow2To32, &maps.IntoPow2To64,
                                                 &maps.IntoPow2To96};
            Elem three[3];
            ApplyMapsToGroup(base_maps, g, three);
            bases[0] = g;
            for (int q = 1; q < 4; ++q) bases[q] = three[q - 1];
        } else {
            const TMap512* const base_maps[4] = {&maps.Into, &maps.IntoPow2To32, &maps.IntoPow2To64,
                                                 &maps.IntoPow2To96};
            ApplyMapsToGroup(base_maps, g, bases);
        }
    }
    // The chains of ct::FourBasesChains one register at a time, each on its
    // own table of 16 registers, which then stays in the register file: the
    // picks read no memory.
    static void Chains(const Elem (&bases)[4], TPoly128 exponent, Elem (&chain)[2]) {
        using Part = GroupField<MiddleDegree, 1>;
        for (int h = 0; h < R; ++h) {
            TGroup<1> part_bases[4], part_chain[2];
            for (int q = 0; q < 4; ++q) part_bases[q].Half[0] = bases[q].Half[h];
            ct::FourBasesChains<Part>(part_bases, exponent, part_chain);
            for (int c = 0; c < 2; ++c) chain[c].Half[h] = part_chain[c].Half[0];
        }
    }
    // (1 + ... + x^126) high^(2^16) times low, back in the x^t field.
    static Elem JoinTimesOnes(const Elem& high, const Elem& low) {
        const auto& maps = Maps::Field<MiddleDegree>();
        const TMap512* const join_map[1] = {&maps.OutOnesPow2To16};
        Elem lifted[1];
        ApplyMapsToGroup(join_map, high, lifted);
        if constexpr (MiddleDegree == 63) {
            return Mul(lifted[0], low);
        } else {
            const TMap512* const back[1] = {&maps.Out};
            Elem out[1];
            ApplyMapsToGroup(back, low, out);
            return Each([&](int h) { return Field<30>::Mul(lifted[0].Half[h], out[0].Half[h]); });
        }
    }
    static Elem PowerTimesOnes(const Elem& g, TPoly128 exponent) {
        return ct::PowerTimesOnesByFourBases<GroupField>(g, exponent);
    }
};

template <int MiddleDegree>
using GroupField4 = GroupField<MiddleDegree, 1>;
template <int MiddleDegree>
using GroupField8 = GroupField<MiddleDegree, 2>;

// One element of the x^t field in lane 0 (the benchmarks' field chains).
template <int MiddleDegree>
struct ElementField {
    using Elem = __m512i;
    static Elem Load(TPoly128 v) { return Broadcast(v); }
    static TPoly128 Store(Elem v) {
        return field::FullReduce<MiddleDegree>(Store128(_mm512_castsi512_si128(v)));
    }
    static Elem Mul(Elem a, Elem b) { return Field<MiddleDegree>::Mul(a, b); }
    static Elem Sqr(Elem a) { return Field<MiddleDegree>::Sqr(a); }
    // One round of maps, as the powers apply them.
    static Elem MapPow2To16(Elem a) {
        const TMap512* const map[1] = {&Maps::Jump<MiddleDegree, 16>()};
        Elem out[1];
        ApplyMaps4(map, a, {{0, 0, 0, 0}}, out);
        return out[0];
    }
};

}  // namespace
}  // namespace zmm
}  // namespace qel
