// SPDX-License-Identifier: MIT
// The interfaces the engines are assembled from, as concepts, so that a
// piece that lacks an operation or gives it the wrong type fails where the
// engine is declared, not deep inside the power that calls it.
#pragma once

#include <concepts>
#include <cstdint>

#include "block_uint128.hpp"

namespace qel {

// An element representation (field::ProductField's R): Load of a 128-bit
// polynomial, Unreduced back, Add, and the unreduced product and square,
// low + high * x^128 (high of degree <= 126).
template <class R>
concept FieldRepresentation = requires(const typename R::Elem& a, TUInt128 v, typename R::Elem& low,
                                       typename R::Elem& high) {
    { R::Load(v) } -> std::same_as<typename R::Elem>;
    { R::Unreduced(a) } -> std::same_as<TUInt128>;
    { R::Add(a, a) } -> std::same_as<typename R::Elem>;
    R::Product(a, a, low, high);
    R::Square(a, low, high);
};

// A representation of a constant-time field (ct::CtField's R): besides the
// above, masks of all ones or none from a bit, selects by them, and linear
// maps by masked rows, every row read.
template <class R>
concept ConstantTimeRepresentation = FieldRepresentation<R> &&
    requires(const typename R::Elem& a, const typename R::Mask& m, std::uint64_t bit,
             const TUInt128* const (&maps)[1], typename R::Elem (&out)[1]) {
    { R::MaskOfBit(bit) } -> std::same_as<typename R::Mask>;
    { R::Select(m, a, a) } -> std::same_as<typename R::Elem>;
    R::MaskedRows(maps, a, out);
};

// A field of middle degree kMiddleDegree whose power the block steps take
// one element at a time (steps::OnePower): g^k over all 128 bits of k, or
// g^k times 1 + x + ... + x^126.
template <class F>
concept PowerField = requires(const typename F::Elem& a, TUInt128 v) {
    { F::kMiddleDegree } -> std::convertible_to<int>;
    { F::Load(v) } -> std::same_as<typename F::Elem>;
    { F::Store(a) } -> std::same_as<TUInt128>;
    { F::Mul(a, a) } -> std::same_as<typename F::Elem>;
    { F::Sqr(a) } -> std::same_as<typename F::Elem>;
}
&&(
    requires(const typename F::Elem& a, TUInt128 k) {
        { F::PowerTimesOnes(a, k) } -> std::same_as<typename F::Elem>;
    } ||
    requires(const typename F::Elem& a, TUInt128 k) {
        { F::PowerOf(a, k) } -> std::same_as<typename F::Elem>;
    });

// A group field (steps::GroupPowers): kLanes elements under one exponent,
// loaded and stored lane by lane (stored reduced below x^127), with the
// power of PowerField (PowerOf with Broadcast, for the factor).
template <class G>
concept GroupFieldType = requires(const typename G::Elem& a, const TUInt128 (&in)[G::kLanes],
                                  TUInt128 (&out)[G::kLanes], TUInt128 v) {
    { G::kMiddleDegree } -> std::convertible_to<int>;
    { G::LoadLanes(in) } -> std::same_as<typename G::Elem>;
    G::StoreLanes(a, out);
    { G::Mul(a, a) } -> std::same_as<typename G::Elem>;
}
&&(
    requires(const typename G::Elem& a, TUInt128 k) {
        { G::PowerTimesOnes(a, k) } -> std::same_as<typename G::Elem>;
    } ||
    requires(const typename G::Elem& a, TUInt128 k) {
        { G::PowerOf(a, k) } -> std::same_as<typename G::Elem>;
        { G::Broadcast(k) } -> std::same_as<typename G::Elem>;
    });

// A power type of the block steps (block_steps.hpp): out[i] := DlmPower's
// out value of value[i] under the exponent k, kLanes at a time, in the x^63
// and the x^30 field.
template <class P>
concept PowerType = requires(const TUInt128 (&value)[P::kLanes], TUInt128 k,
                             TUInt128 (&out)[P::kLanes]) {
    { P::kLanes } -> std::convertible_to<int>;
    P::template Powers<63>(value, k, out);
    P::template Powers<30>(value, k, out);
};

// The lane type of the windowed power (windowed_power.hpp), four 128-bit
// lanes in Reg: products, squares, one, the starts, the exponent's digits and
// the picks by them, the lane shuffles, and the finish that leaves the parts'
// products as one element.
template <class L>
concept WindowLaneType = requires(const typename L::Reg& r, const typename L::Digits& d,
                                  TUInt128 v) {
    { L::Mul(r, r) } -> std::same_as<typename L::Reg>;
    { L::Sqr(r) } -> std::same_as<typename L::Reg>;
    { L::One() } -> std::same_as<typename L::Reg>;
    { L::Starts(v) } -> std::same_as<typename L::Reg>;
    { L::DigitsOf(v) } -> std::same_as<typename L::Digits>;
    { L::Pick(d, 0, 0, r, r, r, r) } -> std::same_as<typename L::Reg>;
    { L::Pairs01(r, r) } -> std::same_as<typename L::Reg>;
    { L::Pairs23(r, r) } -> std::same_as<typename L::Reg>;
    { L::SwapPairs(r) } -> std::same_as<typename L::Reg>;
    { L::Finish(r, r) } -> std::same_as<TUInt128>;
};

// The register operations of lanes::Field, lane by lane on V::Reg.
template <class V>
concept LaneOps = requires(typename V::Reg a) {
    { V::Xor(a, a) } -> std::same_as<typename V::Reg>;
    { V::Xor3(a, a, a) } -> std::same_as<typename V::Reg>;
    { V::Shl(a, 1) } -> std::same_as<typename V::Reg>;
    { V::Shr(a, 1) } -> std::same_as<typename V::Reg>;
    { V::ByteShl8(a) } -> std::same_as<typename V::Reg>;
    { V::ByteShr8(a) } -> std::same_as<typename V::Reg>;
    { V::SwapHalves(a) } -> std::same_as<typename V::Reg>;
    { V::UpperXor(a, a, a) } -> std::same_as<typename V::Reg>;
    { V::LowerXor(a, a, a) } -> std::same_as<typename V::Reg>;
    { V::template Clmul<0x00>(a, a) } -> std::same_as<typename V::Reg>;
};

}  // namespace qel
