// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kat_file.hpp"
#include "test_support.hpp"

using namespace qel;
using qel_test::SupportedEngines;

namespace {

// A row of the file written back as the file writes it.
std::string RowText(const TKnownAnswer& row) {
    // The fields are joined by tabs, with the direction in decimal and each block as FormatBlock
    // writes it; no newline is added.
    return std::to_string(row.Direction) + "\t" + FormatBlock(row.Key) + "\t" +
           FormatBlock(row.Vector) + "\t" + FormatBlock(row.Message) + "\t" + FormatBlock(row.Out);
}

}  // namespace

// Each line must either read back to exactly itself through ParseKnownAnswerLine and RowText, or
// start with "# ". A row the parser accepts with extra spaces therefore fails here.
TEST(KnownAnswers, TheFileHoldsRowsAsFormatBlockWritesThemAndComments) {
    const std::string text = qel_test::ReadKnownAnswerText();
    std::istringstream lines(text);
    std::string line;
    int rows = 0;
    for (int number = 1; std::getline(lines, line); ++number) {
        const TKnownAnswerLine parsed = ParseKnownAnswerLine(line);
        if (parsed.Kind == TKnownAnswerLineKind::Row) {
            ++rows;
            EXPECT_EQ(RowText(parsed.Row), line) << "cipher_kat.tsv line " << number;
        } else {
            EXPECT_EQ(line.rfind("# ", 0), 0u) << "cipher_kat.tsv line " << number << ": " << line;
        }
    }
    EXPECT_GE(rows, 24);
    // The file must end with a newline.
    EXPECT_EQ(text.back(), '\n');
}

// The built-in copy must match both as text and as parsed rows, in the same order.
TEST(KnownAnswers, TheBuiltInCopyIsTheFile) {
    EXPECT_EQ(BuiltInKnownAnswerText(), qel_test::ReadKnownAnswerText());
    const std::vector<qel_test::KnownAnswerRow> rows = qel_test::ReadKnownAnswerRows();
    const std::span<const TKnownAnswer> built_in = BuiltInKnownAnswers();
    // Stops the test before the loop if the counts differ, since the loop indexes built_in by row.
    ASSERT_EQ(built_in.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(RowText(built_in[i]), RowText(rows[i].row)) << "row " << i;
}

TEST(KnownAnswers, LinesAreReadFieldByFieldWithTheFirstFaultReported) {
    struct Case {
        const char* line;
        TKnownAnswerLineKind kind;
        // Fields is checked only for WrongFieldCount lines.
        std::size_t fields;      // WrongFieldCount
        const char* field_name;  // BadDirection, BadBlock
        const char* field_text;
    };
    using enum TKnownAnswerLineKind;
    // Spaces and carriage returns around fields are trimmed. A trailing tab counts as a sixth,
    // empty field. Blocks are read as hex, with or without "0x". Only 0 and 1 are directions.
    // FieldText holds the field as trimmed, such as "01" for " 01 ". A block of 33 digits is
    // rejected.
    const Case cases[] = {
        {"", NoRow, 0, nullptr, nullptr},
        {" \t\r", NoRow, 0, nullptr, nullptr},
        {"  # a comment\twith a tab", NoRow, 0, nullptr, nullptr},
        {"1\t3\t5\t0x6\tABC", Row, 0, nullptr, nullptr},
        {"  1 \t 3\t5 \t0x6\tABC \r", Row, 0, nullptr, nullptr},
        {"x", WrongFieldCount, 1, nullptr, nullptr},
        {"1\t2\t3", WrongFieldCount, 3, nullptr, nullptr},
        {"1\t3\t5\t6\tabc\t", WrongFieldCount, 6, nullptr, nullptr},
        {"2\t3\t5\t6\tabc", BadDirection, 0, "direction", "2"},
        {" 01 \t3\t5\t6\tabc", BadDirection, 0, "direction", "01"},
        // The first bad block is named, even when a later one is bad too.
        {"0\t1\t 0x \tg\t1", BadBlock, 0, "vector", "0x"},
        {"0\t1\t1\t1\t123456789012345678901234567890123", BadBlock, 0, "out",
         "123456789012345678901234567890123"},
    };
    for (const Case& c : cases) {
        const TKnownAnswerLine parsed = ParseKnownAnswerLine(c.line);
        EXPECT_EQ(parsed.Kind, c.kind) << c.line;
        if (c.kind == WrongFieldCount) {
            EXPECT_EQ(parsed.Fields, c.fields) << c.line;
        }
        if (c.field_name != nullptr) {
            ASSERT_NE(parsed.FieldName, nullptr) << c.line;
            EXPECT_STREQ(parsed.FieldName, c.field_name) << c.line;
            EXPECT_EQ(parsed.FieldText, c.field_text) << c.line;
        }
        // Both accepted rows, padded or not, give the same parsed row.
        if (c.kind == Row) {
            EXPECT_EQ(RowText(parsed.Row),
                      "1\t00000000000000000000000000000003\t00000000000000000000000000000005\t"
                      "00000000000000000000000000000006\t00000000000000000000000000000abc");
        }
    }
}

// Each supported engine must reproduce every row's output from its message, key, vector and
// direction.
TEST(KnownAnswers, CipherBlockReproducesEveryVector) {
    const std::vector<qel_test::KnownAnswerRow> rows = qel_test::ReadKnownAnswerRows();
    for (const TEngine* engine : SupportedEngines()) {
        for (const qel_test::KnownAnswerRow& r : rows) {
            TBlock128 out{};
            CipherBlock(*engine, r.row.Message, r.row.Key, r.row.Vector, out, r.row.Direction);
            EXPECT_EQ(out, r.row.Out)
                << "cipher_kat.tsv line " << r.line << ", engine " << EngineName(*engine);
        }
    }
}
