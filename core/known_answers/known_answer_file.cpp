// SPDX-License-Identifier: MIT
#include "known_answer_file.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <qel/block_text.hpp>

#include "trimmed_line.hpp"

namespace qel {
namespace {

// Walks the built-in text one line-feed-terminated line at a time, numbering lines from 1 so a
// fault names its line; only lines that parse as rows are kept, comments and blank lines are
// skipped.
std::vector<TKnownAnswer> ReadBuiltIn() {
    std::vector<TKnownAnswer> rows;
    std::string_view text = BuiltInKnownAnswerText();
    for (std::size_t number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        const TKnownAnswerLine line = ParseKnownAnswerLine(text.substr(0, end));
        if (line.Kind == TKnownAnswerLineKind::Row) rows.push_back(line.Row);
        // The file is checked by the tests; a fault here is a broken build.
        if (line.Kind != TKnownAnswerLineKind::Row && line.Kind != TKnownAnswerLineKind::NoRow)
            throw std::logic_error("the built-in known answers: line " + std::to_string(number) +
                                   " holds no row");
        // With no line feed left, the rest of the text is the last line and is dropped whole,
        // which ends the loop; otherwise the line and its feed are dropped.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return rows;
}

}  // namespace

// Checks left to right and returns at the first fault, so a line with a bad direction and a bad
// key reports only the direction.
TKnownAnswerLine ParseKnownAnswerLine(std::string_view line) {
    TKnownAnswerLine result{TKnownAnswerLineKind::NoRow, {}, 0, nullptr, {}};
    const std::string_view trimmed = TrimmedLine(line);
    if (trimmed.empty() || trimmed[0] == '#') return result;

    constexpr std::size_t kFields = 5;
    std::string_view fields[kFields];
    std::size_t count = 0;
    // count is the index of the field being read, so it stays one short until the ++count below.
    // "a\tb" breaks with count 1, giving 2 fields. Fields past the fifth are still counted but not
    // stored.
    for (std::size_t start = 0;; ++count) {
        const std::size_t tab = line.find('\t', start);
        // When no tab is left, tab - start is huge and substr takes the rest of the line.
        if (count < kFields) fields[count] = TrimmedLine(line.substr(start, tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (++count != kFields) {
        result.Kind = TKnownAnswerLineKind::WrongFieldCount;
        result.Fields = count;
        return result;
    }
    if (fields[0] != "0" && fields[0] != "1") {
        result.Kind = TKnownAnswerLineKind::BadDirection;
        result.FieldName = "direction";
        result.FieldText = fields[0];
        return result;
    }
    TKnownAnswer& row = result.Row;
    row.Direction = fields[0] == "1" ? 1 : 0;
    constexpr const char* kNames[] = {"key", "vector", "message", "out"};
    TBlock128* const blocks[] = {&row.Key, &row.Vector, &row.Message, &row.Out};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!ParseBlock(fields[i + 1], *blocks[i])) {
            result.Kind = TKnownAnswerLineKind::BadBlock;
            result.FieldName = kNames[i];
            result.FieldText = fields[i + 1];
            return result;
        }
    }
    result.Kind = TKnownAnswerLineKind::Row;
    return result;
}

// Read on the first call; the vector lives until exit, so the span stays valid. If ReadBuiltIn
// throws, the static stays unset and the next call reads again.
std::span<const TKnownAnswer> BuiltInKnownAnswers() {
    static const std::vector<TKnownAnswer> rows = ReadBuiltIn();
    return rows;
}

}  // namespace qel
