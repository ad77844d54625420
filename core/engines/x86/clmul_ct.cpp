// SPDX-License-Identifier: MIT
// The constant-time carry-less multiply engine on 128-bit registers.
// Compiled with PCLMULQDQ and SSE4.1 enabled; nothing in it runs unless the
// CPU probe found both. Products and squarings by PCLMULQDQ, selects by byte
// blends, the linear maps by masked rows: no instruction whose time or
// address depends on its operands. The power is two chains of squarings and
// products, so the field operations here are tuned for latency.
#include "engines/x86/clmul_field.hpp"
#include "engines/common/ct_power.hpp"

namespace qel {
namespace {

template <int MiddleDegree>
struct ClmulCtField : ClmulField<MiddleDegree> {
    using Elem = __m128i;
    using Mask = __m128i;

    // low + high * x^128 modulo x * f, high of degree <= 126 (a product of
    // two 128-bit polynomials): x^128 = x^s + x, s = t + 1, and the part of
    // high * x^s beyond x^127, over = high >> (128 - s), folds once more. The
    // 128-bit shifts' carries across the 64-bit halves are gathered into one
    // byte shift, and the terms are formed side by side.
    static Elem Reduce(__m128i low, __m128i high) {
        constexpr int s = MiddleDegree + 1;
        const __m128i top = _mm_srli_si128(high, 8);  // high's upper half
        if constexpr (s == 64) {
            // over = the upper half: over * x^64 + over * x, and high * x^64
            // leaves its lower half in the upper half.
            const __m128i carries = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(high, 63), high), top);
            return _mm_xor_si128(_mm_xor_si128(low, _mm_slli_si128(carries, 8)),
                                 _mm_xor_si128(_mm_slli_epi64(high, 1), _mm_slli_epi64(top, 1)));
        } else {
            const __m128i carries =
                _mm_xor_si128(_mm_srli_epi64(high, 64 - s), _mm_srli_epi64(high, 63));
            const __m128i over = _mm_srli_epi64(top, 128 - s - 64);
            const __m128i shifted = _mm_xor_si128(
                _mm_xor_si128(_mm_slli_epi64(high, s), _mm_slli_epi64(high, 1)), _mm_slli_si128(carries, 8));
            return _mm_xor_si128(_mm_xor_si128(low, shifted),
                                 _mm_xor_si128(_mm_slli_epi64(over, s), _mm_slli_epi64(over, 1)));
        }
    }

    // Schoolbook (four carry-less products) and the square by two: measured
    // the shortest chain here, ahead of Karatsuba and of nibble-table squares.
    static Elem Mul(Elem a, Elem b) {
        __m128i low, high;
        ClmulProduct(a, b, low, high);
        return Reduce(low, high);
    }

    static Elem Sqr(Elem a) {
        return Reduce(_mm_clmulepi64_si128(a, a, 0x00), _mm_clmulepi64_si128(a, a, 0x11));
    }

    static Mask MaskOfBit(std::uint64_t bit) {
        return _mm_set1_epi64x(static_cast<long long>(ct::MaskOf(bit)));
    }
    static Elem Select(Mask m, Elem a, Elem b) { return _mm_blendv_epi8(b, a, m); }

    // Row i of each map enters where bit i of a, at the sign bit of both
    // 64-bit lanes, chooses the sum. Four sums a map, so that the blends
    // overlap.
    template <int N>
    static void Jumps(const TPoly128* const (&maps)[N], Elem a, Elem (&out)[N]) {
        __m128d sum[N][4];
        for (auto& map : sum)
            for (__m128d& x : map) x = _mm_setzero_pd();
        for (int half = 0; half < 2; ++half) {
            // Bit i of a at the sign bit, from bit 63 of the half down.
            __m128i bits = half == 0 ? _mm_unpacklo_epi64(a, a) : _mm_unpackhi_epi64(a, a);
            for (int i = 64 * half + 63; i >= 64 * half; i -= 4) {
#pragma GCC unroll 4
                for (int r = 0; r < 4; ++r) {
                    const __m128d sign = _mm_castsi128_pd(bits);
#pragma GCC unroll 3
                    for (int n = 0; n < N; ++n) {
                        const __m128d row = _mm_load_pd(reinterpret_cast<const double*>(&maps[n][i - r]));
                        sum[n][r] = _mm_blendv_pd(sum[n][r], _mm_xor_pd(sum[n][r], row), sign);
                    }
                    bits = _mm_add_epi64(bits, bits);
                }
            }
        }
        for (int n = 0; n < N; ++n)
            out[n] = _mm_castpd_si128(_mm_xor_pd(_mm_xor_pd(sum[n][0], sum[n][1]),
                                                 _mm_xor_pd(sum[n][2], sum[n][3])));
    }

    static Elem PowerOf(Elem g, TPoly128 exponent) {
        return ct::PowerByFourBases<ClmulCtField>(g, exponent, JumpRows(MiddleDegree));
    }
};

template <int MiddleDegree>
using ClmulCtLanes = ct::LockstepField<ClmulCtField<MiddleDegree>, 2>;

}  // namespace

const TEngineProcs kClmulCt = ct::MakeConstantTimeProcs<ClmulCtField, ClmulCtLanes>(1536, 4096);

}  // namespace qel
