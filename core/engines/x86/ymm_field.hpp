// SPDX-License-Identifier: MIT
// The field GF(2)[x]/(x^127 + x^t + 1) on 256-bit registers of two 128-bit
// lanes: the lane type of the windowed power (windowed_power.hpp) on two of
// them, one element for the benchmarks' chains, and four blocks' elements as
// a group field of the four-bases power (ct_power.hpp). For CPUs with AVX2, VPCLMULQDQ and GFNI but
// no AVX-512: included only by files compiled with exactly those, and it uses no 512-bit register,
// no mask register and no EVEX-only instruction (VPMULTISHIFTQB, VPERMB,
// VPTERNLOGQ, k-mask blends have the forms below instead). No table is
// indexed and no branch taken by secret data: the linear maps are
// GF2P8AFFINEQB blocks applied to every byte, the choices blends by sign
// bits.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "engines/common/ct_power.hpp"
#include "engines/x86/gfni_map.hpp"
#include "engines/x86/lane_field.hpp"
#include "engines/x86/xmm_value.hpp"

namespace qel {
namespace ymm {
namespace {

inline __m256i Broadcast(__m128i v) { return _mm256_broadcastsi128_si256(v); }

// The vector operations of lanes::Field on 256-bit registers, blends of 32-bit
// words for the masked ones: 0xCC takes the upper 64-bit halves, 0x33 the
// lower.
struct YmmOps {
    using Reg = __m256i;
    static Reg Xor(Reg a, Reg b) { return _mm256_xor_si256(a, b); }
    static Reg Xor3(Reg a, Reg b, Reg c) { return Xor(Xor(a, b), c); }
    static Reg Shl(Reg a, int n) { return _mm256_slli_epi64(a, n); }
    static Reg Shr(Reg a, int n) { return _mm256_srli_epi64(a, n); }
    static Reg ByteShl8(Reg a) { return _mm256_slli_si256(a, 8); }
    static Reg ByteShr8(Reg a) { return _mm256_srli_si256(a, 8); }
    static Reg SwapHalves(Reg a) { return _mm256_shuffle_epi32(a, 0x4E); }
    static Reg UpperXor(Reg a, Reg b, Reg c) { return _mm256_blend_epi32(a, Xor(b, c), 0xCC); }
    static Reg LowerXor(Reg a, Reg b, Reg c) { return _mm256_blend_epi32(a, Xor(b, c), 0x33); }
    template <int Imm>
    static Reg Clmul(Reg a, Reg b) {
        return _mm256_clmulepi64_epi128(a, b, Imm);
    }
};

template <int MiddleDegree>
using Field = lanes::Field<YmmOps, MiddleDegree>;

using gfni::TMap256;
using Maps = gfni::Maps256;

inline __m256i BlockOf(const TMap256& map, int i, int c) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(map.Block[i][c]));
}

// 32 bytes for a constant vector.
struct alignas(32) TBytes32 {
    std::uint8_t Byte[32];
};

// The byte shuffle that takes, from the sums of MapRounds for
// output bytes 4 c ... 4 c + 3, byte `at` of each 64-bit lane to bytes
// 4 c + w: lanes 0 and 1 land in the lower 128 bits, 2 and 3 in the upper,
// the other bytes zero.
template <int At>
__m256i Collect(int c) {
    static constexpr auto kIndex = [] {
        struct {
            TBytes32 Of[4];
        } t{};
        for (int cc = 0; cc < 4; ++cc) {
            for (int j = 0; j < 32; ++j) t.Of[cc].Byte[j] = 0x80;
            for (int w = 0; w < 4; ++w)
                t.Of[cc].Byte[16 * (w / 2) + 4 * cc + w] = std::uint8_t(8 * (w % 2) + At);
        }
        return t;
    }();
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(kIndex.Of[c].Byte));
}

// The sixteen rounds of N maps: round i takes the bytes gather(i) made
// (input byte i of each element) and adds to sum[n][c], in 64-bit lane w,
// its contributions to output byte 4 c + w; the maps share the gathers.
template <int N, class Gather>
inline void MapRounds(const TMap256* const (&maps)[N], Gather gather, __m256i (&sum)[N][4]) {
    for (int n = 0; n < N; ++n)
        for (__m256i& s : sum[n]) s = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        __m256i bytes = gather(i);
        // Round after round: left free, the compiler computes every round's
        // products first and spills them, secret-derived, to the stack.
        for (auto& s : sum)
            for (__m256i& part : s) __asm__ volatile("" : "+x"(part));
        __asm__ volatile("" : "+x"(bytes));
#pragma GCC unroll 4
        for (int n = 0; n < N; ++n)
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c)
                sum[n][c] = _mm256_xor_si256(
                    sum[n][c], _mm256_gf2p8affine_epi64_epi8(bytes, BlockOf(*maps[n], i, c), 0));
    }
}

// From MapRounds' sums, the element whose bytes sit at byte At of the
// 64-bit lanes.
template <int At>
inline __m128i Collected(const __m256i (&sum)[4]) {
    __m256i r = _mm256_setzero_si256();
    for (int c = 0; c < 4; ++c)
        r = _mm256_xor_si256(r, _mm256_shuffle_epi8(sum[c], Collect<At>(c)));
    return _mm_xor_si128(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
}

// The maps applied to two elements a and b: input byte i of a in bytes
// 0 ... 3 of every 64-bit lane, of b in bytes 4 ... 7. For one element, pass
// it as both.
template <int N>
inline void ApplyMaps2(const TMap256* const (&maps)[N], __m128i a, __m128i b, __m128i (&out_a)[N],
                       __m128i (&out_b)[N]) {
    const __m256i halves[2] = {Broadcast(_mm_unpacklo_epi64(a, b)),
                               Broadcast(_mm_unpackhi_epi64(a, b))};
    __m256i sum[N][4];
    MapRounds(
        maps,
        [&halves](int i) {
            // Bytes 0 ... 3: byte i mod 8 of a's half; 4 ... 7: of b's.
            const std::uint64_t pick =
                0x0808'0808'0000'0000ull + 0x0101'0101'0101'0101ull * (i % 8);
            return _mm256_shuffle_epi8(halves[i / 8],
                                       _mm256_set1_epi64x(static_cast<long long>(pick)));
        },
        sum);
    for (int n = 0; n < N; ++n) {
        out_a[n] = Collected<0>(sum[n]);
        out_b[n] = Collected<4>(sum[n]);
    }
}

// The maps applied to four elements, e[u] in bytes 2 u and 2 u + 1 of every
// 64-bit lane: the same sixteen rounds as two elements take. Quarter q holds
// 32-bit word q of each element, in both 128-bit halves.
template <int N>
inline void ApplyMaps4(const TMap256* const (&maps)[N], const __m128i (&e)[4],
                       __m128i (&out)[N][4]) {
    const __m128i lo01 = _mm_unpacklo_epi32(e[0], e[1]), hi01 = _mm_unpackhi_epi32(e[0], e[1]);
    const __m128i lo23 = _mm_unpacklo_epi32(e[2], e[3]), hi23 = _mm_unpackhi_epi32(e[2], e[3]);
    const __m256i quarters[4] = {
        Broadcast(_mm_unpacklo_epi64(lo01, lo23)), Broadcast(_mm_unpackhi_epi64(lo01, lo23)),
        Broadcast(_mm_unpacklo_epi64(hi01, hi23)), Broadcast(_mm_unpackhi_epi64(hi01, hi23))};
    __m256i sum[N][4];
    MapRounds(
        maps,
        [&quarters](int i) {
            // Bytes 2 u and 2 u + 1: byte i mod 4 of word u of the quarter.
            const std::uint64_t pick =
                0x0c0c'0808'0404'0000ull + 0x0101'0101'0101'0101ull * (i % 4);
            return _mm256_shuffle_epi8(quarters[i / 4],
                                       _mm256_set1_epi64x(static_cast<long long>(pick)));
        },
        sum);
    for (int n = 0; n < N; ++n) {
        out[n][0] = Collected<0>(sum[n]);
        out[n][1] = Collected<2>(sum[n]);
        out[n][2] = Collected<4>(sum[n]);
        out[n][3] = Collected<6>(sum[n]);
    }
}

// The lane type of windowed_power.hpp on two 256-bit registers: lanes 0 and 1
// in Half[0], 2 and 3 in Half[1]. For elements of the x^t field, computing
// in the x^63 field; the exponent in four parts of 32 bits, lane m of part p
// reading byte 4 p + m.
template <int MiddleDegree>
struct Lanes {
    struct Reg {
        __m256i Half[2];
    };
    using F = Field<63>;
    // Byte[p][h]: byte 4 p + m of the exponent, m = 2 h + l, in both 64-bit
    // halves of lane l of Half[h].
    struct Digits {
        __m256i Byte[4][2];
    };

    static Reg Mul(const Reg& a, const Reg& b) {
        return {{F::Mul(a.Half[0], b.Half[0]), F::Mul(a.Half[1], b.Half[1])}};
    }
    static Reg Sqr(const Reg& a) { return {{F::Sqr(a.Half[0]), F::Sqr(a.Half[1])}}; }
    static Reg One() {
        const __m256i one = Broadcast(Load128(1));
        return {{one, one}};
    }

    // s_m = g^(2^(8 m)) in the x^63 field: s_0 and s_1 from g; then s_2,
    // s_3 from s_0, s_1.
    static Reg Starts(TUInt128 g) {
        const auto& maps = Maps::Field<MiddleDegree>();
        const __m128i x = Load128(g);
        __m128i s0, s1;
        if constexpr (MiddleDegree == 63) {
            const TMap256* const first[1] = {&maps.IntoPow2To8};
            __m128i out[1], copy[1];
            ApplyMaps2(first, x, x, out, copy);
            s0 = x;
            s1 = out[0];
        } else {
            const TMap256* const first[2] = {&maps.Into, &maps.IntoPow2To8};
            __m128i out[2], copy[2];
            ApplyMaps2(first, x, x, out, copy);
            s0 = out[0];
            s1 = out[1];
        }
        const TMap256* const second[1] = {&maps.Pow2To16};
        __m128i s2[1], s3[1];
        ApplyMaps2(second, s0, s1, s2, s3);
        return {{_mm256_set_m128i(s1, s0), _mm256_set_m128i(s3[0], s2[0])}};
    }

    static Digits DigitsOf(TUInt128 k) {
        Digits d;
        for (int p = 0; p < 4; ++p)
            for (int h = 0; h < 2; ++h) {
                const auto b0 = static_cast<long long>(std::uint8_t(k >> (8 * (4 * p + 2 * h))));
                const auto b1 =
                    static_cast<long long>(std::uint8_t(k >> (8 * (4 * p + 2 * h + 1))));
                d.Byte[p][h] = _mm256_set_epi64x(b1, b1, b0, b0);
            }
        return d;
    }

    // Blends by the sign bit of each 64-bit lane, the digit's bits shifted
    // there.
    static __m256i Blend(__m256i a, __m256i b, __m256i sign) {
        return _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(a), _mm256_castsi256_pd(b),
                                                    _mm256_castsi256_pd(sign)));
    }
    static Reg Pick(const Digits& d, int part, int j, const Reg& c0, const Reg& c1, const Reg& c2,
                    const Reg& c3) {
        Reg r;
        for (int h = 0; h < 2; ++h) {
            const __m256i w = d.Byte[part][h];
            const __m256i b0 = _mm256_slli_epi64(w, 63 - 2 * j);
            const __m256i b1 = _mm256_slli_epi64(w, 62 - 2 * j);
            r.Half[h] =
                Blend(Blend(c0.Half[h], c1.Half[h], b0), Blend(c2.Half[h], c3.Half[h], b0), b1);
        }
        return r;
    }

    static Reg Pairs01(const Reg& a, const Reg& b) { return {{a.Half[0], b.Half[0]}}; }
    static Reg Pairs23(const Reg& a, const Reg& b) { return {{a.Half[1], b.Half[1]}}; }
    static Reg SwapPairs(const Reg& a) {
        return {
            {_mm256_permute4x64_epi64(a.Half[0], 0x4E), _mm256_permute4x64_epi64(a.Half[1], 0x4E)}};
    }

    // Back in the x^t field: with E = A C^(2^64) and F = B D^(2^64), E
    // F^(2^32) by two rounds of maps, the first on cd's four lanes at once,
    // the second carrying 1 + ... + x^126 (and for t = 30 a second map that
    // takes E out of the x^63 field).
    static TUInt128 Finish(const Reg& ab, const Reg& cd) {
        const auto& maps = Maps::Field<MiddleDegree>();
        const TMap256* const first[1] = {&maps.Pow2To64};
        const __m128i e[4] = {
            _mm256_castsi256_si128(cd.Half[0]), _mm256_extracti128_si256(cd.Half[0], 1),
            _mm256_castsi256_si128(cd.Half[1]), _mm256_extracti128_si256(cd.Half[1], 1)};
        __m128i c[1][4];
        ApplyMaps4(first, e, c);
        const Reg x =
            Mul(ab, {{_mm256_set_m128i(c[0][1], c[0][0]), _mm256_set_m128i(c[0][3], c[0][2])}});
        // Lanes E, E, F, F.
        const Reg ef = Mul(x, SwapPairs(x));
        const __m128i lifted = _mm256_castsi256_si128(ef.Half[1]);
        if constexpr (MiddleDegree == 63) {
            const TMap256* const second[1] = {&maps.OutOnesPow2To32};
            __m128i p[1], unused[1];
            ApplyMaps2(second, lifted, lifted, p, unused);
            return Store128(_mm256_castsi256_si128(F::Mul(ef.Half[0], Broadcast(p[0]))));
        } else {
            const TMap256* const second[2] = {&maps.Out, &maps.OutOnesPow2To32};
            __m128i from_e[2], from_f[2];
            ApplyMaps2(second, _mm256_castsi256_si128(ef.Half[0]), lifted, from_e, from_f);
            return Store128(
                _mm256_castsi256_si128(Field<30>::Mul(Broadcast(from_e[0]), Broadcast(from_f[1]))));
        }
    }
};

// One element of the x^t field in lane 0 (the benchmarks' field chains).
template <int MiddleDegree>
struct ElementField {
    using Elem = __m256i;
    static Elem Load(TPoly128 v) { return Broadcast(Load128(v)); }
    static TPoly128 Store(Elem v) {
        return field::FullReduce<MiddleDegree>(Store128(_mm256_castsi256_si128(v)));
    }
    static Elem Mul(Elem a, Elem b) { return Field<MiddleDegree>::Mul(a, b); }
    static Elem Sqr(Elem a) { return Field<MiddleDegree>::Sqr(a); }
    // One round of maps, as the powers apply them.
    static Elem MapPow2To16(Elem a) {
        const TMap256* const map[1] = {&Maps::Jump<MiddleDegree, 16>()};
        const __m128i x = _mm256_castsi256_si128(a);
        __m128i out[1], copy[1];
        ApplyMaps2(map, x, x, out, copy);
        return Broadcast(out[0]);
    }
};

// Four blocks' elements in the lanes of two registers, for the many-blocks
// routine: a group field of ct::PowerByFourBases and steps::GroupPowers, the
// selects blends by masks of all ones or none.
template <int MiddleDegree>
struct GroupField {
    static constexpr int kMiddleDegree = MiddleDegree;
    static constexpr int kLanes = 4;
    struct Elem {
        __m256i Half[2];
    };
    using Mask = __m256i;
    using F = Field<MiddleDegree>;

    static Elem LoadLanes(const TPoly128 (&v)[4]) {
        return {{_mm256_set_m128i(Load128(v[1]), Load128(v[0])),
                 _mm256_set_m128i(Load128(v[3]), Load128(v[2]))}};
    }
    static void StoreLanes(const Elem& a, TPoly128 (&out)[4]) {
        for (int h = 0; h < 2; ++h) {
            out[2 * h] =
                field::FullReduce<MiddleDegree>(Store128(_mm256_castsi256_si128(a.Half[h])));
            out[2 * h + 1] =
                field::FullReduce<MiddleDegree>(Store128(_mm256_extracti128_si256(a.Half[h], 1)));
        }
    }
    static Elem Broadcast(TPoly128 v) {
        const __m256i b = ymm::Broadcast(Load128(v));
        return {{b, b}};
    }
    static Elem One() { return Broadcast(1); }
    static Elem Mul(const Elem& a, const Elem& b) {
        return {{F::Mul(a.Half[0], b.Half[0]), F::Mul(a.Half[1], b.Half[1])}};
    }
    static Elem Sqr(const Elem& a) { return {{F::Sqr(a.Half[0]), F::Sqr(a.Half[1])}}; }
    static Mask MaskOfBit(std::uint64_t bit) {
        return _mm256_set1_epi64x(static_cast<long long>(ct::MaskOf(bit)));
    }
    // m ? a : b.
    static Elem Select(Mask m, const Elem& a, const Elem& b) {
        return {{_mm256_blendv_epi8(b.Half[0], a.Half[0], m),
                 _mm256_blendv_epi8(b.Half[1], a.Half[1], m)}};
    }
    template <int... Bits>
    static void Pow2To(const Elem& a, Elem (&out)[sizeof...(Bits)]) {
        constexpr int N = sizeof...(Bits);
        const TMap256* const maps[N] = {&Maps::Jump<MiddleDegree, Bits>()...};
        const __m128i e[4] = {
            _mm256_castsi256_si128(a.Half[0]), _mm256_extracti128_si256(a.Half[0], 1),
            _mm256_castsi256_si128(a.Half[1]), _mm256_extracti128_si256(a.Half[1], 1)};
        __m128i images[N][4];
        ApplyMaps4(maps, e, images);
        for (int n = 0; n < N; ++n)
            for (int h = 0; h < 2; ++h)
                out[n].Half[h] = _mm256_set_m128i(images[n][2 * h + 1], images[n][2 * h]);
    }
    static Elem PowerOf(const Elem& g, TPoly128 exponent) {
        return ct::PowerByFourBases<GroupField>(g, exponent);
    }
};

}  // namespace
}  // namespace ymm
}  // namespace qel
