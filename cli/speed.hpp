// SPDX-License-Identifier: MIT
// qel speed: the chained benchmark of the window, or independent blocks
// through the many-blocks call on one or more threads, timed per
// implementation and reported with quartiles, throughput and the build it
// ran on.
#pragma once

#include <optional>
#include <string>

#include "command_line.hpp"
#include "engine_choice.hpp"

namespace qel_cli {

enum class SpeedMode { Chain, Independent };

struct SpeedOptions {
    EngineChoice engines;     // --impl
    SpeedMode mode = SpeedMode::Chain;
    int threads = 1;          // independent mode only
    std::optional<int> runs;  // empty: 11, or fewer for the slow reference
    int blocks = 1000;
    bool json = false;
};

// Checks every selected implementation against known answers (a Failure with
// status 1 when one is wrong), then times and reports them.
void RunSpeed(const SpeedOptions& options);

// The handler of qel speed: its options, then RunSpeed.
int RunSpeedCommand(const ParsedCommand& parsed);

}  // namespace qel_cli
