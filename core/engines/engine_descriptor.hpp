// SPDX-License-Identifier: MIT
// An engine as one constant, its descriptor: each engine's source file ends
// in one, the engine table (engine_table.cpp) lists them, and its
// qel_engine() call in core/CMakeLists.txt builds the file with the flags of
// the features it names.
#pragma once

#include <string_view>

#include "engines/engine_procs.hpp"
#include "engines/feature_names.hpp"
#include "qel/engine.hpp"

namespace qel {

struct TEngineDescriptor {
    const char* Name;    // the table's name for it
    TCpuFeatures Needs;  // what the CPU must have for it to run
    bool ConstantTime;   // no branch and no address depends on the key, message or vector
    TEngineProcs Procs;  // its routines, stack depths and benchmark chains
};

namespace {

// The descriptor, checked at compile time against the engine's qel_engine()
// call: the same name and the same features, so that no engine runs code its
// features do not cover, and none needs a feature its code does not use.
consteval TEngineDescriptor DescribeEngine(TEngineDescriptor engine) {
#if defined(QEL_ENGINE_NAME) && defined(QEL_ENGINE_FEATURES)
    if (std::string_view(engine.Name) != QEL_ENGINE_NAME)
        throw "the descriptor's name is not its qel_engine() call's";
    if (engine.Needs != features::Parse(QEL_ENGINE_FEATURES))
        throw "the descriptor's features are not its qel_engine() call's";
#endif
    if (engine.Procs.Power == nullptr || engine.Procs.MulMod == nullptr ||
        engine.Procs.Block == nullptr)
        throw "an engine has a power, a modular product and a block operation";
    return engine;
}

}  // namespace
}  // namespace qel
