// SPDX-License-Identifier: MIT
// Every entry point of every engine touches at most kStackBound bytes of
// stack below its caller, frames and scrub together, so that it runs on a
// small thread stack and in a signal handler on an alternate stack of
// kStackBound + sysconf(_SC_MINSIGSTKSZ) + 2 KiB (docs/library.md):
// - on a thread of 16 KiB (or PTHREAD_STACK_MIN where that is more), below
//   a few KiB of the caller's own frames, each call's depth is measured;
// - in a signal handler on such an alternate stack inside a larger buffer,
//   the buffer below the alternate stack stays as it was filled.
//
// Built only without sanitizers and with optimisation, whose frames are
// those of the release build.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "stack_pointer.hpp"
#include "test_support.hpp"

using namespace qel;
using namespace qel_test;
using qel_test_stack::StackPointer;

namespace {

constexpr std::size_t kStackBound = 8 * 1024;
constexpr unsigned char kPattern = 0xE5;

enum class TEntry { Block, Blocks, ActiveBlock, ActiveBlocks, Inverse };

struct TCase {
    const TEngine* Engine;  // nullptr for InverseKey
    TEntry Entry;
    std::size_t Count;  // blocks
    std::uint8_t Direction;
};

std::string Name(const TCase& c) {
    static const char* const kEntries[] = {"CipherBlock", "CipherBlocks",
                                           "CipherBlock (active engine)",
                                           "CipherBlocks (active engine)", "InverseKey"};
    std::string name = kEntries[int(c.Entry)];
    if (c.Engine != nullptr) name = std::string(c.Engine->Name) + ", " + name;
    if (c.Count > 1) name += ", " + std::to_string(c.Count) + " blocks";
    return name;
}

// Every engine this CPU runs with each entry point, in both directions, and
// block counts that reach every group width; InverseKey once.
std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    for (const TEngine* engine : SupportedEngines())
        for (std::uint8_t direction : {0, 1}) {
            cases.push_back({engine, TEntry::Block, 1, direction});
            cases.push_back({engine, TEntry::ActiveBlock, 1, direction});
            for (std::size_t count : {1, 2, 3, 5, 8, 9, 17}) {
                cases.push_back({engine, TEntry::Blocks, count, direction});
                cases.push_back({engine, TEntry::ActiveBlocks, count, direction});
            }
        }
    cases.push_back({nullptr, TEntry::Inverse, 1, 0});
    return cases;
}

// The blocks the calls work on, made before any measured call.
struct TData {
    TBlock128 Key, Vector, Inverse;
    TBlock128 Messages[17], Out[17];
};
TData g_data;

void MakeData() {
    RandomBlocks random(0x57AC4);
    g_data.Key = random.NextNonTrivial();
    g_data.Vector = random.Next();
    for (TBlock128& m : g_data.Messages) m = random.Next();
}

// The engine the active-engine cases run on: set before they run, outside
// the measured calls and the signal handler.
void Prepare(const TCase& c) {
    if (c.Entry == TEntry::ActiveBlock || c.Entry == TEntry::ActiveBlocks)
        SetActiveEngine(*c.Engine);
}

__attribute__((noinline)) void RunCase(const TCase& c) {
    const std::span<const TBlock128> messages(g_data.Messages, c.Count);
    const std::span<TBlock128> out(g_data.Out, c.Count);
    switch (c.Entry) {
        case TEntry::Block:
            CipherBlock(*c.Engine, g_data.Messages[0], g_data.Key, g_data.Vector, g_data.Out[0],
                        c.Direction);
            break;
        case TEntry::Blocks:
            CipherBlocks(*c.Engine, messages, g_data.Key, g_data.Vector, out, c.Direction);
            break;
        case TEntry::ActiveBlock:
            CipherBlock(g_data.Messages[0], g_data.Key, g_data.Vector, g_data.Out[0], c.Direction);
            break;
        case TEntry::ActiveBlocks:
            CipherBlocks(messages, g_data.Key, g_data.Vector, out, c.Direction);
            break;
        case TEntry::Inverse: InverseKey(g_data.Key, g_data.Inverse); break;
    }
}

// Fills bytes of stack below the caller with the pattern.
__attribute__((noinline)) void Fill(std::size_t bytes) {
    auto* area = static_cast<volatile unsigned char*>(__builtin_alloca(bytes));
    for (std::size_t i = 0; i < bytes; ++i) area[i] = kPattern;
}

// How far below top the pattern changed, scanning up from low.
__attribute__((noinline)) std::size_t DepthBelow(std::uintptr_t top, std::uintptr_t low) {
    const auto* bytes = reinterpret_cast<const volatile unsigned char*>(low);
    for (std::size_t i = 0; low + i < top; ++i)
        if (bytes[i] != kPattern) return top - (low + i);
    return 0;
}

// The depth of one call below this frame, the pattern laid over fill bytes.
__attribute__((noinline)) std::size_t MeasuredDepth(const TCase& c, std::size_t fill) {
    const std::uintptr_t top = StackPointer();
    Fill(fill);
    RunCase(c);
    // The pattern lies below Fill's frame, which starts under this one.
    return DepthBelow(top, top - fill);
}

struct TThreadResult {
    std::vector<std::size_t> Depth;
    std::size_t Fill = 0;
};

// A few KiB of the caller's own frames, then every case.
__attribute__((noinline)) void RunBelowCallerFrames(const std::vector<TCase>& cases,
                                                    TThreadResult& result) {
    volatile unsigned char frames[2 * 1024];
    for (std::size_t i = 0; i < sizeof frames; i += 64) frames[i] = 1;
    pthread_attr_t attr;
    void* low = nullptr;
    std::size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    // As much of the thread's stack as lies below, but for what the measuring
    // frames take.
    result.Fill = StackPointer() - reinterpret_cast<std::uintptr_t>(low) - 512;
    for (const TCase& c : cases) {
        Prepare(c);
        result.Depth.push_back(MeasuredDepth(c, result.Fill));
    }
    frames[0] = frames[64];
}

void* ThreadMain(void* argument) {
    auto* args = static_cast<std::pair<const std::vector<TCase>*, TThreadResult*>*>(argument);
    RunBelowCallerFrames(*args->first, *args->second);
    return nullptr;
}

class StackBound : public ::testing::Test {
protected:
    void SetUp() override {
        MakeData();
        active_ = &ActiveEngine();
        // First calls, outside the measured ones: the engines' constants and
        // every lazily made state are in place.
        for (const TCase& c : cases_) {
            Prepare(c);
            RunCase(c);
        }
    }
    void TearDown() override { SetActiveEngine(*active_); }

    std::vector<TCase> cases_ = Cases();
    const TEngine* active_ = nullptr;
};

}  // namespace

TEST_F(StackBound, EveryEntryPointFitsASmallThreadStack) {
    const std::size_t stack_size = std::max<std::size_t>(16 * 1024, PTHREAD_STACK_MIN);
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_size), 0);
    TThreadResult result;
    std::pair<const std::vector<TCase>*, TThreadResult*> args{&cases_, &result};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, ThreadMain, &args), 0);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    ASSERT_EQ(result.Depth.size(), cases_.size());
    ASSERT_GT(result.Fill, kStackBound) << "the thread's stack leaves too little to measure";
    // The deepest call of each engine and entry point, in the cases' order.
    std::vector<std::pair<std::string, std::size_t>> deepest;
    for (std::size_t i = 0; i < cases_.size(); ++i) {
        EXPECT_LE(result.Depth[i], kStackBound) << Name(cases_[i]);
        TCase kind = cases_[i];
        kind.Count = 0;
        const std::string name = Name(kind);
        auto row = std::find_if(deepest.begin(), deepest.end(),
                                [&](const auto& r) { return r.first == name; });
        if (row == deepest.end()) row = deepest.insert(deepest.end(), {name, 0});
        row->second = std::max(row->second, result.Depth[i]);
    }
    std::size_t most = 0;
    for (const auto& [name, depth] : deepest) {
        std::printf("%-50s %5zu bytes\n", name.c_str(), depth);
        most = std::max(most, depth);
    }
    std::printf("deepest of all: %zu of %zu bytes, on a %zu-byte thread\n", most, kStackBound,
                stack_size);
}

namespace {

const std::vector<TCase>* g_signal_cases = nullptr;
std::size_t g_signal_next = 0;

// Runs the case g_signal_next names: the active engine is set outside.
void OnSignal(int) { RunCase((*g_signal_cases)[g_signal_next]); }

}  // namespace

TEST_F(StackBound, EveryEntryPointFitsTheDocumentedAlternateSignalStack) {
    const long min_signal_stack = sysconf(_SC_MINSIGSTKSZ);
    ASSERT_GT(min_signal_stack, 0);
    const std::size_t alternate = kStackBound + std::size_t(min_signal_stack) + 2048;
    constexpr std::size_t kBelow = 16 * 1024;
    std::vector<unsigned char> buffer(kBelow + alternate);
    unsigned char* const base = buffer.data();
    stack_t stack{};
    stack.ss_sp = base + kBelow;
    stack.ss_size = alternate;
    stack_t previous{};
    ASSERT_EQ(sigaltstack(&stack, &previous), 0);
    struct sigaction action {
    }, previous_action{};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous_action), 0);
    g_signal_cases = &cases_;
    std::size_t deepest = 0;
    for (g_signal_next = 0; g_signal_next < cases_.size(); ++g_signal_next) {
        const TCase& c = cases_[g_signal_next];
        Prepare(c);
        std::memset(base, kPattern, buffer.size());
        raise(SIGUSR1);
        std::size_t changed_below = 0;
        for (std::size_t i = 0; i < kBelow; ++i) changed_below += base[i] != kPattern;
        EXPECT_EQ(changed_below, 0u) << Name(c) << ": bytes below the alternate stack changed";
        std::size_t lowest = 0;
        while (lowest < alternate && base[kBelow + lowest] == kPattern) ++lowest;
        deepest = std::max(deepest, alternate - lowest);
    }
    ASSERT_EQ(sigaction(SIGUSR1, &previous_action, nullptr), 0);
    ASSERT_EQ(sigaltstack(&previous, nullptr), 0);
    std::printf("the signal handler used %zu of its %zu bytes (signal frame included)\n", deepest,
                alternate);
}
