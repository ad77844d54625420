// SPDX-License-Identifier: MIT
// qel speed: the chained benchmark of the window, or independent blocks
// through the many-blocks call on one or more threads, in either direction,
// timed per implementation, checked against another engine afterwards, and
// reported with quartiles, throughput, the machine's state and the build it
// ran on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "engine_choice.hpp"

namespace qel_cli {

enum class SpeedMode { Chain, Independent };

struct SpeedOptions {
    EngineChoice engines;  // --impl
    SpeedMode mode = SpeedMode::Chain;
    std::vector<int> directions = {1};  // 1, 0, or both in that order
    std::vector<int> threads = {1};     // independent mode only; each a row
    std::optional<int> runs;            // empty: 11, or fewer for the slow reference
    std::optional<double> seconds;      // run length: at least the runs, this long
    int blocks = 1000;
    bool json = false;
};

// --threads: "all" (1 to the logical CPUs) or a list of counts "1,2,4",
// each at most kMaxThreadsPerCpu times the logical CPUs, none twice; a
// Failure with status 2 otherwise, before any thread starts.
inline constexpr int kMaxThreadsPerCpu = 16;
std::vector<int> ParseThreadList(std::string_view text, int logical_cpus);

// The handler of qel speed: its options, then the run; the exit status.
int RunSpeedCommand(const ParsedCommand& parsed);

}  // namespace qel_cli
