// SPDX-License-Identifier: MIT
// The variable-time engines' fields and powers: table steps indexed by the
// element's bytes, and powers that index by the exponent's digits. They give
// DlmPower's out value bit for bit,
//   out = PhiInverse(Phi(message)^key), key read as all 128 bits.
//
// A variable-time field (TableField) gives the field interface (field.hpp)
// with Pow2To<Bits> by table (Bits = 4, 32 or 64), its power method
// (PowerOf: PowerByBuckets or PowerLeftToRight), the out value's power from
// it (PowerTimesOnes: PowerTimesOnesByHalf) and that method's squaring work
// alone (PowerSquarings).
//
// In an unnamed namespace, as field.hpp.
#pragma once

#include <cstdint>

#include "engines/common/field.hpp"
#include "qel/block.hpp"

namespace qel {
namespace vt {
namespace {

// The byte offset, within its row, of the entry that byte k (0 ... 7) of a
// 64-bit half selects: one shift and one mask.
inline std::uint64_t EntryOffset(std::uint64_t half, int k) {
    return (k == 0 ? half << 4 : half >> (8 * k - 4)) & 0xFF0;
}

// A field whose linear maps are table steps: R adds ApplyTable(table, a) to
// what field::ProductField asks of it.
template <FieldRepresentation R, template <int> class D, int MiddleDegree>
struct TableField : field::ProductField<R, D, MiddleDegree> {
    using Elem = typename R::Elem;
    template <int Bits>
    static Elem Pow2To(Elem a) {
        return R::ApplyTable(field::TableOf<MiddleDegree, Bits>(), a);
    }
};

// The exponent's square-and-multiply path, reorganised: h = g^E by fixed
// 4-bit windows, right to left, in four independent chains (windows 8q to
// 8q + 7 from g^(2^(32q))), each window's power multiplied into the bucket of
// its digit; the buckets are combined at the end as B1^1 * ... * B15^15.
// Bucket 0 takes the zero digits. The four chains hide the latency of the
// table steps.
template <class F>
inline void ChainStarts(typename F::Elem g, typename F::Elem (&chain)[4]) {
    chain[0] = g;
    chain[1] = F::template Pow2To<32>(g);
    chain[2] = F::template Pow2To<64>(g);
    chain[3] = F::template Pow2To<64>(chain[1]);
}

// B1^1 * B2^2 * ... * B15^15 in 25 products and 6 squarings, eight deep: with
// P_i the product of the buckets whose digit has bit i, it is
// (P1 * P2^2) * (P4^4 * P8^8).
template <class Elem, class MulFn, class SqrFn>
inline Elem CombineBuckets(const Elem (&bucket)[16], MulFn mul, SqrFn sqr) {
    Elem c[8];
    for (int r = 1; r < 8; ++r) c[r] = mul(bucket[r], bucket[r + 8]);
    const Elem p8 = mul(mul(mul(bucket[8], bucket[9]), mul(bucket[10], bucket[11])),
                        mul(mul(bucket[12], bucket[13]), mul(bucket[14], bucket[15])));
    const Elem c67 = mul(c[6], c[7]);
    const Elem p1 = mul(mul(c[1], c[3]), mul(c[5], c[7]));
    const Elem p2 = mul(mul(c[2], c[3]), c67);
    const Elem p4 = mul(mul(c[4], c[5]), c67);
    const Elem p4_4 = sqr(sqr(p4));
    const Elem p8_8 = sqr(sqr(sqr(p8)));
    return mul(mul(p1, sqr(p2)), mul(p4_4, p8_8));
}

template <class F>
inline typename F::Elem PowerByBuckets(typename F::Elem g, TPoly128 exponent) {
    using Elem = typename F::Elem;
    Elem bucket[16];
    for (Elem& b : bucket) b = F::One();
    std::uint32_t digits[4];
    for (int q = 0; q < 4; ++q) digits[q] = std::uint32_t(exponent >> (32 * q));
    Elem chain[4];
    ChainStarts<F>(g, chain);
    for (int j = 0; j < 8; ++j) {
        for (int q = 0; q < 4; ++q) {
            const unsigned d = (digits[q] >> (4 * j)) & 15;
            bucket[d] = F::Mul(bucket[d], chain[q]);
        }
        if (j != 7)
            for (Elem& c : chain) c = F::template Pow2To<4>(c);
    }
    const Elem h = CombineBuckets(
        bucket, [](Elem a, Elem b) { return F::Mul(a, b); }, [](Elem a) { return F::Sqr(a); });
    SecureZero(bucket, sizeof bucket);
    return h;
}

// h = g^E by fixed 4-bit windows, left to right, from a table of g^0 ...
// g^15: 38 multiplications against the buckets' 57, all on one chain. The
// better choice where multiplications are dear and latency is not hidden
// anyway.
template <class F>
inline typename F::Elem PowerLeftToRight(typename F::Elem g, TPoly128 exponent) {
    using Elem = typename F::Elem;
    Elem small[16];
    small[0] = F::One();
    small[1] = g;
    for (int i = 2; i < 16; i += 2) {
        small[i] = F::Sqr(small[i / 2]);
        small[i + 1] = F::Mul(small[i], g);
    }
    Elem h = small[unsigned(exponent >> 124) & 15];
    for (int j = 30; j >= 0; --j)
        h = F::Mul(F::template Pow2To<4>(h), small[unsigned(exponent >> (4 * j)) & 15]);
    SecureZero(small, sizeof small);
    return h;
}

// N powers under one exponent, all 128 bits of it, by left-to-right 4-bit
// windows in lockstep: one digit picks every lane's entry of its table of
// g^0 ... g^15, and the N chains of table steps hide each other's latency.
template <class F, int N>
struct WindowLanes : field::LaneArray<F, N> {
    using Elem = typename field::LaneArray<F, N>::Elem;

    template <int Bits>
    static Elem Pow2To(const Elem& a) {
        Elem r;
        for (int i = 0; i < N; ++i) r.Lane[i] = F::template Pow2To<Bits>(a.Lane[i]);
        return r;
    }
    static Elem PowerOf(const Elem& g, TPoly128 exponent) {
        return PowerLeftToRight<WindowLanes>(g, exponent);
    }
};

// The squaring work of PowerByBuckets alone, run as it runs it, then two
// more squarings on the last chain to reach x^(2^126). Returns the XOR of the
// four chain ends, x^(2^28) + x^(2^60) + x^(2^92) + x^(2^126), so that no
// chain can be dropped.
template <class F>
inline typename F::Elem BucketPowerSquarings(typename F::Elem a) {
    typename F::Elem chain[4];
    ChainStarts<F>(a, chain);
    for (int j = 0; j < 7; ++j)
        for (auto& c : chain) c = F::template Pow2To<4>(c);
    return F::Add(F::Add(chain[0], chain[1]), F::Add(chain[2], F::Sqr(F::Sqr(chain[3]))));
}

// The squaring work of PowerLeftToRight alone: x -> x^(2^124) by 31 x^16
// steps in series, then two squarings.
template <class F>
inline typename F::Elem LeftToRightPowerSquarings(typename F::Elem a) {
    for (int j = 0; j < 31; ++j) a = F::template Pow2To<4>(a);
    return F::Sqr(F::Sqr(a));
}

// g^k * (1 + x + ... + x^126) by the field's power of half the key:
// k = 2 * E + bit 0, g^E by PowerOf, then one squaring. (h^2 * last) * ones
// as h^2 * (last * ones): the second factor is ready long before h, which
// saves a product on the critical path.
template <class F>
inline typename F::Elem PowerTimesOnesByHalf(typename F::Elem g, TPoly128 exponent) {
    using Elem = typename F::Elem;
    const Elem h = F::PowerOf(g, exponent >> 1);
    const Elem ones = F::Load(kLow127);  // 1 + x + ... + x^126
    const Elem last_ones = (exponent & 1) != 0 ? F::Mul(g, ones) : ones;
    return F::Mul(F::Sqr(h), last_ones);
}

}  // namespace
}  // namespace vt
}  // namespace qel
