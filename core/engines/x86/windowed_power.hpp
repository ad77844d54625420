// SPDX-License-Identifier: MIT
// g^k for one element by right-to-left 2-bit windows, generic over a register
// of four 128-bit lanes. The exponent is cut into four parts of 32 bits and
// each part into four bytes, one a lane: lane m starts from s = g^(2^(8 m)),
// and every part shares those starts, part p's byte m reading lane m. Window
// j of every byte chooses, by masks, one of 1, s, s^2, s^3 for each part's
// accumulator; then s := s^4. Part p's product P_p gives g^k = prod_p
// P_p^(2^(32 p)), x -> x^(2^n) being linear and multiplicative, so that the
// parts cost two rounds of linear maps at the end, where the factor
// 1 + x + ... + x^126 that the out value needs rides on one of them. 7
// serial squarings and 22 products of four lanes, the same for every key.
//
// A lane type L (WindowLaneType, concepts.hpp) gives, lane by lane on L::Reg:
//   Reg Mul(Reg, Reg), Reg Sqr(Reg)    results of degree <= 127, any 128-bit
//                                      operands;
//   Reg One();
//   Reg Starts(TUInt128 g)             lane m: g^(2^(8 m));
//   Digits DigitsOf(TUInt128 k);
//   Reg Pick(const Digits&, int part, int j, Reg c0, Reg c1, Reg c2, Reg c3)
//                                      lane m: c_d, d the 2-bit digit j of
//                                      byte 4 part + m of k;
//   Reg Pairs01(Reg a, Reg b), Pairs23(Reg a, Reg b)
//                                      lanes a0 a1 b0 b1 and a2 a3 b2 b3;
//   Reg SwapPairs(Reg)                 lanes 1 0 3 2;
//   TUInt128 Finish(Reg ab, Reg cd)    (1 + ... + x^126) A B^(2^32) C^(2^64)
//                                      D^(2^96), A the product of lanes 0
//                                      and 1 of ab, B of its lanes 2 and 3,
//                                      C and D the same of cd.
//
// In an unnamed namespace: its users are compiled with different
// instruction-set flags.
#pragma once

#include "block_uint128.hpp"
#include "engines/common/block_steps.hpp"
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
    Reg acc[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const Reg s2 = L::Sqr(s);
        const Reg s3 = L::Mul(s, s2);
        // The upper parts first: the finish needs their products first.
        for (int part = 3; part >= 0; --part) {
            const Reg pick = L::Pick(digits, part, j, one, s, s2, s3);
            acc[part] = j == 0 ? pick : L::Mul(acc[part], pick);
        }
        if (j < 3) s = L::Sqr(s2);
    }
    // Lanes: C0 C2, C1 C3, D0 D2, D1 D3 and the same of A, B.
    const Reg cd = L::Mul(L::Pairs01(acc[2], acc[3]), L::Pairs23(acc[2], acc[3]));
    const Reg ab = L::Mul(L::Pairs01(acc[0], acc[1]), L::Pairs23(acc[0], acc[1]));
    return L::Finish(ab, cd);
}

// The windows on the lane type L<t>, for steps::ElementPower.
template <template <int> class L>
requires WindowLaneType<L<63>> && WindowLaneType<L<30>>
struct WindowSchedule {
    template <int MiddleDegree>
    static TUInt128 PowerTimesOnes(TUInt128 g, TUInt128 exponent) {
        return windowed::PowerTimesOnes<L<MiddleDegree>>(g, exponent);
    }
};

// One block's power by the windows on the lane type L<t> (a power type of
// block_steps.hpp).
template <template <int> class L>
using WindowPower = steps::ElementPower<WindowSchedule<L>>;

}  // namespace
}  // namespace windowed
}  // namespace qel
