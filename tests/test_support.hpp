// SPDX-License-Identifier: MIT
// Helpers shared by the core tests: blocks as native 128-bit numbers, blocks
// from bit lists, and reproducible random blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <qel/qel.hpp>

#include "block_routines.hpp"
#include "block_uint128.hpp"
#include "dlm.hpp"
#include "dlm_field.hpp"
#include "engines/engine_procs.hpp"
#include "mod_mersenne.hpp"
#include "random.hpp"
#include "random_blocks.hpp"

namespace qel {
// Lets GoogleTest print blocks as their 32 hex digits.
inline void PrintTo(const TBlock128& block, std::ostream* os) { *os << FormatBlock(block); }
}  // namespace qel

namespace qel_test {

using u128 = qel::TUInt128;

inline constexpr u128 kOne = 1;
inline constexpr u128 kM = (kOne << 127) - 1;  // 2^127 - 1
inline constexpr u128 kTop = kOne << 127;      // 2^127
inline constexpr u128 kAll = ~u128(0);         // 2^128 - 1

inline qel::TBlock128 B(u128 value) { return qel::BlockFromUInt128(value); }
inline u128 N(const qel::TBlock128& block) { return qel::BlockToUInt128(block); }

inline qel::TBlock128 Bits(std::initializer_list<int> bits) {
    u128 value = 0;
    for (int bit : bits) value |= kOne << bit;
    return B(value);
}

inline qel::TBlock128 BitRange(int first, int last) {
    u128 value = 0;
    for (int bit = first; bit <= last; ++bit) value |= kOne << bit;
    return B(value);
}

// A fixed-seed source of random blocks, independent of the core's generator.
class RandomBlocks : public qel_support::RandomBlocks {
public:
    explicit RandomBlocks(std::uint64_t seed = 0x5eed) : qel_support::RandomBlocks(seed) {}
    u128 NextNumber() { return N(Next()); }
    // A block whose split value is neither 0 nor 2^127 - 1.
    qel::TBlock128 NextNonTrivial() {
        for (;;) {
            const qel::TBlock128 block = Next();
            const u128 low = N(block) & kM;
            if (low != 0 && low != kM) return block;
        }
    }
};

// Every engine of the table, supported here or not (the fixtures skip the
// ones this CPU lacks).
inline std::vector<const qel::TEngine*> AllEngines() {
    std::vector<const qel::TEngine*> engines;
    for (const qel::TEngine& engine : qel::Engines()) engines.push_back(&engine);
    return engines;
}

// The engines this CPU runs.
inline std::vector<const qel::TEngine*> SupportedEngines() {
    std::vector<const qel::TEngine*> engines;
    for (const qel::TEngine* engine : AllEngines())
        if (qel::EngineSupported(*engine)) engines.push_back(engine);
    return engines;
}

inline const qel::TEngine& ReferenceEngine() { return *qel::FindEngine("reference"); }

// The literal routines, about half a millisecond a block: the tests give
// them fewer inputs.
inline bool IsReference(const qel::TEngine& engine) { return &engine == &ReferenceEngine(); }

// A fixture whose tests run once per engine (INSTANTIATE_ENGINE_TESTS) and
// call it explicitly (Engine()); engines this CPU lacks are skipped.
class EngineTest : public ::testing::TestWithParam<const qel::TEngine*> {
protected:
    void SetUp() override {
        if (!qel::EngineSupported(*GetParam()))
            GTEST_SKIP() << GetParam()->Name << ": " << qel::EngineUnsupportedReason(*GetParam());
    }
    const qel::TEngine& Engine() const { return *GetParam(); }
};

// Test names take the engine's name with '-' as '_'.
inline std::string EngineTestName(const ::testing::TestParamInfo<const qel::TEngine*>& info) {
    std::string name = info.param->Name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

#define INSTANTIATE_ENGINE_TESTS(Fixture)                                                   \
    INSTANTIATE_TEST_SUITE_P(Engines, Fixture, ::testing::ValuesIn(qel_test::AllEngines()), \
                             qel_test::EngineTestName)

inline int PopCount(u128 value) {
    return __builtin_popcountll(std::uint64_t(value)) +
           __builtin_popcountll(std::uint64_t(value >> 64));
}

}  // namespace qel_test
