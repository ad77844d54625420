// SPDX-License-Identifier: MIT
// For the benchmarks only: the chains of TFieldBenchProcs
// (engine_procs.hpp) over an engine's field, which its descriptor holds.
#pragma once

#include "engines/common/field.hpp"
#include "engines/engine_procs.hpp"

namespace qel {

namespace field {
namespace {

template <template <int> class F, class Op>
TPoly128 InField(int middle_degree, Op op) {
    return InFieldOf(std::uint8_t(middle_degree == 63),
                     [&](auto t) { return op(F<decltype(t)::value>{}); });
}

template <template <int> class F>
TPoly128 MultiplyChain(TPoly128 a, TPoly128 b, int middle_degree, int count) {
    return InField<F>(middle_degree, [&](auto field) {
        using G = decltype(field);
        typename G::Elem x = G::Load(a);
        const typename G::Elem y = G::Load(b);
        for (int i = 0; i < count; ++i) x = G::Mul(x, y);
        return G::Store(x);
    });
}

template <template <int> class F>
TPoly128 SquareChain(TPoly128 a, int middle_degree, int count) {
    return InField<F>(middle_degree, [&](auto field) {
        using G = decltype(field);
        typename G::Elem x = G::Load(a);
        for (int i = 0; i < count; ++i) x = G::Sqr(x);
        return G::Store(x);
    });
}

template <template <int> class F>
TPoly128 TableChain(TPoly128 a, int middle_degree, int count) {
    return InField<F>(middle_degree, [&](auto field) {
        using G = decltype(field);
        typename G::Elem x = G::Load(a);
        for (int i = 0; i < count; ++i) x = G::template Pow2To<4>(x);
        return G::Store(x);
    });
}

template <template <int> class F>
TPoly128 PowerSquaringsChain(TPoly128 a, int middle_degree) {
    return InField<F>(middle_degree, [&](auto field) {
        using G = decltype(field);
        return G::Store(G::PowerSquarings(G::Load(a)));
    });
}

template <template <int> class F>
TPoly128 MultiplyChains8(TPoly128 a, TPoly128 b, int middle_degree, int count) {
    return InField<F>(middle_degree, [&](auto field) {
        using G = decltype(field);
        typename G::Elem x[8];
        for (int i = 0; i < 8; ++i) x[i] = G::Load(a ^ TPoly128(i));
        const typename G::Elem y = G::Load(b);
        for (int n = 0; n < count; ++n)
#pragma GCC unroll 8
            for (typename G::Elem& xi : x) xi = G::Mul(xi, y);
        TPoly128 sum = 0;
        for (const typename G::Elem& xi : x) sum ^= G::Store(xi);
        return sum;
    });
}

template <template <int> class F>
TPoly128 MapChain(TPoly128 a, int middle_degree, int count) {
    return InField<F>(middle_degree, [&](auto field) {
        using G = decltype(field);
        typename G::Elem x = G::Load(a);
        for (int i = 0; i < count; ++i) x = G::MapPow2To16(x);
        return G::Store(x);
    });
}

// A variable-time engine's chains, F with table steps and its power's squarings alone.
template <template <int> class F>
constexpr TFieldBenchProcs MakeTableFieldBench() {
    return {&MultiplyChain<F>, &SquareChain<F>, &TableChain<F>, &PowerSquaringsChain<F>,
            &MultiplyChains8<F>};
}

// A constant-time engine's chains: no table step, no squarings alone; the
// map round where F has one (MapPow2To16).
template <template <int> class F>
constexpr TFieldBenchProcs MakeFieldBench() {
    TFieldBenchProcs procs{&MultiplyChain<F>, &SquareChain<F>, nullptr, nullptr,
                           &MultiplyChains8<F>};
    if constexpr (requires(typename F<63>::Elem x) { F<63>::MapPow2To16(x); })
        procs.MapChain = &MapChain<F>;
    return procs;
}

}  // namespace
}  // namespace field
}  // namespace qel
