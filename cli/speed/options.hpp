// SPDX-License-Identifier: MIT
// What a qel speed command line asks for, checked before anything is timed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "compare.hpp"
#include "engine_choice.hpp"

namespace qel_cli {

enum class SpeedMode { Chain, Independent };

// Without --runs and --seconds a row is timed for at least kDefaultRuns
// runs and kDefaultSeconds; the reference, about half a millisecond a
// block, for kReferenceRuns runs alone.
inline constexpr int kDefaultRuns = 11;
inline constexpr double kDefaultSeconds = 1;
inline constexpr int kReferenceRuns = 3;

struct SpeedOptions {
    EngineChoice engines;  // --impl
    SpeedMode mode = SpeedMode::Chain;
    std::vector<int> directions = {1};  // 1, 0, or both in that order
    std::vector<int> threads = {1};     // independent mode only; each a row
    std::optional<int> runs;            // empty: the default, or fewer for the slow reference
    std::optional<double> seconds;      // run length: at least the runs, this long
    int blocks = 1000;
    bool json = false;
    bool brief = false;  // the summary table alone
    std::optional<std::string> export_json, export_csv, export_markdown;
};

// --threads: "all" (1 to the CPUs this process may use) or a list of
// counts "1,2,4", each at most kMaxThreadsPerCpu times the logical CPUs,
// none twice; a Failure with status 2 otherwise, before any thread starts.
inline constexpr int kMaxThreadsPerCpu = 16;
std::vector<int> ParseThreadList(std::string_view text, int allowed_cpus, int logical_cpus);

// The CPUs this process may run on (its affinity), or the online ones when
// the kernel does not say.
int AllowedCpuCount();

struct SpeedRequest {
    SpeedOptions options;
    std::optional<Record> baseline;  // --compare
    bool fail_if_slower = false;
    double threshold_percent = kDefaultThresholdPercent;
};

// The options of a qel speed command line; with --compare, the baseline's
// settings. A Failure with status 2 (status 1 for a bad baseline) otherwise.
SpeedRequest ParseSpeedRequest(const ParsedCommand& parsed);

const char* ModeName(SpeedMode mode);

}  // namespace qel_cli
