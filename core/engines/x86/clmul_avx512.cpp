// SPDX-License-Identifier: MIT
// The clmul engine's AVX-512 variant: the powers' bucket products four at a
// time. This file alone is compiled with AVX-512F, AVX-512VL, AVX-512BW and VPCLMULQDQ
// enabled; nothing in it runs unless the engine table finds those features usable.
//
// Each of the four chains has its own sixteen buckets, lane q of a 512-bit
// bucket register belonging to chain q, so one VPCLMULQDQ step multiplies
// all four chains' windows into their buckets without conflicts. The buckets
// are combined lane by lane, and the four lanes' results multiplied at the
// end: prod_d (prod_q B[q][d])^d = prod_q prod_d B[q][d]^d.
#include "engines/bench_procs.hpp"
#include "engines/common/block_steps.hpp"
#include "engines/engine_descriptor.hpp"
#include "engines/x86/clmul_field.hpp"

namespace qel {
namespace {

template <int MiddleDegree>
struct Avx512Field : ClmulField<MiddleDegree> {
    // ClmulReduction in each 128-bit lane.
    static __m512i Reduce4(__m512i low, __m512i high) {
        constexpr int s = MiddleDegree + 1;
        __m512i over;
        if constexpr (s == 64) {
            over = _mm512_bsrli_epi128(high, 8);
        } else {
            over = _mm512_srli_epi64(_mm512_bsrli_epi128(high, 8), 128 - s - 64);
        }
        const __m512i x = _mm512_xor_si512(high, over);
        return _mm512_xor_si512(low, _mm512_xor_si512(ShiftLeft128x4<s>(x), ShiftLeft128x4<1>(x)));
    }

    static __m512i Mul4(__m512i a, __m512i b) {
        __m512i low, high;
        ClmulProduct4(a, b, low, high);
        return Reduce4(low, high);
    }

    static __m512i Sqr4(__m512i a) {
        return Reduce4(_mm512_clmulepi64_epi128(a, a, 0x00), _mm512_clmulepi64_epi128(a, a, 0x11));
    }

    // The same squaring work as the 128-bit variant: chains, starts and
    // steps do not change.
    static __m128i PowerSquarings(__m128i a) { return vt::BucketPowerSquarings<Avx512Field>(a); }

    static __m128i PowerTimesOnes(__m128i g, TPoly128 exponent) {
        return vt::PowerTimesOnesByHalf<Avx512Field>(g, exponent);
    }
    static __m128i PowerOf(__m128i g, TPoly128 exponent) {
        using Base = ClmulField<MiddleDegree>;
        // Bucket d of chain q is 128-bit lane q of bucket[d] (vector types
        // may alias one another).
        __m512i bucket[16];
        for (__m512i& b : bucket) b = _mm512_broadcast_i32x4(Base::One());
        const auto lane = [&bucket](unsigned d, int q) {
            return reinterpret_cast<__m128i*>(&bucket[d]) + q;
        };
        std::uint32_t digits[4];
        for (int q = 0; q < 4; ++q) digits[q] = std::uint32_t(exponent >> (32 * q));
        __m128i chain[4];
        vt::ChainStarts<Avx512Field>(g, chain);
        for (int j = 0; j < 8; ++j) {
            unsigned d[4];
            for (int q = 0; q < 4; ++q) d[q] = (digits[q] >> (4 * j)) & 15;
            __m512i c = _mm512_zextsi128_si512(chain[0]);
            c = _mm512_inserti32x4(c, chain[1], 1);
            c = _mm512_inserti32x4(c, chain[2], 2);
            c = _mm512_inserti32x4(c, chain[3], 3);
            __m512i b = _mm512_zextsi128_si512(_mm_load_si128(lane(d[0], 0)));
            b = _mm512_inserti32x4(b, _mm_load_si128(lane(d[1], 1)), 1);
            b = _mm512_inserti32x4(b, _mm_load_si128(lane(d[2], 2)), 2);
            b = _mm512_inserti32x4(b, _mm_load_si128(lane(d[3], 3)), 3);
            b = Mul4(b, c);
            _mm_store_si128(lane(d[0], 0), _mm512_castsi512_si128(b));
            _mm_store_si128(lane(d[1], 1), _mm512_extracti32x4_epi32(b, 1));
            _mm_store_si128(lane(d[2], 2), _mm512_extracti32x4_epi32(b, 2));
            _mm_store_si128(lane(d[3], 3), _mm512_extracti32x4_epi32(b, 3));
            if (j != 7)
                for (__m128i& x : chain) x = Base::template Pow2To<4>(x);
        }
        const __m512i r = vt::CombineBuckets(
            bucket, [](__m512i a, __m512i b) { return Mul4(a, b); },
            [](__m512i a) { return Sqr4(a); });
        const __m256i half = _mm512_castsi512_si256(Mul4(r, _mm512_shuffle_i64x2(r, r, 0x4E)));
        SecureZero(bucket, sizeof bucket);
        return Base::Mul(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    }
};

template <int MiddleDegree>
using Avx512WindowLanes = vt::WindowLanes<Avx512Field<MiddleDegree>, 4>;

}  // namespace

using enum TCpuFeature;

extern constexpr TEngineDescriptor kClmulAvx512 = DescribeEngine({
    .Name = "clmul-avx512",
    .Needs = CpuFeatures({Pclmulqdq, Sse41, Bmi2, Avx512F, Avx512Vl, Avx512Bw, Vpclmulqdq}),
    .ConstantTime = false,
    .Procs =
        steps::MakeEngineProcs<steps::OnePower<Avx512Field>, steps::GroupPowers<Avx512WindowLanes>>(
            field::MakeTableFieldBench<Avx512Field>()),
});

}  // namespace qel
