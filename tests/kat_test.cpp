#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

using namespace qel;
using qel_test::ForEachEngine;

namespace {

struct Vector {
    int line;
    int direction;
    TBlock128 key, vector, message, out;
};

// direction, key, vector, message, out: tab-separated, '#' lines are comments.
std::vector<Vector> LoadKnownAnswers() {
    std::ifstream file(QEL_TEST_DATA_DIR "/cipher_kat.tsv");
    EXPECT_TRUE(file) << "cannot open cipher_kat.tsv";
    std::vector<Vector> vectors;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string direction, key, vector, message, out;
        std::getline(fields, direction, '\t');
        std::getline(fields, key, '\t');
        std::getline(fields, vector, '\t');
        std::getline(fields, message, '\t');
        std::getline(fields, out, '\t');
        Vector v{number, direction == "1" ? 1 : 0, {}, {}, {}, {}};
        const bool ok = (direction == "0" || direction == "1") && key.size() == 32 &&
                        ParseBlock(key, v.key) && ParseBlock(vector, v.vector) &&
                        ParseBlock(message, v.message) && ParseBlock(out, v.out) &&
                        FormatBlock(v.out) == out;
        EXPECT_TRUE(ok) << "cipher_kat.tsv line " << number << ": " << line;
        if (ok) vectors.push_back(v);
    }
    return vectors;
}

}  // namespace

TEST(KnownAnswers, CipherBlockReproducesEveryVector) {
    const std::vector<Vector> vectors = LoadKnownAnswers();
    ASSERT_GE(vectors.size(), 24u);
    ForEachEngine([&](Engine engine) {
        for (const Vector& v : vectors) {
            TBlock128 out{};
            CipherBlock(v.message, v.key, v.vector, out, std::uint8_t(v.direction));
            EXPECT_EQ(out, v.out) << "cipher_kat.tsv line " << v.line << ", engine "
                                  << EngineName(engine);
        }
    });
}
