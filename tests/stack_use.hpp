// SPDX-License-Identifier: MIT
// How much stack an engine's block operation and many-blocks routine use
// below their caller, without the scrub that CipherBlock and CipherBlocks
// add: what the dead-stack test holds the scrub depths to and what
// qel_stack_depths writes them from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dead_stack_probe.hpp"
#include "test_support.hpp"

namespace qel_dead_stack {
namespace {

// The engine's block operation on each of the messages (its many-blocks
// routine when there are several and it has one).
__attribute__((noinline)) void EncryptUnscrubbed(const qel::TEngine& engine,
                                                 const std::vector<qel::TBlock128>& messages,
                                                 const qel::TBlock128& key,
                                                 const qel::TBlock128& vector,
                                                 std::vector<qel::TBlock128>& out,
                                                 std::uint8_t direction) {
    const qel::TEngineProcs& procs = *engine.Procs;
    if (messages.size() > 1 && procs.Blocks != nullptr) {
        procs.Blocks(messages.data(), key, vector, out.data(), messages.size(), direction);
        return;
    }
    for (std::size_t i = 0; i < messages.size(); ++i)
        procs.Block(messages[i], key, vector, out[i], direction);
}

// How deep EncryptUnscrubbed reaches below this frame, called with `pad`
// more bytes of it in use: the pattern laid, the call and the scan all from
// one stack pointer.
__attribute__((noinline)) std::size_t DepthWithPad(std::size_t pad, const qel::TEngine& engine,
                                                   const std::vector<qel::TBlock128>& messages,
                                                   const qel::TBlock128& key,
                                                   const qel::TBlock128& vector,
                                                   std::vector<qel::TBlock128>& out,
                                                   std::uint8_t direction) {
    void* room = __builtin_alloca(pad);
    __asm__ volatile("" : : "r"(room) : "memory");
    ClearBelowStack();
    EncryptUnscrubbed(engine, messages, key, vector, out, direction);
    return DeepestChange();
}

// One block for calls 0, 1, 4, 5 ..., nine for the others: two groups of
// four and a last one.
std::vector<qel::TBlock128> Messages(qel_test::RandomBlocks& random, int call) {
    std::vector<qel::TBlock128> messages(call / 2 % 2 == 0 ? 1 : 9);
    for (qel::TBlock128& m : messages) m = random.Next();
    return messages;
}

struct TStackUse {
    std::size_t Block = 0;   // one block, the block operation
    std::size_t Blocks = 0;  // the many-blocks routine; 0 when the engine has none
};

// The deepest the engine's frames reach below the caller, over keys,
// messages, both directions and the four places of the caller's stack
// pointer within 64 bytes (a frame that aligns its locals to 64 bytes
// reaches up to 48 bytes further, or less, by where it starts).
TStackUse MeasureStackUse(const qel::TEngine& engine) {
    qel_test::RandomBlocks random(0xDE7);
    // The first calls build the engine's tables and bind the library
    // functions it calls, neither of which is part of a block operation.
    for (int call = 0; call < 4; ++call) {
        const std::vector<qel::TBlock128> messages = Messages(random, call);
        std::vector<qel::TBlock128> warm(messages.size());
        EncryptUnscrubbed(engine, messages, random.NextNonTrivial(), random.Next(), warm,
                          std::uint8_t(call & 1));
    }
    std::size_t deepest[2] = {0, 0};
    for (int call = 0; call < 8; ++call) {
        const qel::TBlock128 key = random.NextNonTrivial();
        const std::vector<qel::TBlock128> messages = Messages(random, call);
        const qel::TBlock128 vector = random.Next();
        std::vector<qel::TBlock128> out(messages.size());
        const bool batch = messages.size() > 1 && engine.Procs->Blocks != nullptr;
        for (std::size_t pad = 0; pad < 64; pad += 16)
            deepest[batch] = std::max(
                deepest[batch],
                DepthWithPad(pad, engine, messages, key, vector, out, std::uint8_t(call & 1)));
    }
    return {deepest[0], deepest[1]};
}

// The scrub depth for a measured use: a quarter more, for another compiler's
// frame layout, rounded up to 64 bytes.
constexpr std::size_t ScrubDepthFor(std::size_t used) {
    return used == 0 ? 0 : (used + used / 4 + 63) / 64 * 64;
}

}  // namespace
}  // namespace qel_dead_stack
