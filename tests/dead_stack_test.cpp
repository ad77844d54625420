// SPDX-License-Identifier: MIT
// After CipherBlock returns, the stack below the caller, where the block
// operation's frames were, must not hold the key's split value or any 4-byte
// piece of it, nor of the exponent the fast engines take from it (the split
// value shifted right by one). Checked for every engine but the literal
// routines, which keep the documented left-over state by design. And no
// engine's block operation reaches deeper than the stack scrub that ends
// every CipherBlock.
//
// Built only without sanitizers and with optimisation: the sanitizers move
// locals into frames of their own and change what the stack holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "test_support.hpp"

using namespace qel;
using namespace qel_test;

namespace {

constexpr std::size_t kDepth = 32 * 1024;  // far more than one block operation uses

// The needles arrive masked, so that the scanner's own frame and registers
// never hold them in the clear.
constexpr std::uint32_t kMask = 0x5A5A'A5A5u;

std::uintptr_t StackPointer() {
    std::uintptr_t sp = 0;
#if defined(__x86_64__)
    __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
#elif defined(__aarch64__)
    __asm__ volatile("mov %0, sp" : "=r"(sp));
#elif defined(__s390x__)
    __asm__ volatile("lgr %0, %%r15" : "=r"(sp));
#else
    volatile char here = 0;
    sp = reinterpret_cast<std::uintptr_t>(&here);
#endif
    return sp;
}

// Offsets below the scanner's stack pointer (its red zone excluded) where a
// masked needle shows, unaligned positions included.
__attribute__((noinline)) std::vector<std::size_t> FindBelowStack(
    const std::vector<std::uint32_t>& masked_needles) {
    const std::uintptr_t top = StackPointer() - 128;
    const auto* bytes = reinterpret_cast<const volatile unsigned char*>(top - kDepth);
    std::vector<std::size_t> hits;
    for (std::size_t i = 0; i + 4 <= kDepth; ++i) {
        const std::uint32_t word = std::uint32_t(bytes[i]) | std::uint32_t(bytes[i + 1]) << 8 |
                                   std::uint32_t(bytes[i + 2]) << 16 |
                                   std::uint32_t(bytes[i + 3]) << 24;
        for (std::uint32_t needle : masked_needles)
            if ((word ^ kMask) == needle) hits.push_back(kDepth - i);
    }
    return hits;
}

// The 4-byte pieces of the split value and of the exponent, masked.
std::vector<std::uint32_t> MaskedPieces(const TBlock128& key) {
    const u128 split = N(key) & kM;  // the split value of an odd key
    std::vector<std::uint32_t> pieces;
    for (u128 value : {split, split >> 1})
        for (int i = 0; i < 4; ++i) pieces.push_back(std::uint32_t(value >> (32 * i)) ^ kMask);
    return pieces;
}

// Fills the dead stack with a known pattern, so that only this call's
// leftovers can match.
__attribute__((noinline)) void ClearBelowStack() {
    volatile unsigned char area[kDepth + 256];
    for (std::size_t i = 0; i < sizeof area; ++i) area[i] = 0xEE;
}

// How deep below the scanner's stack pointer the stack differs from the
// pattern ClearBelowStack wrote.
__attribute__((noinline)) std::size_t DeepestChange() {
    const std::uintptr_t top = StackPointer() - 128;
    const auto* bytes = reinterpret_cast<const volatile unsigned char*>(top - kDepth);
    for (std::size_t i = 0; i < kDepth; ++i)
        if (bytes[i] != 0xEE) return kDepth - i;
    return 0;
}

// The engine's block operation without the scrub that CipherBlock adds.
__attribute__((noinline)) void EncryptUnscrubbed(const TEngine& engine, const TBlock128& message,
                                                 const TBlock128& key, const TBlock128& vector,
                                                 TBlock128& out, std::uint8_t direction) {
    if (engine.Procs->Block != nullptr) {
        engine.Procs->Block(message, key, vector, out, direction);
    } else {
        GenericCipherBlock(*engine.Procs, message, key, vector, out, direction);
    }
}

__attribute__((noinline)) void Encrypt(const TEngine& engine, const TBlock128& message,
                                       const TBlock128& key, const TBlock128& vector,
                                       TBlock128& out, std::uint8_t direction) {
    CipherBlockWith(engine, message, key, vector, out, direction);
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
            const TBlock128 message = random.Next();
            const TBlock128 vector = random.Next();
            const std::vector<std::uint32_t> needles = MaskedPieces(key);
            TBlock128 out{};
            ClearBelowStack();
            Encrypt(*engine, message, key, vector, out, std::uint8_t(call & 1));
            const std::vector<std::size_t> hits = FindBelowStack(needles);
            std::ostringstream where;
            for (std::size_t depth : hits) where << ' ' << depth;
            EXPECT_TRUE(hits.empty()) << engine->Name << ", call " << call
                                      << ": key material at depths" << where.str();
        }
    }
}

// The scrub covers what every engine's block operation uses, with a quarter
// to spare for another compiler's frame layout.
TEST(DeadStack, TheScrubCoversEveryBlockOperation) {
    RandomBlocks random(0xDE7);
    for (const TEngine* engine : SupportedEngines()) {
        std::size_t deepest = 0;
        // The first calls build the engine's tables and bind the library
        // functions it calls, neither of which is part of a block operation.
        for (int direction : {0, 1}) {
            TBlock128 warm{};
            EncryptUnscrubbed(*engine, random.Next(), random.NextNonTrivial(), random.Next(), warm,
                              std::uint8_t(direction));
        }
        for (int call = 0; call < 8; ++call) {
            const TBlock128 key = random.NextNonTrivial();
            const TBlock128 message = random.Next();
            const TBlock128 vector = random.Next();
            TBlock128 out{};
            ClearBelowStack();
            EncryptUnscrubbed(*engine, message, key, vector, out, std::uint8_t(call & 1));
            deepest = std::max(deepest, DeepestChange());
        }
        EXPECT_LE(deepest + deepest / 4, engine->Procs->StackBytes)
            << engine->Name << " uses " << deepest << " bytes";
        std::printf("%-14s uses %zu of its %zu bytes of stack\n", engine->Name, deepest,
                    engine->Procs->StackBytes);
    }
}
