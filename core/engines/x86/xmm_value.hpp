// SPDX-License-Identifier: MIT
// A 128-bit polynomial in a 128-bit register and back, lane 0 the
// coefficients of x^0 ... x^63. Included only by files compiled with SSE4.1.
//
// In an unnamed namespace: its users are compiled with different
// instruction-set flags.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "block_uint128.hpp"

namespace qel {
namespace {

inline __m128i Load128(TUInt128 v) {
    return _mm_set_epi64x(static_cast<long long>(std::uint64_t(v >> 64)),
                          static_cast<long long>(std::uint64_t(v)));
}

inline TUInt128 Store128(__m128i v) {
    const auto lo = std::uint64_t(_mm_cvtsi128_si64(v));
    const auto hi = std::uint64_t(_mm_extract_epi64(v, 1));
    return (TUInt128(hi) << 64) | lo;
}

}  // namespace
}  // namespace qel
