// SPDX-License-Identifier: MIT
// The constant-time carry-less multiply engine on 128-bit registers.
// Compiled with PCLMULQDQ and SSE4.1 enabled; nothing in it runs unless the
// CPU probe found both. Products by PCLMULQDQ, squarings by in-register
// nibble lookups (PSHUFB), selects by byte blends, the linear maps of the
// four bases by masked rows: no instruction whose time or address depends on
// its operands. The power is one chain of 31 squarings and products, so the
// field operations here are tuned for latency.
#include "dlm_clmul_field.hpp"
#include "dlm_ct.hpp"

namespace qel {
namespace {

template <int MiddleDegree>
struct ClmulCtField : ClmulField<MiddleDegree> {
    using Elem = __m128i;
    using Mask = __m128i;

    // low + high * x^128 modulo x * f, for any 128-bit high: with s = t + 1,
    // x^128 = x^s + x, and what high * x^s and high * x leave beyond x^127,
    // over = (high >> (128 - s)) + (high >> 127), folds once more. The terms
    // are formed side by side rather than one fold after the other.
    static Elem Reduce(__m128i low, __m128i high) {
        constexpr int s = MiddleDegree + 1;
        const __m128i top = _mm_srli_si128(high, 8);
        __m128i over = _mm_srli_epi64(top, 63);
        if constexpr (s == 64) {
            over = _mm_xor_si128(over, top);
        } else {
            over = _mm_xor_si128(over, _mm_srli_epi64(top, 128 - s - 64));
        }
        // over has s bits at most: over * x^s ends below x^128, and so does
        // over * x, which leaves the low 64 bits only when s = 64.
        const __m128i over_x = s == 64 ? ShiftLeft128<1>(over) : _mm_slli_epi64(over, 1);
        const __m128i folded = _mm_xor_si128(over_x, ShiftLeft128<s>(over));
        const __m128i shifted = _mm_xor_si128(ShiftLeft128<s>(high), ShiftLeft128<1>(high));
        return _mm_xor_si128(_mm_xor_si128(low, folded), shifted);
    }

    // The 256-bit carry-less product a * b as low + high * x^128, by
    // Karatsuba: three products, the middle one on the XOR of each operand's
    // halves.
    static void Product(__m128i a, __m128i b, __m128i& low, __m128i& high) {
        const __m128i ax = _mm_xor_si128(a, _mm_shuffle_epi32(a, 0x4E));
        const __m128i bx = _mm_xor_si128(b, _mm_shuffle_epi32(b, 0x4E));
        const __m128i lo = _mm_clmulepi64_si128(a, b, 0x00);
        const __m128i hi = _mm_clmulepi64_si128(a, b, 0x11);
        const __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(ax, bx, 0x00), _mm_xor_si128(lo, hi));
        low = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
        high = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
    }

    static Elem Mul(Elem a, Elem b) {
        __m128i low, high;
        Product(a, b, low, high);
        return Reduce(low, high);
    }

    // a(x)^2 as low + high * x^128: each bit at twice its position, each
    // nibble spread through a 16-entry table held in a register.
    static void Spread(Elem a, __m128i& low, __m128i& high) {
        const __m128i spread = _mm_setr_epi8(0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x40,
                                             0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55);
        const __m128i nibble = _mm_set1_epi8(0x0F);
        const __m128i l = _mm_shuffle_epi8(spread, _mm_and_si128(a, nibble));
        const __m128i h = _mm_shuffle_epi8(spread, _mm_and_si128(_mm_srli_epi16(a, 4), nibble));
        low = _mm_unpacklo_epi8(l, h);
        high = _mm_unpackhi_epi8(l, h);
    }

    static Elem Sqr(Elem a) {
        __m128i low, high;
        Spread(a, low, high);
        return Reduce(low, high);
    }

    // a^2 * b without reducing the square: (S0 + S1 x^128) * b, three 128-bit
    // words W0 + W1 x^128 + W2 x^256; x^256 = (x^s + x) x^128 folds W2 into
    // W1 (twice, for the part beyond x^127), then one reduction. Six
    // products, but the square's reduction is off the chain.
    static Elem SqrMul(Elem a, Elem b) {
        constexpr int s = MiddleDegree + 1;
        __m128i s0, s1, a0, a1, b0, b1;
        Spread(a, s0, s1);
        Product(s0, b, a0, a1);
        Product(s1, b, b0, b1);
        // W2 = b1, of degree <= 125: W2 (x^s + x) = q0 + q1 x^128.
        const __m128i q1 = _mm_srli_epi64(_mm_srli_si128(b1, 8), 128 - s - 64);
        const __m128i q0 = _mm_xor_si128(ShiftLeft128<s>(b1), ShiftLeft128<1>(b1));
        const __m128i q1_folded = _mm_xor_si128(ShiftLeft128<s>(q1), _mm_slli_epi64(q1, 1));
        const __m128i w1 = _mm_xor_si128(_mm_xor_si128(a1, b0), _mm_xor_si128(q0, q1_folded));
        return Reduce(a0, w1);
    }

    static Mask MaskOfBit(std::uint64_t bit) {
        return _mm_set1_epi64x(static_cast<long long>(ct::MaskOf(bit)));
    }
    static Elem Select(Mask m, Elem a, Elem b) { return _mm_blendv_epi8(b, a, m); }

    // Row i of each map enters where bit i of a, at the sign bit of both
    // 64-bit lanes, chooses the sum. Two sums a map, so that the blends
    // overlap.
    static void Jumps(const TJumpRows& rows, Elem a, Elem (&out)[3]) {
        __m128d even[3], odd[3];
        for (int n = 0; n < 3; ++n) even[n] = odd[n] = _mm_setzero_pd();
        const auto add_row = [&rows](__m128d& sum, int n, int i, __m128i sign) {
            const __m128d row =
                _mm_load_pd(reinterpret_cast<const double*>(&rows.Pow2To(32 * (n + 1))[i]));
            sum = _mm_blendv_pd(sum, _mm_xor_pd(sum, row), _mm_castsi128_pd(sign));
        };
        for (int half = 0; half < 2; ++half) {
            // Bit i of a at the sign bit, from bit 63 of the half down.
            __m128i bits = half == 0 ? _mm_unpacklo_epi64(a, a) : _mm_unpackhi_epi64(a, a);
            for (int i = 64 * half + 63; i > 64 * half; i -= 2) {
#pragma GCC unroll 3
                for (int n = 0; n < 3; ++n) add_row(odd[n], n, i, bits);
                bits = _mm_add_epi64(bits, bits);
#pragma GCC unroll 3
                for (int n = 0; n < 3; ++n) add_row(even[n], n, i - 1, bits);
                bits = _mm_add_epi64(bits, bits);
            }
        }
        for (int n = 0; n < 3; ++n) out[n] = _mm_castpd_si128(_mm_xor_pd(even[n], odd[n]));
    }

    static Elem PowerOf(Elem g, TPoly128 exponent) {
        return ct::PowerByFourBases<ClmulCtField>(g, exponent, JumpRows(MiddleDegree));
    }
};

}  // namespace

const TEngineProcs kClmulCtProcs = ct::MakeConstantTimeProcs<ClmulCtField>(1024);

}  // namespace qel
