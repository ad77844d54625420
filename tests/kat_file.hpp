// SPDX-License-Identifier: MIT
// Reads tests/data/cipher_kat.tsv: direction, key, vector, message, out,
// tab-separated, one vector a line; '#' lines are comments.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qel_test {

struct KnownAnswerRow {
    int line;
    std::string direction, key, vector, message, out;
};

inline std::vector<KnownAnswerRow> ReadKnownAnswerRows(const std::string& path) {
    std::ifstream file(path);
    EXPECT_TRUE(file) << "cannot open " << path;
    std::vector<KnownAnswerRow> rows;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        KnownAnswerRow row{number, {}, {}, {}, {}, {}};
        std::istringstream fields(line);
        for (std::string* field : {&row.direction, &row.key, &row.vector, &row.message, &row.out})
            std::getline(fields, *field, '\t');
        rows.push_back(row);
    }
    EXPECT_GE(rows.size(), 24u) << path;
    return rows;
}

}  // namespace qel_test
