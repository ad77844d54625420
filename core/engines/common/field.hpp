// SPDX-License-Identifier: MIT
// What every engine's field shares: polynomials over GF(2) modulo
// f = x^127 + x^t + 1 (t = 63 or 30, the field's kMiddleDegree), the maps
// between a 127-bit DLM value and its field element, the linear maps
// x -> x^(2^bits) as constant tables, and a field assembled from an element
// representation and a reduction.
//
// Elements may be kept unreduced in 128 bits (degree <= 127) between
// operations; only stored results are reduced below x^127.
//
// A field F gives kMiddleDegree, Elem, Load, Store, One, Add, Mul and Sqr,
// and the linear maps by their power of two: a variable-time field
// Pow2To<Bits>(a) = a^(2^Bits) by a table step (vt_power.hpp), a
// constant-time field Pow2To<Bits...>(a, out), out[n] = a^(2^Bits_n), several
// maps in one pass (ct_power.hpp). A constant-time field adds Mask, MaskOfBit
// and Select and reaches no table by an index that depends on data.
//
// In an unnamed namespace: files compiled with other instruction-set flags
// include it too, and their copies must never be merged with the others'.
#pragma once

#include <cstdint>
#include <utility>

#include "block_uint128.hpp"
#include "engines/common/concepts.hpp"

namespace qel {

// A polynomial over GF(2) of degree below 128, bit j the coefficient of x^j.
using TPoly128 = TUInt128;

// The linear maps x -> x^(2^(16 n)) of one field, n = 1 ... 7: Rows[n - 1][i]
// is the image of x^i (i = 0 ... 127), reduced below x^127. Constant data.
struct alignas(64) TJumpRows {
    TPoly128 Rows[7][128];
};
extern const TJumpRows kJumpRows63;
extern const TJumpRows kJumpRows30;

// The linear map x -> x^(2^k) on 128-bit polynomials, indexed by bytes:
// Entry[p][n] is the image of n * x^(8p). 64 KiB.
struct alignas(64) TMultiSquareTable {
    TPoly128 Entry[16][256];
};

// The variable-time engines' table steps, k = 4, 32 and 64. Constant data.
struct TFieldTables {
    TMultiSquareTable Pow16;     // k = 4
    TMultiSquareTable Pow2To32;  // k = 32
    TMultiSquareTable Pow2To64;  // k = 64
};
extern const TFieldTables kFieldTables63;
extern const TFieldTables kFieldTables30;

// The square-factor map on 127-bit register values and its closed-form
// inverse, as polynomials (for the tests).
TPoly128 SquareFactorPoly(TPoly128 value, int middle_degree);
TPoly128 PhiInverse(TPoly128 poly, int middle_degree);

namespace field {
namespace {

template <int MiddleDegree>
constexpr const TJumpRows& JumpRowsOf() {
    static_assert(MiddleDegree == 63 || MiddleDegree == 30);
    if constexpr (MiddleDegree == 63)
        return kJumpRows63;
    else
        return kJumpRows30;
}

// The 128 rows of x -> x^(2^Bits), Bits = 16, 32, ... 112.
template <int MiddleDegree, int Bits>
constexpr const TPoly128 (&RowsOf())[128] {
    static_assert(Bits % 16 == 0 && Bits >= 16 && Bits <= 112);
    return JumpRowsOf<MiddleDegree>().Rows[Bits / 16 - 1];
}

template <int MiddleDegree, int Bits>
constexpr const TMultiSquareTable& TableOf() {
    static_assert(MiddleDegree == 63 || MiddleDegree == 30);
    const TFieldTables& tables = MiddleDegree == 63 ? kFieldTables63 : kFieldTables30;
    static_assert(Bits == 4 || Bits == 32 || Bits == 64, "no table for this map");
    if constexpr (Bits == 4)
        return tables.Pow16;
    else if constexpr (Bits == 32)
        return tables.Pow2To32;
    else
        return tables.Pow2To64;
}

// fn(std::integral_constant<int, t>) for the field the direction selects:
// x^63 for a nonzero direction, x^30 for zero. The one place where a
// direction becomes a field.
template <class Fn>
constexpr decltype(auto) InFieldOf(std::uint8_t direction, Fn&& fn) {
    if (direction != 0) return fn(std::integral_constant<int, 63>{});
    return fn(std::integral_constant<int, 30>{});
}

// Reduction of low + high * x^128 (high of degree <= 126) modulo x * f =
// x^128 + x^(t+1) + x, which is also a reduction modulo f. Result in 128 bits.
template <int MiddleDegree>
constexpr TPoly128 Reduce(TPoly128 low, TPoly128 high) {
    constexpr int s = MiddleDegree + 1;
    const TPoly128 x = high ^ (high >> (128 - s));
    return low ^ (x << s) ^ (x << 1);
}

// Below x^127: x^127 = x^t + 1.
template <int MiddleDegree>
constexpr TPoly128 FullReduce(TPoly128 v) {
    const TPoly128 top = v >> 127;
    return (v & kLow127) ^ (top << MiddleDegree) ^ top;
}

// The square-factor routine on the register holding value, as a polynomial:
// the field element of a 127-bit value.
template <int MiddleDegree>
constexpr TPoly128 Phi(TPoly128 value) {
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

// PhiInverse(e) = (e * (1 + x + ... + x^126) mod f) rotated right by t over
// 127 bits: this rotation of the product with kLow127.
template <int MiddleDegree>
constexpr TPoly128 RotateRight127(TPoly128 v) {
    return ((v >> MiddleDegree) | (v << (127 - MiddleDegree))) & kLow127;
}

// Reduce as a reduction type (ProductField's D), for elements kept in a
// 128-bit integer.
template <int MiddleDegree>
struct ShiftReduction {
    static TPoly128 Reduce(TPoly128 low, TPoly128 high) {
        return field::Reduce<MiddleDegree>(low, high);
    }
};

// A field from an element representation R and a reduction D<t>:
//   R::Elem, R::Load(TPoly128), R::Unreduced(Elem) -> TPoly128, R::Add,
//   R::Product(a, b, low, high), R::Square(a, low, high): the product
//   before its reduction, low + high * x^128 (high of degree <= 126);
//   D<t>::Reduce(Low, High) -> Elem, low + high * x^128 modulo x * f.
template <FieldRepresentation R, template <int> class D, int MiddleDegree>
struct ProductField {
    static constexpr int kMiddleDegree = MiddleDegree;
    using Elem = typename R::Elem;
    using Rep = R;

    static Elem Load(TPoly128 v) { return R::Load(v); }
    static TPoly128 Store(Elem v) { return FullReduce<MiddleDegree>(R::Unreduced(v)); }
    static Elem One() { return R::Load(1); }
    static Elem Add(Elem a, Elem b) { return R::Add(a, b); }
    static Elem Mul(Elem a, Elem b) {
        Elem low, high;
        R::Product(a, b, low, high);
        return D<MiddleDegree>::Reduce(low, high);
    }
    static Elem Sqr(Elem a) {
        Elem low, high;
        R::Square(a, low, high);
        return D<MiddleDegree>::Reduce(low, high);
    }
};

// N elements of the field F side by side, each operation lane by lane: the
// group fields of the many-blocks routines build on it. Besides F's Mul and
// Sqr a group field gives kLanes, LoadLanes, StoreLanes (each lane reduced
// below x^127) and Broadcast.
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

}  // namespace
}  // namespace field
}  // namespace qel
