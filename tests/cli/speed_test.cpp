// SPDX-License-Identifier: MIT
// qel speed and qel compare: the run-length rules against clocks that stand
// still or step back, the statistics on hand-worked samples, and the
// comparison of recorded reports. Nothing here depends on how fast the
// machine is.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "program.hpp"
#include "run_loop.hpp"

using Json = nlohmann::json;
using qel_test::Outcome;
using qel_test::Qel;

namespace {

using namespace std::chrono_literals;

// A clock for the warm-up: each reading advances it by step (zero: frozen,
// negative: stepped back on every reading).
struct FakeClock {
    using time_point = std::chrono::steady_clock::time_point;
    std::chrono::nanoseconds step;
    std::chrono::nanoseconds now{0};
    time_point operator()() {
        now += step;
        return time_point(now);
    }
};

TEST(WarmUp, EndsByTimeOrAfterABoundedNumberOfRuns) {
    struct Case {
        const char* what;
        std::chrono::nanoseconds step;
        int runs;
        bool stalled;
    };
    // The first reading is the start; run k is followed by reading k + 1.
    const Case cases[] = {
        {"a clock that advances 1 ms a run: 250 runs", 1ms, 250, false},
        {"a coarse clock, 100 ms a run: 3 runs", 100ms, 3, false},
        {"a frozen clock", 0ns, qel_cli::kMaxStalledWarmUpRuns, true},
        {"a clock stepped back on every reading", -1ms, qel_cli::kMaxStalledWarmUpRuns, true},
        {"a crawling clock, 1 ns a run", 1ns, qel_cli::kMaxWarmUpRuns, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeClock clock{c.step};
        int runs = 0;
        const qel_cli::WarmUpSummary summary = qel_cli::WarmUp(std::ref(clock), [&] { ++runs; });
        EXPECT_EQ(summary.runs, c.runs);
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(summary.clock_stalled, c.stalled);
        EXPECT_GE(summary.elapsed.count(), 0);
    }
}

TEST(WarmUp, AClockThatStandsStillForAWhileThenMovesDoesNotEndIt) {
    // Stands still for fewer runs than the bound, then jumps by the whole
    // warm-up time.
    int readings = 0;
    const auto now = [&] {
        ++readings;
        const auto t = readings < qel_cli::kMaxStalledWarmUpRuns ? 0ms : 300ms;
        return std::chrono::steady_clock::time_point(t);
    };
    const qel_cli::WarmUpSummary summary = qel_cli::WarmUp(now, [] {});
    EXPECT_FALSE(summary.clock_stalled);
    EXPECT_EQ(summary.runs, qel_cli::kMaxStalledWarmUpRuns - 1);
    EXPECT_EQ(summary.elapsed, 300ms);
}

TEST(RunLength, ARunWithoutAPositiveLengthHasNoFigure) {
    EXPECT_EQ(qel_cli::RunSeconds(0ns), std::nullopt);
    EXPECT_EQ(qel_cli::RunSeconds(-5ns), std::nullopt);
    EXPECT_EQ(qel_cli::RunSeconds(1500ms), 1.5L);
}

TEST(RunLength, AtLeastTheRunsAndUntilTheSecondsHavePassed) {
    struct Case {
        int done, min_runs;
        std::optional<double> seconds;
        double elapsed;
        bool more;
    };
    const Case cases[] = {
        {0, 3, std::nullopt, 0, true},   {2, 3, std::nullopt, 9, true},
        {3, 3, std::nullopt, 0, false},  {3, 3, 2.0, 1.9, true},
        {50, 3, 2.0, 2.0, false},        {1, 3, 2.0, 5.0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qel_cli::MoreRuns(c.done, c.min_runs, c.seconds, c.elapsed), c.more)
            << c.done << " of " << c.min_runs << ", " << c.elapsed << " s";
}

TEST(SpeedJson, TopLevelRunsIsTheCountAskedForEachRowTheCountItRan) {
    const Outcome asked = Qel({"speed", "--json", "--impl", "reference", "--runs", "2",
                               "--blocks", "2"});
    ASSERT_EQ(asked.status, 0) << asked.err;
    const Json a = Json::parse(asked.out);
    EXPECT_EQ(a.at("runs"), 2);
    EXPECT_EQ(a.at("implementations").at(0).at("runs"), 2);

    const Outcome unasked = Qel({"speed", "--json", "--impl", "reference", "--blocks", "2"});
    ASSERT_EQ(unasked.status, 0) << unasked.err;
    const Json u = Json::parse(unasked.out);
    EXPECT_FALSE(u.contains("runs")) << unasked.out;
    EXPECT_EQ(u.at("implementations").at(0).at("runs"), 3);
    EXPECT_EQ(u.at("implementations").at(0).at("samples_ns_per_block").size(), 3u);
}

}  // namespace
