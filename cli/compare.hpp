// SPDX-License-Identifier: MIT
// qel compare, and qel speed --compare: two qel speed --json records row by
// row, with the ratio of medians, its bootstrap interval, the Mann-Whitney
// U test and a verdict for each row present in both.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_line.hpp"

namespace qel_cli {

using Json = nlohmann::ordered_json;

// Below this many samples on either side a row's verdict is "too few samples".
inline constexpr std::size_t kMinSamples = 7;

// One timed row of a record, with the record's defaults applied.
struct RecordRow {
    std::string name, mode, features;
    int direction, threads, blocks, runs;
    std::vector<double> samples;  // ns per block
};

struct Record {
    std::string file;  // as named in messages
    Json json;
    std::vector<RecordRow> rows;
};

// The record in path: a Failure with status 1 and one line naming the file
// and what is wrong when it cannot be read or is not a qel speed --json
// record.
Record ReadRecord(const std::string& path);
// The same checks on a record already parsed; file names it in messages.
Record RecordFromJson(Json json, const std::string& file);

struct Comparison {
    std::string text;     // the table, its header and notes
    Json json;            // the same as data
    bool slower = false;  // some row's verdict is "slower"
};

Comparison CompareRecords(const Record& old, const Record& now);

// qel compare OLD NEW [--json] [--fail-if-slower]: the exit status.
int RunCompareCommand(const ParsedCommand& parsed);

}  // namespace qel_cli
