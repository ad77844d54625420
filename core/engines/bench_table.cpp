// SPDX-License-Identifier: MIT
#include "engines/bench_procs.hpp"

#include <utility>

#include "engines/engine_procs.hpp"

namespace qel {

const TFieldBenchProcs* FieldBenchProcs(const TEngine& engine) {
    static constexpr std::pair<const TEngineProcs*, const TFieldBenchProcs*> kTable[] = {
#if defined(QEL_HAVE_PMULL)
        {&kPmullCt, &kPmullCtBench},
#endif
#if defined(QEL_HAVE_CLMUL)
        {&kClmulAvx512Ct, &kClmulAvx512CtBench},
        {&kClmulAvx2Ct, &kClmulAvx2CtBench},
        {&kClmulCt, &kClmulCtBench},
        {&kClmulAvx512, &kClmulAvx512Bench},
        {&kClmul, &kClmulBench},
#endif
        {&kPortableCt, &kPortableCtBench},
        {&kPortable, &kPortableBench},
    };
    for (const auto& [procs, bench] : kTable)
        if (engine.Procs == procs) return bench;
    return nullptr;
}

}  // namespace qel
