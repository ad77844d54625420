// SPDX-License-Identifier: MIT
// The power of the clmul-avx512-ct engine, generic over its register of four
// 128-bit lanes: eight right-to-left ladders side by side, one per 16-bit
// word of the exponent. Lane m of register r starts from s = g^(2^(16 n)),
// n = 4 r + m, and at bit j multiplies into its accumulator s or 1 as bit j
// of word n says (a mask blend: every product is done, two accumulators a
// lane), then squares s. The engine instantiates it with 512-bit registers;
// the memcheck probe with four 128-bit registers, which valgrind runs.
//
// A lane type L gives, lane by lane on L::Reg, and L::Base, the field of
// single elements (__m128i) with Load, One and Mul:
//   Reg Mul4(Reg, Reg), Reg Sqr4(Reg);
//   void Starts(__m128i g, Reg (&s)[2])  lane m of s[r]: g^(2^(16 (4 r + m)));
//   void Words(__m128i k, Reg (&w)[2])   lane m of w[r]: word 4 r + m of k;
//   Reg Pick(Reg w, int j, Reg a, Reg b) bit j of w's lane ? b's lane : a's;
//   Reg Broadcast(__m128i), Reg WithLane0(Reg, __m128i);
//   Reg SwapHalves(Reg)                  lanes 2, 3, 0, 1;
//   __m128i Lane0(Reg), __m128i Lane1(Reg).
//
// In an unnamed namespace, as field.hpp: its users have other
// instruction-set flags.
#pragma once

#include <immintrin.h>

#include "engines/common/constant_time.hpp"
#include "engines/common/field.hpp"

namespace qel {
namespace ct {
namespace {

// g^k * (1 + x + ... + x^126): the factor rides on lane 0's first pick, ones
// or g * ones, so that it costs no product at the end.
template <class L>
inline __m128i LadderPowerTimesOnes(__m128i g, TPoly128 exponent) {
    using Reg = typename L::Reg;
    using Base = typename L::Base;
    Reg s[2];
    L::Starts(g, s);
    Reg words[2];
    L::Words(Base::Load(exponent), words);
    const Reg one = L::Broadcast(Base::One());
    const __m128i ones = Base::Load(kLow127);
    const Reg first_one = L::WithLane0(one, ones);
    const Reg first_s = L::WithLane0(s[0], Base::Mul(g, ones));
    Reg acc[2][2];
    for (int j = 0; j < 16; ++j) {
        for (int r = 0; r < 2; ++r) {
            const bool first = j == 0 && r == 0;
            const Reg pick = L::Pick(words[r], j, first ? first_one : one, first ? first_s : s[r]);
            acc[r][j & 1] = j < 2 ? pick : L::Mul4(acc[r][j & 1], pick);
            if (j < 15) s[r] = L::Sqr4(s[r]);
        }
    }
    // Lane m of p: ladder m times ladder m + 4; then lanes 0 and 2, 1 and 3,
    // and the last two.
    const Reg p = L::Mul4(L::Mul4(acc[0][0], acc[0][1]), L::Mul4(acc[1][0], acc[1][1]));
    const Reg q = L::Mul4(p, L::SwapHalves(p));
    return Base::Mul(L::Lane0(q), L::Lane1(q));
}

}  // namespace
}  // namespace ct
}  // namespace qel
