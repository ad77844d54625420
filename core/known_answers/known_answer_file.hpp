// SPDX-License-Identifier: MIT
// The known answers: rows of direction, key, vector, message and out that
// every engine must reproduce, the one reader of their file format, and the
// project's own file (cipher_kat.tsv beside this header) built in, so that an
// installed program checks an engine without the source tree.
//
// The format: one row a line, five fields separated by tabs, each block as
// ParseBlock reads it; spaces around a field and a CR before the line end are
// allowed; lines that are blank or start with '#' (after spaces) hold no row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <qel/block.hpp>

namespace qel {

// CipherBlock(Message, Key, Vector, Out, Direction).
struct TKnownAnswer {
    std::uint8_t Direction;
    TBlock128 Key, Vector, Message, Out;
};

// What one line holds: no row, a row, or the first fault found, field by
// field from the left.
enum class TKnownAnswerLineKind { NoRow, Row, WrongFieldCount, BadDirection, BadBlock };

struct TKnownAnswerLine {
    TKnownAnswerLineKind Kind;
    TKnownAnswer Row;            // Row
    std::size_t Fields;          // WrongFieldCount: how many the line has
    const char* FieldName;       // BadDirection, BadBlock: "direction", "key", ...
    std::string_view FieldText;  // BadDirection, BadBlock: the field, spaces trimmed
};

// Reads one line, without its line feed. FieldText views the line.
TKnownAnswerLine ParseKnownAnswerLine(std::string_view line);

// The rows of the built-in file, in file order, read once.
std::span<const TKnownAnswer> BuiltInKnownAnswers();

// The built-in file's text, byte for byte.
std::string_view BuiltInKnownAnswerText();

}  // namespace qel
