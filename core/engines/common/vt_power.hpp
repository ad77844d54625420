// SPDX-License-Identifier: MIT
// The fast DLM exponentiation, shared by the portable and the carry-less
// multiply engines. It works on the factor form as polynomials over GF(2)
// modulo f = x^127 + x^t + 1 (t = 63 or 30) and gives DlmPower's out value
// bit for bit, and its module state but for the two factor registers, which
// it zeroes:
//   out = PhiInverse(Phi(message)^key), key read as all 128 bits,
//   PhiInverse(g) = (g * (1 + x + ... + x^126) mod f) rotated right by t
//   over 127 bits.
// MiddleDegree (kMiddleDegree, middle_degree) is that t throughout.
// Field elements may be kept unreduced in 128 bits (degree <= 127) between
// operations; only stored results are reduced below x^127.
//
// A field F gives the element operations (Load, Store, One, Add, Mul, Sqr,
// Apply of a table), its power method (PowerOf: PowerByBuckets or
// PowerLeftToRight) and that method's squaring work alone (Floor).
//
// Everything below is in an unnamed namespace on purpose: the carry-less
// engine's files are compiled with extra instruction-set flags, and their
// copies of these helpers must never be merged with the portable file's.
#pragma once

#include <cstdint>
#include <cstring>

#include "dlm_field.hpp"
#include "engines/engine_procs.hpp"
#include "qel/block.hpp"

namespace qel {

// The linear map x -> x^(2^k) on 128-bit polynomials, indexed by bytes:
// Entry[p][n] is the image of n * x^(8p). 64 KiB.
struct alignas(64) TMultiSquareTable {
    TPoly128 Entry[16][256];
};

struct TFieldTables {
    TMultiSquareTable Pow16;     // k = 4
    TMultiSquareTable Pow2To32;  // k = 32
    TMultiSquareTable Pow2To64;  // k = 64
};

// Built on first use (thread-safe), never changed afterwards.
const TFieldTables& FieldTables(int middle_degree);

// The square-factor map on 127-bit register values, and its closed-form
// inverse (both on polynomials, bit j = coefficient of x^j).
TPoly128 SquareFactorPoly(TPoly128 value, int middle_degree);
TPoly128 PhiInverse(TPoly128 poly, int middle_degree);

namespace fast {
namespace {

constexpr TPoly128 kPolyOne = 1;
constexpr TPoly128 kLow127 = (kPolyOne << 127) - 1;

// The byte offset, within its row, of the entry that byte k (0 ... 7) of a
// 64-bit half selects: one shift and one mask.
inline std::uint64_t EntryOffset(std::uint64_t half, int k) {
    return (k == 0 ? half << 4 : half >> (8 * k - 4)) & 0xFF0;
}

inline TPoly128 FromBlock(const TBlock128& block) { return BlockToUInt128(block); }
inline void ToBlock(TPoly128 value, TBlock128& block) { block = BlockFromUInt128(value); }

// Reduction of low + high * x^128 (high of degree <= 126) modulo x * f =
// x^128 + x^(t+1) + x, which is also a reduction modulo f. Result in 128 bits.
template <int MiddleDegree>
inline TPoly128 Reduce(TPoly128 low, TPoly128 high) {
    constexpr int s = MiddleDegree + 1;
    const TPoly128 x = high ^ (high >> (128 - s));
    return low ^ (x << s) ^ (x << 1);
}

// Below x^127: x^127 = x^t + 1.
template <int MiddleDegree>
inline TPoly128 FullReduce(TPoly128 v) {
    const TPoly128 top = v >> 127;
    return (v & kLow127) ^ (top << MiddleDegree) ^ top;
}

// The square-factor routine on the register holding value, as a polynomial.
template <int MiddleDegree>
inline TPoly128 Phi(TPoly128 value) {
    const TPoly128 acc = (value << 1);
    TPoly128 sf = (acc << 1) | ((acc >> 127) << 1);
    sf ^= acc;
    if constexpr (MiddleDegree == 63) {
        sf ^= sf >> 64;
    } else {
        sf ^= TPoly128(std::uint32_t(sf >> 96) >> 1);
    }
    sf ^= ((acc >> (MiddleDegree == 63 ? 64 : 97)) & 1) << 1;
    return sf >> 1;
}

template <int MiddleDegree>
inline TPoly128 RotateRight127(TPoly128 v) {
    return ((v >> MiddleDegree) | (v << (127 - MiddleDegree))) & kLow127;
}

// The exponent's square-and-multiply path, reorganised: h = g^E by fixed
// 4-bit windows, right to left, in four independent chains (windows 8q to
// 8q + 7 from g^(2^(32q))), each window's power multiplied into the bucket of
// its digit; the buckets are combined at the end as B1^1 * ... * B15^15.
// Bucket 0 takes the zero digits, so the loop does not branch on the key.
// The four chains hide the latency of the table steps.
template <class F>
inline void ChainStarts(typename F::Elem g, const TFieldTables& tables,
                        typename F::Elem (&chain)[4]) {
    chain[0] = g;
    chain[1] = F::Apply(tables.Pow2To32, g);
    chain[2] = F::Apply(tables.Pow2To64, g);
    chain[3] = F::Apply(tables.Pow2To64, chain[1]);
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
inline typename F::Elem PowerByBuckets(typename F::Elem g, TPoly128 exponent,
                                       const TFieldTables& tables) {
    using Elem = typename F::Elem;
    Elem bucket[16];
    for (Elem& b : bucket) b = F::One();
    std::uint32_t digits[4];
    for (int q = 0; q < 4; ++q) digits[q] = std::uint32_t(exponent >> (32 * q));
    Elem chain[4];
    ChainStarts<F>(g, tables, chain);
    for (int j = 0; j < 8; ++j) {
        for (int q = 0; q < 4; ++q) {
            const unsigned d = (digits[q] >> (4 * j)) & 15;
            bucket[d] = F::Mul(bucket[d], chain[q]);
        }
        if (j != 7)
            for (Elem& c : chain) c = F::Apply(tables.Pow16, c);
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
inline typename F::Elem PowerLeftToRight(typename F::Elem g, TPoly128 exponent,
                                         const TFieldTables& tables) {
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
        h = F::Mul(F::Apply(tables.Pow16, h), small[unsigned(exponent >> (4 * j)) & 15]);
    SecureZero(small, sizeof small);
    return h;
}

// N elements of the field F side by side, each operation lane by lane: the
// group fields of the many-blocks routines build on it. Besides F's Mul and
// Sqr a group field gives kLanes, LoadLanes, StoreLanes (each lane reduced
// below x^127), Broadcast and PowerOf (every lane the same exponent).
template <class F, int N>
struct LaneArray {
    static constexpr int kMiddleDegree = F::kMiddleDegree;
    static constexpr int kLanes = N;
    struct Elem {
        typename F::Elem Lane[N];
    };

    static Elem LoadLanes(const TPoly128 (&v)[N]) {
        Elem r;
        for (int i = 0; i < N; ++i) r.Lane[i] = F::Load(v[i]);
        return r;
    }
    static void StoreLanes(const Elem& a, TPoly128 (&out)[N]) {
        for (int i = 0; i < N; ++i) out[i] = F::Store(a.Lane[i]);
    }
    static Elem Broadcast(TPoly128 v) {
        Elem r;
        for (auto& lane : r.Lane) lane = F::Load(v);
        return r;
    }
    static Elem One() { return Broadcast(1); }
    static Elem Mul(const Elem& a, const Elem& b) {
        Elem r;
        for (int i = 0; i < N; ++i) r.Lane[i] = F::Mul(a.Lane[i], b.Lane[i]);
        return r;
    }
    static Elem Sqr(const Elem& a) {
        Elem r;
        for (int i = 0; i < N; ++i) r.Lane[i] = F::Sqr(a.Lane[i]);
        return r;
    }
};

// N powers under one exponent, all 128 bits of it, by left-to-right 4-bit
// windows in lockstep: one digit picks every lane's entry of its table of
// g^0 ... g^15, and the N chains of table steps hide each other's latency.
// Variable-time: the digit is a table index.
template <class F, int N>
struct WindowLanes : LaneArray<F, N> {
    using Elem = typename LaneArray<F, N>::Elem;

    static Elem Apply(const TMultiSquareTable& table, const Elem& a) {
        Elem r;
        for (int i = 0; i < N; ++i) r.Lane[i] = F::Apply(table, a.Lane[i]);
        return r;
    }
    static Elem PowerOf(const Elem& g, TPoly128 exponent) {
        return PowerLeftToRight<WindowLanes>(g, exponent, FieldTables(F::kMiddleDegree));
    }
};

// The squaring work of PowerByBuckets alone, run as it runs it, then two
// more squarings on the last chain to reach x^(2^126). Returns the XOR of the
// four chain ends, x^(2^28) + x^(2^60) + x^(2^92) + x^(2^126), so that no
// chain can be dropped.
template <class F>
inline typename F::Elem SquaringFloor(typename F::Elem a, const TFieldTables& tables) {
    typename F::Elem chain[4];
    ChainStarts<F>(a, tables, chain);
    for (int j = 0; j < 7; ++j)
        for (auto& c : chain) c = F::Apply(tables.Pow16, c);
    return F::Add(F::Add(chain[0], chain[1]), F::Add(chain[2], F::Sqr(F::Sqr(chain[3]))));
}

// The squaring work of PowerLeftToRight alone: x -> x^(2^124) by 31 x^16
// steps in series, then two squarings.
template <class F>
inline typename F::Elem SerialSquaringFloor(typename F::Elem a, const TFieldTables& tables) {
    for (int j = 0; j < 31; ++j) a = F::Apply(tables.Pow16, a);
    return F::Sqr(F::Sqr(a));
}

// DlmPower's contract for one field F (F::kMiddleDegree = 63 or 30).
template <class F>
inline void PowerInField(const TBlock128& Message, const TBlock128& Key, TBlock128& Out) {
    using Elem = typename F::Elem;
    constexpr int middle_degree = F::kMiddleDegree;
    const TPoly128 base = Phi<middle_degree>(FromBlock(Message) & kLow127);
    const TPoly128 exponent = FromBlock(Key);
    const Elem g = F::Load(base);
    // key = 2 * E + bit 0; g^E is what the literal loop holds just before its
    // last squaring, so its factor form is the square factor left behind.
    const Elem h = F::PowerOf(g, exponent >> 1, FieldTables(middle_degree));
    // (h^2 * last) * ones as h^2 * (last * ones): the second factor is ready
    // long before h, which saves a product on the critical path.
    const TPoly128 ones = kLow127;  // 1 + x + ... + x^126
    const Elem last_ones = (exponent & 1) != 0 ? F::Mul(g, F::Load(ones)) : F::Load(ones);
    const TPoly128 value = RotateRight127<middle_degree>(F::Store(F::Mul(F::Sqr(h), last_ones)));
    ToBlock(value, Out);
    // The literal routine leaves the base's factor form and a power of it by
    // half the key in these two registers; with the output they would give
    // the key away, so the fast engines leave zeros.
    SecureZero(DlmBaseFactor);
    SecureZero(DlmSquareFactor);
}

template <template <int> class F>
inline void Power(const TBlock128& Message, const TBlock128& Key, TBlock128& Out,
                  std::uint8_t Direction) {
    if (Direction != 0) {
        SquareFactorProc = SquareFactor63;
        MultiplyProc = Multiply63;
        PowerInField<F<63>>(Message, Key, Out);
    } else {
        SquareFactorProc = SquareFactor30;
        MultiplyProc = Multiply30;
        PowerInField<F<30>>(Message, Key, Out);
    }
    WipeBlock(DlmScratch);
    WipeBlock(DlmAcc);
}

template <template <int> class F>
TPoly128 MultiplyChain(TPoly128 a, TPoly128 b, int middle_degree, int count) {
    auto run = [&](auto field) {
        using G = decltype(field);
        typename G::Elem x = G::Load(a);
        const typename G::Elem y = G::Load(b);
        for (int i = 0; i < count; ++i) x = G::Mul(x, y);
        return G::Store(x);
    };
    return middle_degree == 63 ? run(F<63>{}) : run(F<30>{});
}

template <template <int> class F>
TPoly128 SquareChain(TPoly128 a, int middle_degree, int count) {
    auto run = [&](auto field) {
        using G = decltype(field);
        typename G::Elem x = G::Load(a);
        for (int i = 0; i < count; ++i) x = G::Sqr(x);
        return G::Store(x);
    };
    return middle_degree == 63 ? run(F<63>{}) : run(F<30>{});
}

template <template <int> class F>
TPoly128 TableChain(TPoly128 a, int middle_degree, int count) {
    auto run = [&](auto field) {
        using G = decltype(field);
        const TFieldTables& tables = FieldTables(G::kMiddleDegree);
        typename G::Elem x = G::Load(a);
        for (int i = 0; i < count; ++i) x = G::Apply(tables.Pow16, x);
        return G::Store(x);
    };
    return middle_degree == 63 ? run(F<63>{}) : run(F<30>{});
}

template <template <int> class F>
TPoly128 FloorChain(TPoly128 a, int middle_degree) {
    auto run = [&](auto field) {
        using G = decltype(field);
        return G::Store(G::Floor(G::Load(a), FieldTables(G::kMiddleDegree)));
    };
    return middle_degree == 63 ? run(F<63>{}) : run(F<30>{});
}

// The routines of an engine whose fields are F<63> and F<30>, with the fast
// modular product and the generic block operation.
template <template <int> class F>
constexpr TEngineProcs MakeProcs(std::size_t stack_bytes) {
    return TEngineProcs{.Power = &Power<F>,
                        .MulMod = &MulMod127Fast,
                        .StackBytes = stack_bytes,
                        .MultiplyChain = &MultiplyChain<F>,
                        .SquareChain = &SquareChain<F>,
                        .TableChain = &TableChain<F>,
                        .SquaringFloor = &FloorChain<F>};
}

}  // namespace
}  // namespace fast
}  // namespace qel
