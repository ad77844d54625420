// SPDX-License-Identifier: MIT
// The block operations' preconditions hold in every build type: an engine
// this CPU cannot run, or spans of different sizes, end the process with one
// line on standard error naming the misuse, before any keyed work.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "engines/cpu.hpp"
#include "test_support.hpp"

using namespace qel;
using namespace qel_test;

namespace {

// A row with portable-ct's routines that needs a feature this CPU lacks.
std::optional<TEngine> EngineThisCpuLacks() {
    for (int f = 0; f < kCpuFeatureCount; ++f) {
        if (CpuFeatureState(TCpuFeature(f)) == TFeatureState::Usable) continue;
        TEngine engine = *FindEngine("portable-ct");
        engine.Name = "needs-more";
        engine.Needs = CpuFeatures({TCpuFeature(f)});
        return engine;
    }
    return std::nullopt;
}

}  // namespace

TEST(PreconditionDeathTest, AnEngineThisCpuLacksIsRefused) {
    const std::optional<TEngine> engine = EngineThisCpuLacks();
    if (!engine) GTEST_SKIP() << "this CPU has every feature an engine may need";
    const TBlock128 key = B(0x1234'5678), vector = B(9);
    std::vector<TBlock128> blocks(3, B(5));
    EXPECT_DEATH(CipherBlock(*engine, blocks[0], key, vector, blocks[1], 1),
                 "^qel: CipherBlock: engine \"needs-more\" cannot run on this CPU: .+\n");
    EXPECT_DEATH(CipherBlocks(*engine, blocks, key, vector, blocks, 0),
                 "^qel: CipherBlocks: engine \"needs-more\" cannot run on this CPU: .+\n");
}

TEST(PreconditionDeathTest, SpansOfDifferentSizesAreRefused) {
    const TBlock128 key = B(0x1234'5678), vector = B(9);
    struct Sizes {
        std::size_t messages, out;
        const char* message;
    };
    for (const Sizes& s : {Sizes{4, 3,
                                 "^qel: CipherBlocks: Out.size\\(\\) \\(3\\) differs from "
                                 "Messages.size\\(\\) \\(4\\)\n"},
                           Sizes{1, 2,
                                 "^qel: CipherBlocks: Out.size\\(\\) \\(2\\) differs from "
                                 "Messages.size\\(\\) \\(1\\)\n"},
                           Sizes{0, 1,
                                 "^qel: CipherBlocks: Out.size\\(\\) \\(1\\) differs from "
                                 "Messages.size\\(\\) \\(0\\)\n"}}) {
        const std::vector<TBlock128> messages(s.messages, B(5));
        std::vector<TBlock128> out(s.out);
        for (const TEngine* engine : SupportedEngines())
            EXPECT_DEATH(CipherBlocks(*engine, messages, key, vector, out, 1), s.message)
                << engine->Name;
        EXPECT_DEATH(CipherBlocks(messages, key, vector, out, 0), s.message);
    }
}
