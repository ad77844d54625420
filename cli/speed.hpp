// SPDX-License-Identifier: MIT
// qel speed: the chained benchmark of the window, timed per implementation
// and reported with quartiles, throughput and the build it ran on.
#pragma once

#include <optional>
#include <string>

namespace qel_cli {

struct SpeedOptions {
    std::string impl;         // an engine name, "all", or empty for the active one
    std::optional<int> runs;  // empty: 11, or fewer for the slow reference
    int blocks = 1000;
    bool json = false;
};

// Checks every selected implementation against known answers (a Failure with
// status 1 when one is wrong), then times and reports them.
void RunSpeed(const SpeedOptions& options);

}  // namespace qel_cli
