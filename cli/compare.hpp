// SPDX-License-Identifier: MIT
// qel compare, and qel speed --compare: two qel speed --json records row by
// row, with the ratio of medians, its bootstrap interval, the Mann-Whitney
// U test and a verdict for each row present in both.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_line.hpp"

namespace qel_cli {

using Json = nlohmann::ordered_json;

// Below this many samples on either side a row's verdict is "too few samples".
inline constexpr std::size_t kMinSamples = 7;

// What a record may hold. qel writes far less: a million samples a row is
// some 20 MB of text; nothing in a record nests deeper than 4.
inline constexpr std::size_t kMaxRecordBytes = std::size_t(256) << 20;
inline constexpr int kMaxRecordDepth = 32;
// A sample outside these bounds, in ns per block, is no timing.
inline constexpr double kMinPlausibleNs = 1e-3;
inline constexpr double kMaxPlausibleNs = 1e10;

// A verdict of "faster" or "slower" needs an effect above this, in percent.
inline constexpr double kDefaultThresholdPercent = 2;

// One timed row of a record, with the record's defaults applied.
struct RecordRow {
    std::string name, mode, features;
    int direction, threads, blocks, runs;
    std::vector<double> samples;     // ns per block
    std::vector<std::string> notes;  // the record's warnings about this row
};

struct Record {
    std::string file;  // as named in messages
    Json json;
    std::vector<RecordRow> rows;
    std::vector<std::string> warnings;  // the record's warnings about no one row
};

// The record in path: a Failure with status 1 and one line naming the file
// and what is wrong when it cannot be read or is not a qel speed --json
// record. Regular files and pipes are read, up to kMaxRecordBytes; devices,
// directories and sockets are refused.
Record ReadRecord(const std::string& path);
// The same checks on a record already parsed; file names it in messages.
Record RecordFromJson(Json json, const std::string& file);

struct Comparison {
    std::string text;     // the table, its header and notes
    Json json;            // the same as data
    bool slower = false;  // some row's verdict is "slower"
};

// colour: the text's warnings and verdicts in colour, for a terminal.
Comparison CompareRecords(const Record& old, const Record& now,
                          double threshold_percent = kDefaultThresholdPercent, bool colour = false);

// --threshold PCT: a Failure with status 2 unless a number from 0 to 100.
double ParseThreshold(std::string_view text);

// qel compare OLD NEW [--json] [--fail-if-slower] [--threshold PCT]: the
// exit status.
int RunCompareCommand(const ParsedCommand& parsed);

}  // namespace qel_cli
