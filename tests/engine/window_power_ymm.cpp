// SPDX-License-Identifier: MIT
// The 256-bit field and power behind plain functions (window_power_zmm.cpp
// says why), compiled with the 256-bit engine's flags.
#include "window_power_probe.hpp"

#include "engines/x86/ymm_field.hpp"
#include "engines/x86/ymm_power.hpp"

namespace qel_test::ymm_probe {

namespace {

qel::TUInt128 Lane0Of(__m256i r) { return qel::Store128(_mm256_castsi256_si128(r)); }
__m256i Both(qel::TUInt128 v) { return qel::ymm::Broadcast(qel::Load128(v)); }

}  // namespace

qel::TUInt128 Mul(qel::TUInt128 a, qel::TUInt128 b, int t) {
    using namespace qel::ymm;
    return t == 63 ? Lane0Of(Field<63>::Mul(Both(a), Both(b)))
                   : Lane0Of(Field<30>::Mul(Both(a), Both(b)));
}

qel::TUInt128 Sqr(qel::TUInt128 a, int t) {
    using namespace qel::ymm;
    return t == 63 ? Lane0Of(Field<63>::Sqr(Both(a))) : Lane0Of(Field<30>::Sqr(Both(a)));
}

qel::TUInt128 PowerTimesOnes(qel::TUInt128 g, qel::TUInt128 k, int t) {
    using qel::ymm::PowerTimesOnes;
    return t == 63 ? PowerTimesOnes<63>(g, k) : PowerTimesOnes<30>(g, k);
}

}  // namespace qel_test::ymm_probe
