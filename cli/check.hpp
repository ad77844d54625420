// SPDX-License-Identifier: MIT
// qel check: known-answer files recomputed and compared row by row; and the
// many-blocks computation of known-answer rows that qel speed uses too.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qel/block.hpp>
#include <qel/engine.hpp>

#include "command_line.hpp"
#include "engine_choice.hpp"
#include "known_answer_file.hpp"

namespace qel_cli {

// got[i] := CipherBlock(engine, rows[i].Message, Key, Vector, ..., Direction),
// with one CipherBlocks call for each run of consecutive rows
// that share direction, key and vector. The spans have the same size.
void CipherRows(const qel::TEngine& engine, std::span<const qel::TKnownAnswer> rows,
                std::span<qel::TBlock128> got);

struct CheckOptions {
    EngineChoice engines;                 // --impl
    std::vector<std::string_view> files;  // "-" is standard input
};

// Checks every file, reports each wrong or malformed row and a summary, and
// returns the exit status: 0 when every row of every file is correct.
int RunCheck(const CheckOptions& options);

// The handler of qel check.
int RunCheckCommand(const ParsedCommand& parsed);

}  // namespace qel_cli
