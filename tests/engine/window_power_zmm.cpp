// SPDX-License-Identifier: MIT
// The 512-bit field and powers behind plain functions, so that the test that
// calls them is compiled without AVX-512 and calls them only where it runs.
#include "window_power_probe.hpp"

#include "engines/x86/windowed_power.hpp"
#include "engines/x86/zmm_field.hpp"

namespace qel_test::zmm_probe {

namespace {

// The inputs are broadcast to every 128-bit lane, so lane 0 holds the whole answer.
qel::TUInt128 Lane0Of(__m512i r) { return qel::Store128(_mm512_castsi512_si128(r)); }

}  // namespace

qel::TUInt128 Mul(qel::TUInt128 a, qel::TUInt128 b, int t) {
    using namespace qel::zmm;
    // Any t other than 63 selects the x^30 field.
    return t == 63 ? Lane0Of(Field<63>::Mul(Broadcast(a), Broadcast(b)))
                   : Lane0Of(Field<30>::Mul(Broadcast(a), Broadcast(b)));
}

qel::TUInt128 Sqr(qel::TUInt128 a, int t) {
    using namespace qel::zmm;
    return t == 63 ? Lane0Of(Field<63>::Sqr(Broadcast(a))) : Lane0Of(Field<30>::Sqr(Broadcast(a)));
}

void GroupMul(const qel::TUInt128 (&a)[4], const qel::TUInt128 (&b)[4], qel::TUInt128 (&out)[4]) {
    using qel::zmm::GroupField;
    qel::zmm::TGroup<1> x, y;
    for (int u = 0; u < 4; ++u) {
        // The mask 0xF << (4 * u) selects the four 32-bit elements of 128-bit lane u; for u = 2 it
        // is 0x0F00. After the loop, all 16 elements of x and y have been written.
        x.Half[0] =
            _mm512_mask_broadcast_i32x4(x.Half[0], __mmask16(0xF << (4 * u)), qel::Load128(a[u]));
        y.Half[0] =
            _mm512_mask_broadcast_i32x4(y.Half[0], __mmask16(0xF << (4 * u)), qel::Load128(b[u]));
    }
    const __m512i p = qel::zmm::GroupMul63(x.Half[0], y.Half[0]);
    // _mm512_store_si512 needs a 64-byte-aligned address.
    alignas(64) qel::TUInt128 lanes[4];
    _mm512_store_si512(lanes, p);
    for (int u = 0; u < 4; ++u) out[u] = lanes[u];
}

qel::TUInt128 PowerTimesOnes(qel::TUInt128 g, qel::TUInt128 k, int t) {
    using qel::windowed::PowerTimesOnes;
    return t == 63 ? PowerTimesOnes<qel::zmm::Lanes<63>>(g, k)
                   : PowerTimesOnes<qel::zmm::Lanes<30>>(g, k);
}

namespace {

// R is GroupField's second argument. The lambda takes a field value only for its type, and the
// lane count comes from G::kLanes.
template <int R>
void GroupOf(const qel::TUInt128 (&g)[8], qel::TUInt128 k, int t, qel::TUInt128 (&out)[8]) {
    using qel::TUInt128;
    const auto run = [&](auto field) {
        using G = decltype(field);
        TUInt128 in[G::kLanes], result[G::kLanes];
        for (int e = 0; e < G::kLanes; ++e) in[e] = g[e];
        G::StoreLanes(G::PowerTimesOnes(G::LoadLanes(in), k), result);
        for (int e = 0; e < G::kLanes; ++e) out[e] = result[e];
    };
    if (t == 63)
        run(qel::zmm::GroupField<63, R>{});
    else
        run(qel::zmm::GroupField<30, R>{});
}

}  // namespace

void GroupPowerTimesOnes(const qel::TUInt128 (&g)[8], int lanes, qel::TUInt128 k, int t,
                         qel::TUInt128 (&out)[8]) {
    // A lanes value of 8 selects R = 2; any other value selects R = 1.
    if (lanes == 8)
        GroupOf<2>(g, k, t, out);
    else
        GroupOf<1>(g, k, t, out);
}

}  // namespace qel_test::zmm_probe
