// SPDX-License-Identifier: MIT
// What qel speed warns about: a build that times nothing useful, a machine
// busy with other work, and rows whose runs spread too widely.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <benchmark_run/machine_state.hpp>

#include "speed/row.hpp"

namespace qel_cli {

// What the machine was doing around the timed work.
struct MachineState {
    MachineFacts facts;
    int allowed_cpus;  // that this process may use
    std::optional<double> load_before, load_after, others_cpu_use;
    std::string date;
    std::string cycles;  // how core cycles were counted, or why not
};

// A debug or sanitizer build.
std::vector<std::string> BuildWarnings();

// A busy machine, threads more than the CPUs this process may use, and
// every row whose interquartile range is over 5 % of its median.
std::vector<std::string> MachineWarnings(const MachineState& machine, const std::vector<Row>& rows);

}  // namespace qel_cli
