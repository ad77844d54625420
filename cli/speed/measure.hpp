// SPDX-License-Identifier: MIT
// The timing of one row: warm-up, timed runs on the benchmark clock (split
// over threads pinned to CPUs in independent mode), the time-stamp and core
// cycle counters around them, and the check of the last run.
#pragma once

#include <vector>

#include <benchmark_run/machine_state.hpp>
#include <qel/engine.hpp>

#include "speed/options.hpp"
#include "speed/row.hpp"
#include "speed/terminal.hpp"

namespace qel_cli {

// Times engine in direction on threads (spread over cpus, when not empty)
// as options ask, showing its progress as row row_index, and verifies its
// last run: a Failure with status 1 when the clock stood still or the
// output differs from another engine's.
Row Measure(const qel::TEngine& engine, int direction, int threads, const SpeedOptions& options,
            const std::vector<int>& cpus, const CycleCounter& cycles, ProgressLine& progress,
            int row_index);

}  // namespace qel_cli
