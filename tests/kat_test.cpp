// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "kat_file.hpp"
#include "test_support.hpp"

using namespace qel;
using qel_test::SupportedEngines;

namespace {

struct Vector {
    int line;
    int direction;
    TBlock128 key, vector, message, out;
};

// Every block exactly as FormatBlock writes it.
std::vector<Vector> LoadKnownAnswers() {
    std::vector<Vector> vectors;
    for (const qel_test::KnownAnswerRow& row :
         qel_test::ReadKnownAnswerRows(QEL_TEST_DATA_DIR "/cipher_kat.tsv")) {
        Vector v{row.line, row.direction == "1" ? 1 : 0, {}, {}, {}, {}};
        const bool ok = (row.direction == "0" || row.direction == "1") &&
                        ParseBlock(row.key, v.key) && FormatBlock(v.key) == row.key &&
                        ParseBlock(row.vector, v.vector) && FormatBlock(v.vector) == row.vector &&
                        ParseBlock(row.message, v.message) &&
                        FormatBlock(v.message) == row.message && ParseBlock(row.out, v.out) &&
                        FormatBlock(v.out) == row.out;
        EXPECT_TRUE(ok) << "cipher_kat.tsv line " << row.line;
        if (ok) vectors.push_back(v);
    }
    return vectors;
}

}  // namespace

TEST(KnownAnswers, CipherBlockReproducesEveryVector) {
    const std::vector<Vector> vectors = LoadKnownAnswers();
    ASSERT_GE(vectors.size(), 24u);
    for (const TEngine* engine : SupportedEngines()) {
        for (const Vector& v : vectors) {
            TBlock128 out{};
            CipherBlock(*engine, v.message, v.key, v.vector, out, std::uint8_t(v.direction));
            EXPECT_EQ(out, v.out) << "cipher_kat.tsv line " << v.line << ", engine "
                                  << EngineName(*engine);
        }
    }
}
