// SPDX-License-Identifier: MIT
// After CipherBlock and CipherBlocks return, the stack below the caller, where the block
// operation's frames were, must not hold the key's split value or any 4-byte
// piece of it, nor of the exponent the fast engines take from it (the split
// value shifted right by one). Checked for every engine but the literal
// routines, which keep the documented left-over state by design. And no
// engine's block operation reaches deeper than the stack scrub that ends
// every CipherBlock and CipherBlocks.
//
// Built only without sanitizers and with optimisation: the sanitizers move
// locals into frames of their own and change what the stack holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

#include "dead_stack_probe.hpp"
#include "stack_use.hpp"
#include "test_support.hpp"

using namespace qel;
using namespace qel_test;
using namespace qel_dead_stack;

namespace {

__attribute__((noinline)) void Encrypt(const TEngine& engine,
                                       const std::vector<TBlock128>& messages, const TBlock128& key,
                                       const TBlock128& vector, std::vector<TBlock128>& out,
                                       std::uint8_t direction) {
    if (messages.size() == 1) {
        CipherBlock(engine, messages[0], key, vector, out[0], direction);
    } else {
        CipherBlocks(engine, messages, key, vector, out, direction);
    }
}

}  // namespace

TEST(DeadStack, NoFastEngineLeavesTheKeyBehind) {
    RandomBlocks random(0x57AC);
    for (const TEngine* engine : SupportedEngines()) {
        if (IsReference(*engine)) continue;
        for (int call = 0; call < 20; ++call) {
            // An odd key: its split value is the key with bit 127 cleared.
            TBlock128 key = random.NextNonTrivial();
            if (BlockParity(key) == 1) key.Words[0] ^= 1;
            if (!IsNonTrivial(key)) continue;
            const std::vector<TBlock128> messages = Messages(random, call);
            const TBlock128 vector = random.Next();
            const std::vector<std::uint32_t> needles = MaskedPieces(key);
            std::vector<TBlock128> out(messages.size());
            ClearBelowStack();
            Encrypt(*engine, messages, key, vector, out, std::uint8_t(call & 1));
            const std::vector<std::size_t> hits = FindBelowStack(needles);
            std::ostringstream where;
            for (std::size_t depth : hits) where << ' ' << depth;
            EXPECT_TRUE(hits.empty())
                << engine->Name << ", call " << call << ": key material at depths" << where.str();
        }
    }
}

// The scrub covers what every engine's block operation and many-blocks
// routine use, with a quarter to spare for another compiler's frame layout.
TEST(DeadStack, TheScrubCoversEveryBlockOperation) {
    for (const TEngine* engine : SupportedEngines()) {
        const TStackUse used = MeasureStackUse(*engine);
        const std::size_t deepest[2] = {used.Block, used.Blocks};
        const std::size_t allowed[2] = {engine->Procs->StackBytes, engine->Procs->BlocksStackBytes};
        for (int batch : {0, 1}) {
            if (batch == 1 && engine->Procs->Blocks == nullptr) continue;
            EXPECT_LE(deepest[batch] + deepest[batch] / 4, allowed[batch])
                << engine->Name << (batch ? " (many blocks)" : "") << " uses " << deepest[batch]
                << " bytes";
            std::printf("%-16s %-11s uses %zu of its %zu bytes of stack\n", engine->Name,
                        batch ? "many blocks" : "one block", deepest[batch], allowed[batch]);
        }
    }
}
