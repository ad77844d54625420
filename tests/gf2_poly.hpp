// Independent polynomial arithmetic in GF(2)[x]/(x^127 + x^t + 1), on native
// 128-bit numbers (bit j = coefficient of x^j), and the map Phi of the DLM
// registers taken from the square-factor routines.
#pragma once

#include "test_support.hpp"

namespace qel_test {

inline u128 TimesX(u128 a, int tap) {
    a <<= 1;
    if ((a >> 127) & 1) a = (a & kM) ^ 1 ^ (kOne << tap);
    return a;
}

inline u128 PolyMulMod(u128 a, u128 b, int tap) {
    u128 r = 0;
    for (int bit = 126; bit >= 0; --bit) {
        r = TimesX(r, tap);
        if ((b >> bit) & 1) r ^= a;
    }
    return r;
}

inline u128 PolyPow(u128 base, u128 exponent, int tap) {
    u128 r = 1;
    for (int bit = 127; bit >= 0; --bit) {
        r = PolyMulMod(r, r, tap);
        if ((exponent >> bit) & 1) r = PolyMulMod(r, base, tap);
    }
    return r;
}

// The tap of the variant a direction flag selects.
inline int TapOf(int direction) { return direction != 0 ? 63 : 30; }

// Phi(v) for a 127-bit register value v, through the variant's square factor.
inline u128 Phi(u128 value, int tap) {
    qel::DlmAcc = B(value << 1);
    if (tap == 63) qel::SquareFactor63(); else qel::SquareFactor30();
    return N(qel::DlmSquareFactor) >> 1;
}

}  // namespace qel_test
