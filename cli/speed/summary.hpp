// SPDX-License-Identifier: MIT
// One line a row, for people to read and paste: the table at the end of
// the text report, and the CSV and Markdown exports of qel speed.
#pragma once

#include <string>
#include <vector>

#include "speed/options.hpp"
#include "speed/row.hpp"

namespace qel_cli {

// engine, mode, direction, threads, median ns per block, interquartile
// range, blocks per second, median relative to the fastest row's.
std::string SummaryTable(const std::vector<Row>& rows, SpeedMode mode);

// The header engine,mode,direction,threads,median_ns,iqr_ns,
// blocks_per_second,relative, then a line a row.
std::string SummaryCsv(const std::vector<Row>& rows, SpeedMode mode);

// A table under hyperfine's column names: Command, Mean [ns], Min [ns],
// Max [ns] and Relative (of the means, with the standard deviations).
std::string SummaryMarkdown(const std::vector<Row>& rows, SpeedMode mode);

}  // namespace qel_cli
