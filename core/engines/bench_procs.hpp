// SPDX-License-Identifier: MIT
// For the benchmarks only: each engine's field operations as dependent
// chains, filled in by the engine's own file and looked up by engine, apart
// from the routines production calls (engine_procs.hpp).
#pragma once

#include "engines/common/field.hpp"
#include "qel/engine.hpp"

namespace qel {

// Chains in the field of middle degree 63 or 30, returning the last value
// so that nothing is optimised away; nullptr where the engine has no such
// operation.
struct TFieldBenchProcs {
    // a := a * b, a := a^2 and a := a^16 (by the engine's table step).
    TPoly128 (*MultiplyChain)(TPoly128 a, TPoly128 b, int middle_degree, int count) = nullptr;
    TPoly128 (*SquareChain)(TPoly128 a, int middle_degree, int count) = nullptr;
    TPoly128 (*TableChain)(TPoly128 a, int middle_degree, int count) = nullptr;
    // The squaring work of one exponentiation without its multiplications,
    // done the way the engine's power does it.
    TPoly128 (*PowerSquarings)(TPoly128 a, int middle_degree) = nullptr;
};

// The engine's chains; nullptr for an engine without field elements of its
// own (TEngine::FieldElements false).
const TFieldBenchProcs* FieldBenchProcs(const TEngine& engine);

extern const TFieldBenchProcs kPortableBench;
extern const TFieldBenchProcs kPortableCtBench;
#if defined(QEL_HAVE_CLMUL)
extern const TFieldBenchProcs kClmulBench;
extern const TFieldBenchProcs kClmulAvx512Bench;
extern const TFieldBenchProcs kClmulCtBench;
extern const TFieldBenchProcs kClmulAvx512CtBench;
extern const TFieldBenchProcs kClmulAvx2CtBench;
#endif
#if defined(QEL_HAVE_PMULL)
extern const TFieldBenchProcs kPmullCtBench;
#endif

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

// A variable-time engine's chains, F with table steps and its power's squarings alone.
template <template <int> class F>
constexpr TFieldBenchProcs MakeTableFieldBench() {
    return {&MultiplyChain<F>, &SquareChain<F>, &TableChain<F>, &PowerSquaringsChain<F>};
}

// A constant-time engine's chains: no table step, no squarings alone.
template <template <int> class F>
constexpr TFieldBenchProcs MakeFieldBench() {
    return {&MultiplyChain<F>, &SquareChain<F>, nullptr, nullptr};
}

}  // namespace
}  // namespace field
}  // namespace qel
