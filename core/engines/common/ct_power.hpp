// SPDX-License-Identifier: MIT
// The constant-time engines' fields and powers: the same instructions and the
// same addresses whatever the exponent and the element.
//
// A constant-time field (CtField) is assembled from an element
// representation R and a reduction D<t>, and reaches no table by an index
// that depends on data: besides field::ProductField's pieces R gives
//   Mask, Mask MaskOfBit(std::uint64_t bit)  all ones when bit 0 of bit is set;
//   Elem Select(Mask m, Elem a, Elem b)      m ? a : b, without a branch;
//   template <int N> void MaskedRows(const TPoly128* const (&maps)[N], Elem a,
//                                    Elem (&out)[N])
//                                 out[n] := the linear map maps[n] (row i the
//                                 image of x^i) of a, every row read.
// A field's power is PowerOf(g, k), g^k over all 128 bits of k (k = 0 gives
// 1), or PowerTimesOnes(g, k), g^k * (1 + x + ... + x^126) (OnePower and
// GroupPowers, block_steps.hpp, take either).
//
// In an unnamed namespace, as field.hpp.
#pragma once

#include <cstdint>

#include "engines/common/constant_time.hpp"
#include "engines/common/field.hpp"
#include "qel/block.hpp"

namespace qel {
namespace ct {
namespace {

// One of the sixteen products of subsets of four bases, by the four bits of
// digit j: a tree of selects over every entry, so that no address depends on
// the digit.
template <class F>
inline typename F::Elem PickEntry(const typename F::Elem (&t)[16], const std::uint32_t (&k)[4],
                                  int j) {
    using Elem = typename F::Elem;
    Elem level[8];
    const auto m0 = F::MaskOfBit(k[0] >> j);
    for (int i = 0; i < 8; ++i) level[i] = F::Select(m0, t[2 * i + 1], t[2 * i]);
    const auto m1 = F::MaskOfBit(k[1] >> j);
    for (int i = 0; i < 4; ++i) level[i] = F::Select(m1, level[2 * i + 1], level[2 * i]);
    const auto m2 = F::MaskOfBit(k[2] >> j);
    for (int i = 0; i < 2; ++i) level[i] = F::Select(m2, level[2 * i + 1], level[2 * i]);
    return F::Select(F::MaskOfBit(k[3] >> j), level[1], level[0]);
}

// h = g^k: k = k_0 + k_1 2^32 + k_2 2^64 + k_3 2^96 and G_q = g^(2^(32 q)), so
// g^k = prod_q G_q^(k_q). Bit j of the four k_q together pick one of the 16
// products of subsets of G_0 ... G_3, and h := h^2 * T[digit j]: 11 products
// for the table, then two chains side by side, digits 31 ... 16 and 15 ...
// 0, 15 squarings and products each: chain[0] = prod_q G_q^(k_q >> 16),
// chain[1] = prod_q G_q^(k_q mod 2^16). Every entry is read at every step.
template <class F>
[[gnu::always_inline]] inline void FourBasesChains(const typename F::Elem (&bases)[4],
                                                   TPoly128 exponent,
                                                   typename F::Elem (&chain)[2]) {
    using Elem = typename F::Elem;
    Elem t[16];
    t[0] = F::One();
    t[1] = bases[0];
    t[2] = bases[1];
    t[4] = bases[2];
    t[8] = bases[3];
    t[3] = F::Mul(t[1], t[2]);
    t[5] = F::Mul(t[1], t[4]);
    t[6] = F::Mul(t[2], t[4]);
    t[9] = F::Mul(t[1], t[8]);
    t[10] = F::Mul(t[2], t[8]);
    t[12] = F::Mul(t[4], t[8]);
    t[7] = F::Mul(t[3], t[4]);
    t[11] = F::Mul(t[3], t[8]);
    t[13] = F::Mul(t[5], t[8]);
    t[14] = F::Mul(t[6], t[8]);
    t[15] = F::Mul(t[3], t[12]);
    std::uint32_t k[4];
    for (int q = 0; q < 4; ++q) k[q] = std::uint32_t(exponent >> (32 * q));
    chain[0] = PickEntry<F>(t, k, 31);
    chain[1] = PickEntry<F>(t, k, 15);
    for (int j = 14; j >= 0; --j) {
        chain[0] = F::Mul(F::Sqr(chain[0]), PickEntry<F>(t, k, j + 16));
        chain[1] = F::Mul(F::Sqr(chain[1]), PickEntry<F>(t, k, j));
    }
    // The table holds secret-derived elements.
    SecureZero(t, sizeof t);
}

// g^k by FourBasesChains, which join combines (as high^(2^16) * low).
//
// A field may take the bases itself (FourBases(g, bases): G_0 ... G_3 in the
// field its products run in, for one that computes in another field), run
// the chains itself (Chains(bases, k, chain), as FourBasesChains does), and
// join the chains itself (JoinTimesOnes(high, low): high^(2^16) * low *
// (1 + x + ... + x^126), back in its own field, the factor riding on the
// last map); otherwise the bases are g and Pow2To<32, 64, 96> and the join
// one more map and a product.
template <class F, class Join>
inline typename F::Elem FourBasesPower(const typename F::Elem& g, TPoly128 exponent, Join join) {
    using Elem = typename F::Elem;
    Elem bases[4];
    if constexpr (requires { F::FourBases(g, bases); }) {
        F::FourBases(g, bases);
    } else {
        bases[0] = g;
        Elem more[3];
        F::template Pow2To<32, 64, 96>(g, more);
        for (int q = 1; q < 4; ++q) bases[q] = more[q - 1];
    }
    Elem chain[2];
    if constexpr (requires { F::Chains(bases, exponent, chain); }) {
        F::Chains(bases, exponent, chain);
    } else {
        FourBasesChains<F>(bases, exponent, chain);
    }
    return join(chain[0], chain[1]);
}

template <class F>
inline typename F::Elem PowerByFourBases(const typename F::Elem& g, TPoly128 exponent) {
    using Elem = typename F::Elem;
    return FourBasesPower<F>(g, exponent, [](const Elem& high, const Elem& low) {
        Elem lifted[1];
        F::template Pow2To<16>(high, lifted);
        return F::Mul(lifted[0], low);
    });
}

// g^k * (1 + x + ... + x^126), for a field that joins the chains itself.
template <class F>
inline typename F::Elem PowerTimesOnesByFourBases(const typename F::Elem& g, TPoly128 exponent) {
    return FourBasesPower<F>(g, exponent,
                             [](const typename F::Elem& high, const typename F::Elem& low) {
                                 return F::JoinTimesOnes(high, low);
                             });
}

// The linear maps by masked rows: row i of each map enters when bit i of a
// is set, one mask for all of them. Generic over a representation's masks
// and selects; a representation may do better.
template <class R, int N>
inline void MaskedRowsBySelect(const TPoly128* const (&maps)[N], TPoly128 a,
                               typename R::Elem (&out)[N]) {
    for (typename R::Elem& o : out) o = R::Load(0);
    for (int i = 0; i < 128; ++i) {
        const auto m = R::MaskOfBit(std::uint64_t(a >> i));
        for (int n = 0; n < N; ++n)
            out[n] = R::Select(m, R::Add(out[n], R::Load(maps[n][i])), out[n]);
    }
}

// The constant-time field of representation R and reduction D<t>, its maps
// by masked rows and its power by four bases.
template <ConstantTimeRepresentation R, template <int> class D, int MiddleDegree>
struct CtField : field::ProductField<R, D, MiddleDegree> {
    using Elem = typename R::Elem;
    using Mask = typename R::Mask;

    static Mask MaskOfBit(std::uint64_t bit) { return R::MaskOfBit(bit); }
    static Elem Select(Mask m, Elem a, Elem b) { return R::Select(m, a, b); }
    template <int... Bits>
    static void Pow2To(Elem a, Elem (&out)[sizeof...(Bits)]) {
        const TPoly128* const maps[] = {field::RowsOf<MiddleDegree, Bits>()...};
        R::MaskedRows(maps, a, out);
    }
    static Elem PowerOf(Elem g, TPoly128 exponent) {
        return PowerByFourBases<CtField>(g, exponent);
    }
};

// N elements of the field F through one schedule, lane by lane: the powers
// of N blocks under one key take the same steps, so that N independent
// chains keep the multiplier busy where one would wait on its latency; a
// group field (field::LaneArray).
template <class F, int N>
struct LockstepField : field::LaneArray<F, N> {
    using Elem = typename field::LaneArray<F, N>::Elem;
    using Mask = typename F::Mask;

    static Mask MaskOfBit(std::uint64_t bit) { return F::MaskOfBit(bit); }
    static Elem Select(Mask m, const Elem& a, const Elem& b) {
        Elem r;
        for (int i = 0; i < N; ++i) r.Lane[i] = F::Select(m, a.Lane[i], b.Lane[i]);
        return r;
    }
    template <int... Bits>
    static void Pow2To(const Elem& a, Elem (&out)[sizeof...(Bits)]) {
        constexpr int M = sizeof...(Bits);
        for (int i = 0; i < N; ++i) {
            typename F::Elem lane[M];
            F::template Pow2To<Bits...>(a.Lane[i], lane);
            for (int m = 0; m < M; ++m) out[m].Lane[i] = lane[m];
        }
    }
    static Elem PowerOf(const Elem& g, TPoly128 exponent) {
        return PowerByFourBases<LockstepField>(g, exponent);
    }
};

}  // namespace
}  // namespace ct
}  // namespace qel
