// SPDX-License-Identifier: MIT
// The carry-less multiply fields' pieces, on one vector register per
// element. Included only by files compiled with PCLMULQDQ and SSE4.1
// enabled; each gets its own copy (unnamed namespace), since their
// instruction-set flags differ.
#pragma once

#include <immintrin.h>

#include "engines/common/ct_power.hpp"
#include "engines/common/vt_power.hpp"
#include "engines/x86/xmm_value.hpp"

namespace qel {
namespace {

// 128-bit left shift by S bits (1 <= S <= 64).
template <int S>
inline __m128i ShiftLeft128(__m128i v) {
    if constexpr (S == 64) {
        return _mm_slli_si128(v, 8);
    } else {
        return _mm_or_si128(_mm_slli_epi64(v, S), _mm_slli_si128(_mm_srli_epi64(v, 64 - S), 8));
    }
}

// The product of two 128-bit polynomials, unreduced: low + high * x^128, by
// four carry-less products (schoolbook; measured as fast as Karatsuba's three
// with their extra shuffles).
inline void ClmulProduct(__m128i a, __m128i b, __m128i& low, __m128i& high) {
    const __m128i lo = _mm_clmulepi64_si128(a, b, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(a, b, 0x11);
    const __m128i mid =
        _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10));
    low = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
    high = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
}

#if defined(__AVX512F__)
// ShiftLeft128 in each 128-bit lane of a 512-bit register.
template <int S>
inline __m512i ShiftLeft128x4(__m512i v) {
    if constexpr (S == 64) {
        return _mm512_bslli_epi128(v, 8);
    } else {
        return _mm512_or_si512(_mm512_slli_epi64(v, S),
                               _mm512_bslli_epi128(_mm512_srli_epi64(v, 64 - S), 8));
    }
}
#endif

#if defined(__AVX512F__) && defined(__VPCLMULQDQ__)
// ClmulProduct in each 128-bit lane of a 512-bit register.
inline void ClmulProduct4(__m512i a, __m512i b, __m512i& low, __m512i& high) {
    const __m512i lo = _mm512_clmulepi64_epi128(a, b, 0x00);
    const __m512i hi = _mm512_clmulepi64_epi128(a, b, 0x11);
    const __m512i mid = _mm512_xor_si512(_mm512_clmulepi64_epi128(a, b, 0x01),
                                         _mm512_clmulepi64_epi128(a, b, 0x10));
    low = _mm512_xor_si512(lo, _mm512_bslli_epi128(mid, 8));
    high = _mm512_xor_si512(hi, _mm512_bsrli_epi128(mid, 8));
}
#endif

// The element as one vector register: the arithmetic pieces every
// carry-less multiply field is made of.
struct ClmulArith {
    using Elem = __m128i;
    static Elem Load(TPoly128 v) { return Load128(v); }
    static TPoly128 Unreduced(Elem v) { return Store128(v); }
    static Elem Add(Elem a, Elem b) { return _mm_xor_si128(a, b); }
    static void Product(Elem a, Elem b, Elem& low, Elem& high) { ClmulProduct(a, b, low, high); }
    // Two carry-less products, the element staying in its vector register;
    // measured faster here than pdep bit spreading, which has to move the
    // element to general registers and back.
    static void Square(Elem a, Elem& low, Elem& high) {
        low = _mm_clmulepi64_si128(a, a, 0x00);
        high = _mm_clmulepi64_si128(a, a, 0x11);
    }
};

// low + high * x^128 modulo x * f = x^128 + x^(t+1) + x, high of degree
// <= 126; the same shifts as field::Reduce, on one vector register.
template <int MiddleDegree>
struct ClmulReduction {
    static __m128i Reduce(__m128i low, __m128i high) {
        constexpr int s = MiddleDegree + 1;
        __m128i over;
        if constexpr (s == 64) {
            over = _mm_srli_si128(high, 8);
        } else {
            over = _mm_srli_epi64(_mm_srli_si128(high, 8), 128 - s - 64);
        }
        const __m128i x = _mm_xor_si128(high, over);
        return _mm_xor_si128(low, _mm_xor_si128(ShiftLeft128<s>(x), ShiftLeft128<1>(x)));
    }
};

// The same reduction tuned for latency: x^128 = x^s + x, s = t + 1, and the
// part of high * x^s beyond x^127, over = high >> (128 - s), folds once more.
// The 128-bit shifts' carries across the 64-bit halves are gathered into one
// byte shift, and the terms are formed side by side.
template <int MiddleDegree>
struct ClmulLatencyReduction {
    static __m128i Reduce(__m128i low, __m128i high) {
        constexpr int s = MiddleDegree + 1;
        const __m128i top = _mm_srli_si128(high, 8);  // high's upper half
        if constexpr (s == 64) {
            // over = the upper half: over * x^64 + over * x, and high * x^64
            // leaves its lower half in the upper half.
            const __m128i carries =
                _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(high, 63), high), top);
            return _mm_xor_si128(_mm_xor_si128(low, _mm_slli_si128(carries, 8)),
                                 _mm_xor_si128(_mm_slli_epi64(high, 1), _mm_slli_epi64(top, 1)));
        } else {
            const __m128i carries =
                _mm_xor_si128(_mm_srli_epi64(high, 64 - s), _mm_srli_epi64(high, 63));
            const __m128i over = _mm_srli_epi64(top, 128 - s - 64);
            const __m128i shifted =
                _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(high, s), _mm_slli_epi64(high, 1)),
                              _mm_slli_si128(carries, 8));
            return _mm_xor_si128(_mm_xor_si128(low, shifted),
                                 _mm_xor_si128(_mm_slli_epi64(over, s), _mm_slli_epi64(over, 1)));
        }
    }
};

// The variable-time representation: the arithmetic and the table step.
struct ClmulTableRep : ClmulArith {
    // The indices come from general registers, not from memory: the loads
    // of the entries are what limits a step.
    static Elem ApplyTable(const TMultiSquareTable& table, Elem a) {
        const auto* row = reinterpret_cast<const char*>(&table.Entry[0][0]);
        const std::uint64_t half[2] = {std::uint64_t(_mm_cvtsi128_si64(a)),
                                       std::uint64_t(_mm_extract_epi64(a, 1))};
        __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                          _mm_setzero_si128()};
        for (int p = 0; p < 16; ++p) {
            const char* entry =
                row + sizeof(table.Entry[0]) * p + vt::EntryOffset(half[p / 8], p % 8);
            acc[p & 3] =
                _mm_xor_si128(acc[p & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(entry)));
        }
        return _mm_xor_si128(_mm_xor_si128(acc[0], acc[1]), _mm_xor_si128(acc[2], acc[3]));
    }
};

// The constant-time representation: the arithmetic, byte-blend selects and
// the linear maps by masked rows; nothing indexed by data.
struct ClmulCtRep : ClmulArith {
    using Mask = __m128i;
    static Mask MaskOfBit(std::uint64_t bit) {
        return _mm_set1_epi64x(static_cast<long long>(ct::MaskOf(bit)));
    }
    static Elem Select(Mask m, Elem a, Elem b) { return _mm_blendv_epi8(b, a, m); }

    // Row i of each map enters where bit i of a, at the sign bit of both
    // 64-bit lanes, chooses the sum. Four sums a map, so that the blends
    // overlap.
    template <int N>
    static void MaskedRows(const TPoly128* const (&maps)[N], Elem a, Elem (&out)[N]) {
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
                        const __m128d row =
                            _mm_load_pd(reinterpret_cast<const double*>(&maps[n][i - r]));
                        sum[n][r] = _mm_blendv_pd(sum[n][r], _mm_xor_pd(sum[n][r], row), sign);
                    }
                    bits = _mm_add_epi64(bits, bits);
                }
            }
        }
        for (int n = 0; n < N; ++n)
            out[n] = _mm_castpd_si128(
                _mm_xor_pd(_mm_xor_pd(sum[n][0], sum[n][1]), _mm_xor_pd(sum[n][2], sum[n][3])));
    }
};

// The carry-less multiply fields: variable-time with table steps, and
// constant-time with the latency-tuned reduction.
template <int MiddleDegree>
using ClmulField = vt::TableField<ClmulTableRep, ClmulReduction, MiddleDegree>;
template <int MiddleDegree>
using ClmulCtField = ct::CtField<ClmulCtRep, ClmulLatencyReduction, MiddleDegree>;

}  // namespace
}  // namespace qel
