// SPDX-License-Identifier: MIT
// The block operations on several threads at once: every thread gets the
// results one thread alone gets, under every engine, also when the threads'
// very first calls race, while another thread keeps switching the active
// engine, and in a child forked while the others encrypt. Run under
// ThreadSanitizer by the test command.
// Each test runs in a process of its own (CTest), so the first test's first
// calls are the process's first.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <latch>
#include <thread>
#include <vector>

#include <benchmark_run/benchmark_run.hpp>

#include "test_support.hpp"

using namespace qel;
using namespace qel_test;

namespace {

constexpr int kThreads = 4;

struct Case {
    TBlock128 message, key, vector;
    std::uint8_t direction;
};

std::vector<Case> MakeCases(int count, std::uint64_t seed) {
    RandomBlocks random(seed);
    std::vector<Case> cases;
    for (int i = 0; i < count; ++i)
        cases.push_back(
            {random.Next(), random.NextNonTrivial(), random.Next(), std::uint8_t(i & 1)});
    return cases;
}

// On the given engine, or on the active one when engine is nullptr.
TBlock128 Encrypt(const Case& c, const TEngine* engine) {
    TBlock128 out{};
    if (engine != nullptr) {
        CipherBlock(*engine, c.message, c.key, c.vector, out, c.direction);
    } else {
        CipherBlock(c.message, c.key, c.vector, out, c.direction);
    }
    return out;
}

// Runs every case on kThreads threads released together, on the engine
// (nullptr: the active one); counts the results that differ from expected.
// extra(), if given, runs on one more thread until the others are done.
template <class Extra>
int RaceAndCount(const std::vector<Case>& cases, const std::vector<TBlock128>& expected,
                 const TEngine* engine, Extra extra) {
    std::latch start(kThreads + 1);
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (std::size_t i = 0; i < cases.size(); ++i) {
                // Each thread starts at another case, so that different
                // blocks are in flight at the same time.
                const std::size_t k = (i + std::size_t(t) * cases.size() / kThreads) % cases.size();
                if (Encrypt(cases[k], engine) != expected[k]) wrong.fetch_add(1);
            }
        });
    }
    std::thread other([&] {
        start.arrive_and_wait();
        while (!done.load()) extra();
    });
    for (std::thread& thread : threads) thread.join();
    done.store(true);
    other.join();
    return wrong.load();
}

std::vector<TBlock128> Expected(const TEngine& engine, const std::vector<Case>& cases) {
    std::vector<TBlock128> out;
    for (const Case& c : cases) {
        TBlock128 result{};
        CipherBlock(engine, c.message, c.key, c.vector, result, c.direction);
        out.push_back(result);
    }
    return out;
}

}  // namespace

// Defined first so that, in its own process, the threads' calls on the
// active engine are the first keyed calls the library sees.
TEST(Concurrency, FirstCallsRaceOnTheEngineChoice) {
    const std::vector<Case> cases = MakeCases(64, 0xF125);
    const std::vector<TBlock128> expected = Expected(*FindEngine("portable"), cases);
    EXPECT_EQ(RaceAndCount(cases, expected, nullptr, [] {}), 0);
}

TEST(Concurrency, EveryEngineGivesTheSingleThreadedResults) {
    for (const TEngine* engine : SupportedEngines()) {
        const std::vector<Case> cases = MakeCases(IsReference(*engine) ? 12 : 400, 0xC0C0);
        const std::vector<TBlock128> expected = Expected(*engine, cases);
        EXPECT_EQ(RaceAndCount(cases, expected, engine, [] {}), 0) << engine->Name;
    }
}

// All engines give the same results, so switching the active engine under
// running threads must change none of them; each call uses one engine.
TEST(Concurrency, SwitchingTheEngineChangesNoResult) {
    const std::vector<Case> cases = MakeCases(200, 0x5317);
    const std::vector<TBlock128> expected = Expected(*FindEngine("portable"), cases);
    std::vector<const TEngine*> fast;
    for (const TEngine* engine : SupportedEngines())
        if (!IsReference(*engine)) fast.push_back(engine);
    std::size_t next = 0;
    const TEngine& saved = ActiveEngine();
    EXPECT_EQ(RaceAndCount(cases, expected, nullptr,
                           [&] {
                               SetActiveEngine(*fast[next++ % fast.size()]);
                               std::this_thread::yield();
                           }),
              0);
    SetActiveEngine(saved);
}

// The wipes' generator and the benchmark's random blocks are per thread.
TEST(Concurrency, ChainedRunsOnSeveralThreads) {
    RandomBlocks random(0xBE);
    const TBlock128 start = random.Next();
    const TBlock128 vector = random.Next();
    TBlock128 expected = start;
    RunChainedEncryptions(expected, vector, 300);
    std::latch go(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            go.arrive_and_wait();
            TBlock128 a = start;
            RunChainedEncryptions(a, vector, 300);
            if (a != expected) wrong.fetch_add(1);
            TBlock128 words{};
            FillRandomWords(words.Words, 8);
            WipeBlock(words);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The library's one-time set-up is done at load and its tables are constant
// data, so a child forked while other threads are inside CipherBlock, their
// first calls included, finds no lock held and no table half built: its own
// calls, on the active engine and on every engine, complete with the right
// results (an alarm turns a hang into a failure).
#if !defined(__SANITIZE_THREAD__)
TEST(Concurrency, ForkWhileOtherThreadsEncrypt) {
    const std::vector<Case> cases = MakeCases(32, 0xF0F0);
    const std::vector<TBlock128> expected = Expected(*FindEngine("portable"), cases);
    const std::vector<const TEngine*> engines = SupportedEngines();
    std::atomic<bool> stop{false};
    std::latch started(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            started.count_down();
            for (std::size_t i = std::size_t(t); !stop.load(); ++i)
                Encrypt(cases[i % cases.size()], nullptr);
        });
    }
    started.arrive_and_wait();
    const pid_t child = fork();
    if (child == 0) {
        // Only what needs no allocation and no lock from here on.
        alarm(20);
        int status = 0;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (Encrypt(cases[i], nullptr) != expected[i]) status = 1;
            for (const TEngine* engine : engines)
                if (!IsReference(*engine) && Encrypt(cases[i], engine) != expected[i]) status = 1;
        }
        _exit(status);
    }
    int status = -1;
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
