// SPDX-License-Identifier: MIT
// The 512-bit field and powers behind plain functions, so that the test that
// calls them is compiled without AVX-512 and calls them only where it runs.
#include "window_power_probe.hpp"

#include "engines/x86/zmm_power.hpp"

namespace qel_test::zmm_probe {

namespace {

qel::TUInt128 Lane0Of(__m512i r) { return qel::zmm::ToPoly(_mm512_castsi512_si128(r)); }

}  // namespace

qel::TUInt128 Mul(qel::TUInt128 a, qel::TUInt128 b, int t) {
    using namespace qel::zmm;
    return t == 63 ? Lane0Of(Field<63>::Mul(Broadcast(a), Broadcast(b)))
                   : Lane0Of(Field<30>::Mul(Broadcast(a), Broadcast(b)));
}

qel::TUInt128 Sqr(qel::TUInt128 a, int t) {
    using namespace qel::zmm;
    return t == 63 ? Lane0Of(Field<63>::Sqr(Broadcast(a))) : Lane0Of(Field<30>::Sqr(Broadcast(a)));
}

qel::TUInt128 PowerTimesOnes(qel::TUInt128 g, qel::TUInt128 k, int t) {
    return t == 63 ? qel::zmm::PowerTimesOnes<63>(g, k) : qel::zmm::PowerTimesOnes<30>(g, k);
}

void GroupPowerTimesOnes(const qel::TUInt128 (&g)[8], int lanes, qel::TUInt128 k, int t,
                         qel::TUInt128 (&out)[8]) {
    using qel::TUInt128;
    if (lanes == 8) {
        if (t == 63)
            qel::zmm::GroupPowerTimesOnes<63, 2>(g, k, out);
        else
            qel::zmm::GroupPowerTimesOnes<30, 2>(g, k, out);
        return;
    }
    const TUInt128 four[4] = {g[0], g[1], g[2], g[3]};
    TUInt128 result[4];
    if (t == 63)
        qel::zmm::GroupPowerTimesOnes<63, 1>(four, k, result);
    else
        qel::zmm::GroupPowerTimesOnes<30, 1>(four, k, result);
    for (int e = 0; e < 4; ++e) out[e] = result[e];
}

}  // namespace qel_test::zmm_probe
