// SPDX-License-Identifier: MIT
// The known-answer file as the tests see it: read with the one reader, each
// row with its line number and its fields as text, the way FormatBlock
// writes them. A line that holds neither a row nor a comment fails the test.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <qel/block_text.hpp>

#include "known_answer_file.hpp"

namespace qel_test {

struct KnownAnswerRow {
    int line;
    qel::TKnownAnswer row;
    std::string direction, key, vector, message, out;
};

inline std::string ReadKnownAnswerText(const std::string& path = QEL_KAT_FILE) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << "cannot open " << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::vector<KnownAnswerRow> ReadKnownAnswerRows(const std::string& path = QEL_KAT_FILE) {
    const std::string text = ReadKnownAnswerText(path);
    std::vector<KnownAnswerRow> rows;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const qel::TKnownAnswerLine parsed = qel::ParseKnownAnswerLine(line);
        EXPECT_TRUE(parsed.Kind == qel::TKnownAnswerLineKind::Row ||
                    parsed.Kind == qel::TKnownAnswerLineKind::NoRow)
            << path << ":" << number << ": " << line;
        if (parsed.Kind != qel::TKnownAnswerLineKind::Row) continue;
        const qel::TKnownAnswer& row = parsed.Row;
        rows.push_back({number, row, std::to_string(row.Direction), qel::FormatBlock(row.Key),
                        qel::FormatBlock(row.Vector), qel::FormatBlock(row.Message),
                        qel::FormatBlock(row.Out)});
    }
    EXPECT_GE(rows.size(), 24u) << path;
    return rows;
}

}  // namespace qel_test
