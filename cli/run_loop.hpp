// SPDX-License-Identifier: MIT
// How long qel speed warms up and how many runs it times, apart from any
// engine and any real clock, so that a clock that stands still or steps back
// can be tried in a test.
#pragma once

#include <chrono>
#include <optional>

namespace qel_cli {

inline constexpr std::chrono::milliseconds kWarmUpTime{250};
// A clock that stands still or crawls must not hold the warm-up forever:
// these bound it by runs instead of time.
inline constexpr int kMaxWarmUpRuns = 20000;
inline constexpr int kMaxStalledWarmUpRuns = 100;  // in a row, the clock not advancing

struct WarmUpSummary {
    int runs = 0;
    std::chrono::nanoseconds elapsed{0};
    bool clock_stalled = false;  // ended because the clock did not advance
};

// Calls run() until kWarmUpTime has passed on now(), at most kMaxWarmUpRuns
// times, and stops early after kMaxStalledWarmUpRuns runs in a row after
// which now() read no later than before them.
template <class Now, class Run>
WarmUpSummary WarmUp(Now now, Run run) {
    WarmUpSummary summary;
    const auto start = now();
    auto last = start;
    int stalled = 0;
    while (summary.runs < kMaxWarmUpRuns) {
        run();
        ++summary.runs;
        const auto reading = now();
        if (reading > last) {
            stalled = 0;
            last = reading;
        } else if (++stalled >= kMaxStalledWarmUpRuns) {
            summary.clock_stalled = true;
            break;
        }
        if (last - start >= kWarmUpTime) break;
    }
    summary.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(last - start);
    return summary;
}

// The length of a timed run between two readings of a steady clock, or
// nothing when the second is not later than the first (a clock frozen or
// stepped back): such a run has no figure.
template <class Duration>
std::optional<long double> RunSeconds(Duration end_minus_start) {
    if (end_minus_start <= Duration::zero()) return std::nullopt;
    return std::chrono::duration<long double>(end_minus_start).count();
}

// The most timed runs a row has, asked for or in a run length (a sample
// each), and the most blocks a run has (16 bytes each).
inline constexpr int kMaxRuns = 1000000;
inline constexpr int kMaxBlocks = 100000000;

// Whether another timed run follows done runs: until at least min_runs are
// done and, with a run length, until seconds have passed since the first
// (or kMaxRuns runs are done).
inline bool MoreRuns(int done, int min_runs, std::optional<double> seconds, double elapsed) {
    if (done < min_runs) return true;
    return seconds && elapsed < *seconds && done < kMaxRuns;
}

}  // namespace qel_cli
