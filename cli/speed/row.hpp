// SPDX-License-Identifier: MIT
// One timed row of qel speed (an engine in one direction on some threads)
// and the figures every report derives from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <qel/engine.hpp>

#include "run_loop.hpp"

namespace qel_cli {

inline constexpr double kBytesPerBlock = 16;

struct Row {
    const qel::TEngine* engine;
    int direction, threads;
    int runs;
    bool fewer_runs;
    std::vector<double> samples;  // ns per block, in run order
    double median, q1, q3, median_seconds;
    double mean, min, max;
    std::optional<double> stddev;  // n - 1; none for one sample
    double tsc_per_ns;             // 0 when no counter can be read
    std::optional<double> cycles_per_byte;
    WarmUpSummary warm_up;
    double timed_seconds;  // from the first timed run's start to the last one's end
    const qel::TEngine* verifier;
};

inline double BlocksPerSecond(const Row& r) { return r.median > 0 ? 1e9 / r.median : 0; }
inline double MegabytesPerSecond(const Row& r) { return BlocksPerSecond(r) * kBytesPerBlock / 1e6; }
inline double TscPerByte(const Row& r) { return r.median * r.tsc_per_ns / kBytesPerBlock; }

// The row of the same engine and direction at one thread, or nullptr.
const Row* OneThread(const std::vector<Row>& rows, const Row& row);
// The row of the same engine and thread count in direction 1, or nullptr.
const Row* DirectionOne(const std::vector<Row>& rows, const Row& row);

// "1 thread", "4 threads".
std::string Threads(int count);
std::string ConstantTimeText(const qel::TEngine& engine);

}  // namespace qel_cli
