// SPDX-License-Identifier: MIT
// Independent polynomial arithmetic in GF(2)[x]/(x^127 + x^t + 1), on native
// 128-bit numbers (bit j = coefficient of x^j), and the map Phi of the DLM
// registers taken from the square-factor routines.
#pragma once

#include "test_support.hpp"

namespace qel_test {

inline u128 TimesX(u128 a, int middle_degree) {
    a <<= 1;
    if ((a >> 127) & 1) a = (a & kM) ^ 1 ^ (kOne << middle_degree);
    return a;
}

inline u128 PolyMulMod(u128 a, u128 b, int middle_degree) {
    u128 r = 0;
    for (int bit = 126; bit >= 0; --bit) {
        r = TimesX(r, middle_degree);
        if ((b >> bit) & 1) r ^= a;
    }
    return r;
}

inline u128 PolyPow(u128 base, u128 exponent, int middle_degree) {
    u128 r = 1;
    for (int bit = 127; bit >= 0; --bit) {
        r = PolyMulMod(r, r, middle_degree);
        if ((exponent >> bit) & 1) r = PolyMulMod(r, base, middle_degree);
    }
    return r;
}

// The middle degree t of the variant a direction flag selects.
inline int MiddleDegreeOf(int direction) { return direction != 0 ? 63 : 30; }

// Phi(v) for a 127-bit register value v, through the variant's square factor.
inline u128 Phi(u128 value, int middle_degree) {
    qel::DlmAcc = B(value << 1);
    if (middle_degree == 63)
        qel::SquareFactor63();
    else
        qel::SquareFactor30();
    return N(qel::DlmSquareFactor) >> 1;
}

}  // namespace qel_test
