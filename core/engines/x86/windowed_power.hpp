// SPDX-License-Identifier: MIT
// g^k for one element by right-to-left 2-bit windows, generic over a register
// of four 128-bit lanes. Lane m starts from s = g^(2^(16 m)); the two 64-bit
// halves of k share those starts, the lower half's word m and the upper
// half's word 4 + m reading lane m. Window j of every word chooses, by masks,
// one of 1, s, s^2, s^3 for each half's accumulator; then s := s^4. The upper
// half's product P gives g^k = Q * P^(2^64), x -> x^(2^64) being linear and
// multiplicative, so that it costs one linear map at the end, where the
// factor 1 + x + ... + x^126 that the out value needs rides on it. 15
// squarings and 22 products of four lanes, the same for every key.
//
// A lane type L (WindowLaneType, concepts.hpp) gives, lane by lane on L::Reg:
//   Reg Mul(Reg, Reg), Reg Sqr(Reg)    results of degree <= 127, any 128-bit
//                                      operands;
//   Reg One();
//   Reg Starts(TUInt128 g)             lane m: g^(2^(16 m));
//   Digits DigitsOf(TUInt128 k);
//   Reg Pick(const Digits&, int half, int j, Reg c0, Reg c1, Reg c2, Reg c3)
//                                      lane m: c_d, d the 2-bit digit j of
//                                      word 4 half + m;
//   Reg Pairs01(Reg a, Reg b), Pairs23(Reg a, Reg b)
//                                      lanes a0 a1 b0 b1 and a2 a3 b2 b3;
//   Reg SwapPairs(Reg)                 lanes 1 0 3 2;
//   TUInt128 Finish(Reg q)             lane 0 times (1 + ... + x^126) times
//                                      lane 2 raised to 2^64.
//
// In an unnamed namespace: its users are compiled with different
// instruction-set flags.
#pragma once

#include "block_uint128.hpp"
#include "engines/common/concepts.hpp"
#include "engines/common/field.hpp"

namespace qel {
namespace windowed {
namespace {

// g^k * (1 + x + ... + x^126), degree <= 127.
template <WindowLaneType L>
inline TUInt128 PowerTimesOnes(TUInt128 g, TUInt128 exponent) {
    using Reg = typename L::Reg;
    Reg s = L::Starts(g);
    const typename L::Digits digits = L::DigitsOf(exponent);
    const Reg one = L::One();
    Reg acc[2];
    for (int j = 0; j < 8; ++j) {
        const Reg s2 = L::Sqr(s);
        const Reg s3 = L::Mul(s, s2);
        for (int half = 0; half < 2; ++half) {
            const Reg pick = L::Pick(digits, half, j, one, s, s2, s3);
            acc[half] = j == 0 ? pick : L::Mul(acc[half], pick);
        }
        if (j < 7) s = L::Sqr(s2);
    }
    // Lanes: Q0 Q2, Q1 Q3, P0 P2, P1 P3; then Q, Q, P, P.
    const Reg p = L::Mul(L::Pairs01(acc[0], acc[1]), L::Pairs23(acc[0], acc[1]));
    return L::Finish(L::Mul(p, L::SwapPairs(p)));
}

// One block's power by the windows on the lane type L<t> (a power type of
// block_steps.hpp).
template <template <int> class L>
requires WindowLaneType<L<63>> && WindowLaneType<L<30>>
struct WindowPower {
    static constexpr int kLanes = 1;
    template <int MiddleDegree>
    static void Powers(const TUInt128 (&value)[1], TUInt128 exponent, TUInt128 (&out)[1]) {
        const TUInt128 e_ones =
            PowerTimesOnes<L<MiddleDegree>>(field::Phi<MiddleDegree>(value[0]), exponent);
        out[0] = field::RotateRight127<MiddleDegree>(field::FullReduce<MiddleDegree>(e_ones));
    }
};

}  // namespace
}  // namespace windowed
}  // namespace qel
