// SPDX-License-Identifier: MIT
// qel speed: the chained benchmark of the window, or independent blocks
// through the many-blocks call on one or more threads, in either direction,
// timed per implementation, checked against another engine afterwards, and
// reported with quartiles, throughput, the machine's state and the build it
// ran on.
#pragma once

#include "command_line.hpp"

namespace qel_cli {

// The handler of qel speed: its options, then the run; the exit status.
int RunSpeedCommand(const ParsedCommand& parsed);

}  // namespace qel_cli
