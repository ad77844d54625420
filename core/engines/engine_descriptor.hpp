// SPDX-License-Identifier: MIT
// An engine as one constant, its descriptor: each engine's source file ends
// in one, the engine table (engine_table.cpp) lists them, and its
// qel_engine() call in core/CMakeLists.txt builds the file with the flags of
// the features it names.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "engines/engine_procs.hpp"
#include "engines/feature_names.hpp"
#include "engines/stack_depths.hpp"
#include "qel/engine.hpp"

namespace qel {

struct TEngineDescriptor {
    const char* Name;    // the table's name for it
    TCpuFeatures Needs;  // what the CPU must have for it to run
    bool ConstantTime;   // no branch and no address depends on the key, message or vector
    TEngineProcs Procs;  // its routines, stack depths and benchmark chains
};

// The architecture whose rows of kStackDepths this build reads.
#if defined(__x86_64__)
inline constexpr std::string_view kArchitecture = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArchitecture = "aarch64";
#elif defined(__s390x__)
inline constexpr std::string_view kArchitecture = "s390x";
#else
inline constexpr std::string_view kArchitecture = "other";
#endif

// Until an engine is measured: more than any engine has needed.
inline constexpr std::size_t kUnmeasuredStackBytes = 16384;

// The engine's row of kStackDepths for this architecture; on one without
// rows, the deepest of the engine's rows elsewhere.
constexpr TStackDepth StackDepthOf(std::string_view engine) {
    TStackDepth deepest = {"", "", kUnmeasuredStackBytes, kUnmeasuredStackBytes};
    bool found = false;
    for (const TStackDepth& row : kStackDepths) {
        if (std::string_view(row.Engine) != engine) continue;
        if (std::string_view(row.Architecture) == kArchitecture) return row;
        deepest.Block = found ? std::max(deepest.Block, row.Block) : row.Block;
        deepest.Blocks = found ? std::max(deepest.Blocks, row.Blocks) : row.Blocks;
        found = true;
    }
    return deepest;
}

namespace {

// The descriptor, checked at compile time against the engine's qel_engine()
// call: the same name and the same features, so that no engine runs code its
// features do not cover, and none needs a feature its code does not use. Its
// stack depths are the measured ones (stack_depths.hpp).
consteval TEngineDescriptor DescribeEngine(TEngineDescriptor engine) {
#if defined(QEL_ENGINE_NAME) && defined(QEL_ENGINE_FEATURES)
    if (std::string_view(engine.Name) != QEL_ENGINE_NAME)
        throw "the descriptor's name is not its qel_engine() call's";
    if (engine.Needs != features::Parse(QEL_ENGINE_FEATURES))
        throw "the descriptor's features are not its qel_engine() call's";
#endif
    const TStackDepth depth = StackDepthOf(engine.Name);
    engine.Procs.StackBytes = depth.Block;
    engine.Procs.BlocksStackBytes = depth.Blocks;  // 0 for an engine without the routine
    return engine;
}

}  // namespace
}  // namespace qel
