// SPDX-License-Identifier: MIT
// The placement of timed threads: the CPU each thread gets, and a pin that
// holds for its lifetime and then gives the thread its CPUs back.
#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

#include "cpu_placement.hpp"

using namespace qel_placement;

namespace {

TEST(CpuPlacement, ThreadsTakeTheAllowedCpusInTurn) {
    const std::vector<int> cpus = {1, 4, 6};
    const struct {
        int thread;
        int cpu;
    } cases[] = {{0, 1}, {1, 4}, {2, 6}, {3, 1}, {5, 6}, {7, 4}};
    for (const auto& c : cases) EXPECT_EQ(CpuOfThread(cpus, c.thread), c.cpu) << c.thread;
    EXPECT_EQ(CpuOfThread({3}, 0), 3);
    EXPECT_EQ(CpuOfThread({3}, 2), 3);
}

TEST(CpuPlacement, PinHoldsForItsLifetimeAndGivesTheCpusBack) {
    const std::vector<int> allowed = AllowedCpus();
    ASSERT_FALSE(allowed.empty());
    for (std::size_t i = 1; i < allowed.size(); ++i) EXPECT_LT(allowed[i - 1], allowed[i]);
    // On a thread of its own, so that a failure leaves the test runner's
    // placement alone.
    std::thread([&] {
        for (const int cpu : {allowed.front(), allowed.back()}) {
            {
                const ScopedPin pin(cpu);
                EXPECT_EQ(AllowedCpus(), std::vector<int>{cpu});
                EXPECT_EQ(::sched_getcpu(), cpu);
            }
            EXPECT_EQ(AllowedCpus(), allowed);
        }
        ASSERT_TRUE(PinThisThread(allowed.back()));
        EXPECT_EQ(AllowedCpus(), std::vector<int>{allowed.back()});
    }).join();
    EXPECT_EQ(AllowedCpus(), allowed);
}

}  // namespace
