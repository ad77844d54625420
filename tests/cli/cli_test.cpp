#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <qel/qel.hpp>

#include "../kat_file.hpp"
#include "json.hpp"
#include "program.hpp"

using qel_test::Json;
using qel_test::Launch;
using qel_test::Outcome;
using qel_test::Program;
using qel_test::Qel;

namespace {

using KnownAnswer = qel_test::KnownAnswerRow;

std::vector<KnownAnswer> LoadKnownAnswers() {
    return qel_test::ReadKnownAnswerRows(QEL_TEST_DATA_DIR "/cipher_kat.tsv");
}

// The keys whose split value is 0 or 2^127 - 1.
bool DestroysInformation(const std::string& key) {
    static const std::set<std::string> kKeys = {
        "00000000000000000000000000000000", "80000000000000000000000000000000",
        "7fffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff"};
    return kKeys.count(key) != 0;
}

// One line on standard error, "qel: " and the expected text, nothing else.
void ExpectOneErrorLine(const Outcome& outcome, const std::string& part) {
    const std::string& err = outcome.err;
    EXPECT_EQ(err.rfind("qel: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(err.empty() || err.back() != '\n') << err;
    EXPECT_NE(err.find(part), std::string::npos) << "missing \"" << part << "\" in " << err;
}

const std::string kKey = "2319abcdd98d0dbb80806f3994b84956";

TEST(KnownAnswers, CipherReproducesEveryRow) {
    for (const KnownAnswer& row : LoadKnownAnswers()) {
        const Outcome r =
            Qel({"cipher", "-d", row.direction, "-k", row.key, "-v", row.vector, row.message});
        EXPECT_EQ(r.status, 0) << "line " << row.line << ": " << r.err;
        EXPECT_EQ(r.out, row.out + "\n") << "cipher_kat.tsv line " << row.line;
    }
}

TEST(KnownAnswers, EncryptThenDecryptGivesTheBlockBack) {
    for (const KnownAnswer& row : LoadKnownAnswers()) {
        const Outcome encrypted = Qel({"encrypt", "-k", row.key, "-v", row.vector, row.message});
        const Outcome decrypted =
            Qel({"decrypt", "-k", row.key, "-v", row.vector, encrypted.out.substr(0, 32)});
        if (DestroysInformation(row.key)) {
            for (const Outcome* refused : {&encrypted, &decrypted}) {
                EXPECT_EQ(refused->status, 2) << "line " << row.line;
                EXPECT_EQ(refused->out, "") << "line " << row.line;
                ExpectOneErrorLine(*refused, "destroys information");
            }
            continue;
        }
        EXPECT_EQ(encrypted.status, 0) << "line " << row.line << ": " << encrypted.err;
        ASSERT_EQ(encrypted.out.size(), 33u) << "line " << row.line;
        if (row.direction == "1") {
            EXPECT_EQ(encrypted.out, row.out + "\n") << "line " << row.line;
        }
        EXPECT_EQ(decrypted.status, 0) << "line " << row.line << ": " << decrypted.err;
        EXPECT_EQ(decrypted.out, row.message + "\n") << "line " << row.line;
    }
}

TEST(Blocks, EveryAcceptedFormGivesTheSameLowercaseResult) {
    const Outcome r = Qel({"encrypt", "-k", "0X" + kKey, "0xABC", "abc", "000ABC", "0XaBc"});
    EXPECT_EQ(r.status, 0) << r.err;
    const Outcome one = Qel({"encrypt", "-k", kKey, "-v", "0", "abc"});
    ASSERT_EQ(one.out.size(), 33u);
    EXPECT_EQ(r.out, one.out + one.out + one.out + one.out);
    EXPECT_EQ(one.out.find_first_not_of("0123456789abcdef"), 32u);
}

TEST(Blocks, ResultsComeInTheOrderOfTheArguments) {
    const Outcome all = Qel({"encrypt", "-k", kKey, "1", "2", "3"});
    std::string one_by_one;
    for (const char* block : {"1", "2", "3"}) one_by_one += Qel({"encrypt", "-k", kKey, block}).out;
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, one_by_one);
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 3);
}

TEST(Inverse, UndoesItselfAndIsTheKeyDecryptUses) {
    EXPECT_EQ(Qel({"inverse", "1"}).out, "00000000000000000000000000000001\n");
    EXPECT_EQ(Qel({"inverse", "0x2"}).out, "40000000000000000000000000000000\n");
    for (const std::string& key : {kKey, std::string("fffffffffffffffffffffffffffffffe"),
                                  std::string("00000000000000000000000000000005")}) {
        const Outcome inverse = Qel({"inverse", key});
        ASSERT_EQ(inverse.status, 0) << inverse.err;
        ASSERT_EQ(inverse.out.size(), 33u);
        const std::string inverse_key = inverse.out.substr(0, 32);
        EXPECT_EQ(Qel({"inverse", inverse_key}).out, key + "\n");
        EXPECT_EQ(Qel({"decrypt", "-k", key, "-v", "77", "1234", "0"}).out,
                  Qel({"cipher", "-d", "0", "-k", inverse_key, "-v", "77", "1234", "0"}).out);
    }
}

TEST(Cipher, AcceptsKeysThatDestroyInformation) {
    // Such a key maps different blocks onto one: the reason encrypt refuses it.
    for (const char* key : {"0", "7fffffffffffffffffffffffffffffff"}) {
        const Outcome r = Qel({"cipher", "-d", "1", "-k", key, "3", "5", "6"});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.size(), 3 * 33u);
        EXPECT_EQ(r.out.substr(0, 33), r.out.substr(33, 33));
        EXPECT_EQ(r.out.substr(0, 33), r.out.substr(66, 33));
    }
}

TEST(StandardInput, SkipsBlankAndCommentLinesAndSurroundingSpace) {
    const Outcome r = Qel({"encrypt", "-k", kKey},
                          "# blocks\n\n   \n  1  \r\n2\r\n\t0x3\n  # indented comment\n4");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Qel({"encrypt", "-k", kKey, "1", "2", "3", "4"}).out);
}

TEST(StandardInput, EmptyInputWritesNothing) {
    const Outcome r = Qel({"decrypt", "-k", kKey}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(StandardInput, BadLineStopsTheRunAfterTheResultsBeforeIt) {
    const Outcome r = Qel({"encrypt", "-k", kKey}, "1\n# two\n2\n\n12 34\n3\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Qel({"encrypt", "-k", kKey, "1", "2"}).out);
    ExpectOneErrorLine(r, "line 5 of standard input");
    ExpectOneErrorLine(r, "\"12 34\"");
}

TEST(StandardInput, EachResultIsWrittenBeforeTheNextLineArrives) {
    Program qel(Launch{{"encrypt", "-k", kKey}, {}, {}});
    for (const char* block : {"1", "2", "3"}) {
        ASSERT_TRUE(qel.Write(std::string(block) + "\n"));
        const std::optional<std::string> line = qel.ReadLine(std::chrono::seconds(30));
        ASSERT_TRUE(line.has_value()) << "no result for " << block << " before the next line";
        EXPECT_EQ(*line + "\n", Qel({"encrypt", "-k", kKey, block}).out);
    }
    const Outcome rest = qel.Finish();
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(rest.out, "");
}

// What qel must write for these blocks: the library's results, one a line.
std::string LibraryResults(const std::vector<qel::TBlock128>& blocks, const std::string& key,
                           std::uint8_t direction) {
    qel::TBlock128 k{};
    EXPECT_TRUE(qel::ParseBlock(key, k));
    std::string text;
    for (const qel::TBlock128& block : blocks) {
        qel::TBlock128 out;
        qel::CipherBlock(block, k, qel::TBlock128{}, out, direction);
        text += qel::FormatBlock(out) + "\n";
    }
    return text;
}

TEST(StandardInput, ManyLinesInAnyLayoutGiveTheLibrarysResultsInOrder) {
    // Enough lines for several reads and batches, every accepted form mixed.
    std::mt19937_64 random(12);
    std::vector<qel::TBlock128> blocks;
    std::string input;
    for (int i = 0; i < 6000; ++i) {
        if (i % 7 == 3) input += "# comment " + std::to_string(i) + "\n";
        if (i % 11 == 5) input += " \t\r\n";
        qel::TBlock128 block{};
        for (std::uint16_t& word : block.Words) word = std::uint16_t(random());
        if (i % 13 == 0) block = qel::TBlock128{{std::uint16_t(i % 10), 0, 0, 0, 0, 0, 0, 0}};
        blocks.push_back(block);
        std::string text = qel::FormatBlock(block);
        if (i % 3 == 1) text = "0x" + text;
        if (i % 5 == 2) std::transform(text.begin(), text.end(), text.begin(), ::toupper);
        if (i % 13 == 0) text = std::to_string(i % 10);
        input += std::string(std::size_t(i % 4), ' ') + text + (i % 2 ? "\r\n" : "\n");
    }
    for (const auto& [command, direction] :
         {std::pair<const char*, std::uint8_t>{"encrypt", 1}, {"cipher", 0}}) {
        std::vector<std::string> args = {command, "-k", kKey};
        if (direction == 0) args = {command, "-d", "0", "-k", kKey};
        const Outcome r = Qel(args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == LibraryResults(blocks, kKey, direction))
            << command << ": " << r.out.size() << " bytes written";
    }
}

TEST(StandardInput, LinesUpTo1024BytesAreAcceptedLongerOnesRefusedWithTheirNumber) {
    const auto padded = [](std::size_t bytes) { return std::string(bytes - 3, ' ') + "abc"; };
    struct Case {
        std::string line;
        bool accepted;
    };
    const Case cases[] = {
        {padded(1024) + "\n", true},
        {padded(1024) + "\r\n", true},
        {padded(1024), true},  // the last line, without a line ending
        {"#" + std::string(1023, 'x') + "\n", true},
        {padded(1025) + "\n", false},
        {padded(1024) + "\r\r\n", false},
        {padded(1025), false},
        {"#" + std::string(5000, 'x') + "\n", false},
        {std::string(200000, '1') + "\n", false},
    };
    const std::string one = Qel({"encrypt", "-k", kKey, "1"}).out;
    const std::string abc = Qel({"encrypt", "-k", kKey, "abc"}).out;
    for (const Case& c : cases) {
        const bool last = c.line.back() != '\n';
        const Outcome r = Qel({"encrypt", "-k", kKey}, "1\n\n" + c.line + (last ? "" : "\n1\n"));
        SCOPED_TRACE(c.line.size());
        if (c.accepted) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, one + (c.line[0] == '#' ? "" : abc) + (last ? "" : one));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, one);
            ExpectOneErrorLine(r, "line 3 of standard input: longer than 1024 bytes");
        }
    }
}

TEST(StandardInput, AnEndlessLineIsRefusedWithoutBeingReadWhole) {
    Program qel(Launch{{"encrypt", "-k", kKey}, {}, {}});
    ASSERT_TRUE(qel.Write("1\n"));
    // Far more than qel reads at once: it must stop reading and close its input.
    EXPECT_FALSE(qel.Write(std::string(std::size_t(64) << 20, '0')));
    const Outcome r = qel.Finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Qel({"encrypt", "-k", kKey, "1"}).out);
    ExpectOneErrorLine(r, "line 2 of standard input: longer than 1024 bytes");
}

TEST(StandardInput, AReadErrorIsReportedNotTakenForTheEnd) {
    Launch launch{{"decrypt", "-k", kKey}, {}, {}};
    launch.in_file = "/";
    const Outcome r = Qel(launch);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ExpectOneErrorLine(r, "error reading standard input: Is a directory");
}

TEST(Output, WriteErrorsAreReported) {
    const Outcome full = Qel(Launch{{"encrypt", "-k", kKey, "1"}, {}, "/dev/full"});
    EXPECT_EQ(full.status, 1);
    ExpectOneErrorLine(full, "error writing standard output");

    // The reader goes away: the program says so instead of dying silently.
    Program qel(Launch{{"encrypt", "-k", kKey}, {}, {}});
    ASSERT_TRUE(qel.Write("1\n"));
    ASSERT_TRUE(qel.ReadLine(std::chrono::seconds(30)).has_value());
    qel.CloseOutput();
    qel.Write("2\n");
    const Outcome closed = qel.Finish();
    EXPECT_EQ(closed.status, 1);
    ExpectOneErrorLine(closed, "error writing standard output: Broken pipe");
}

TEST(HelpAndVersion, GoToStandardOutputWithStatusZero) {
    const Outcome help = Qel({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* word : {"Usage: qel", "encrypt", "decrypt", "cipher", "inverse", "speed"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    for (const char* command : {"encrypt", "decrypt", "cipher", "inverse", "speed"}) {
        const Outcome r = Qel({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(std::string("Usage: qel ") + command), std::string::npos) << r.out;
    }
    EXPECT_NE(Qel({"cipher", "--help"}).out.find("--direction"), std::string::npos);
    const Outcome version = Qel({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("qel ") + QEL_VERSION + "\n");
}

struct BadInput {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string message;
};

void PrintTo(const BadInput& bad, std::ostream* os) { *os << bad.name; }

class BadInputs : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, OneErrorLineAndNothingOnStandardOutput) {
    const BadInput& bad = GetParam();
    const Outcome r = Qel(Launch{bad.args, bad.env, {}}, bad.input);
    EXPECT_EQ(r.status, bad.status);
    EXPECT_EQ(r.out, "");
    ExpectOneErrorLine(r, bad.message);
}

const std::string k33 = "123456789012345678901234567890123";

INSTANTIATE_TEST_SUITE_P(
    Cli, BadInputs,
    testing::Values(
        BadInput{"NoCommand", {}, "", {}, 2, "no command given"},
        BadInput{"UnknownCommand", {"frobnicate"}, "", {}, 2, "unknown command \"frobnicate\""},
        BadInput{"UnknownOption", {"encrypt", "-k", "1", "--fast", "1"}, "", {}, 2, "--fast"},
        BadInput{"UnknownTopOption", {"--fast"}, "", {}, 2, "--fast"},
        BadInput{"MissingKey", {"encrypt", "1"}, "", {}, 2, "--key is required"},
        BadInput{"KeyWithoutValue", {"decrypt", "-k"}, "", {}, 2, "--key"},
        BadInput{"KeyTwice", {"encrypt", "-k", "1", "-k", "2", "3"}, "", {}, 2, "--key"},
        BadInput{"BadHexKey", {"encrypt", "-k", "12g4", "1"}, "", {}, 2,
                 "bad key \"12g4\": \"g\" is not a hexadecimal digit"},
        BadInput{"LongBlock", {"encrypt", "-k", "1", k33}, "", {}, 2,
                 "bad block \"" + k33 + "\": 33 digits"},
        BadInput{"BadBlockAfterGoodOnes", {"encrypt", "-k", "1", "1", "2", "x3"}, "", {}, 2,
                 "bad block \"x3\""},
        BadInput{"EmptyBlock", {"cipher", "-d", "1", "-k", "1", ""}, "", {}, 2, "no hexadecimal digits"},
        BadInput{"PrefixOnly", {"cipher", "-d", "1", "-k", "1", "0x"}, "", {}, 2, "bad block \"0x\""},
        BadInput{"SignedBlock", {"encrypt", "-k", "1", "--", "-5"}, "", {}, 2, "bad block \"-5\""},
        BadInput{"BadVector", {"decrypt", "-k", "3", "-v", "0xx", "1"}, "", {}, 2, "bad vector \"0xx\""},
        BadInput{"DirectionTwo", {"cipher", "-d", "2", "-k", "1", "1"}, "", {}, 2,
                 "bad direction \"2\": expected 0 or 1"},
        BadInput{"MissingDirection", {"cipher", "-k", "1", "1"}, "", {}, 2, "--direction is required"},
        BadInput{"EncryptZeroKey", {"encrypt", "-k", "0", "1"}, "", {}, 2,
                 "key \"0\" refused: its split value is 0, and such a key destroys information"},
        BadInput{"EncryptTopBitKey", {"encrypt", "-k", "80000000000000000000000000000000"}, "1\n", {},
                 2, "split value is 0"},
        BadInput{"DecryptAllOnesKey", {"decrypt", "-k", "ffffffffffffffffffffffffffffffff", "1"},
                 "", {}, 2, "split value is 2^127 - 1, and such a key destroys information"},
        BadInput{"InverseOfZero", {"inverse", "0"}, "", {}, 2, "key \"0\" has no inverse"},
        BadInput{"InverseOfMinusOneBlock", {"inverse", "7fffffffffffffffffffffffffffffff"}, "", {},
                 2, "has no inverse"},
        BadInput{"InverseWithoutKey", {"inverse"}, "", {}, 2, "KEY is required"},
        BadInput{"InverseTwoKeys", {"inverse", "1", "2"}, "", {}, 2, "not expected: 2"},
        BadInput{"InverseBadKey", {"inverse", "0x1g"}, "", {}, 2, "bad key \"0x1g\""},
        BadInput{"UnknownImplementation", {"speed", "--impl", "fast"}, "", {}, 2,
                 "unknown implementation \"fast\""},
        BadInput{"ZeroRuns", {"speed", "--runs", "0"}, "", {}, 2, "--runs \"0\""},
        BadInput{"WordBlocks", {"speed", "--blocks", "many"}, "", {}, 2, "--blocks \"many\""},
        BadInput{"HugeBlocks", {"speed", "--blocks", "99999999999"}, "", {}, 2, "--blocks"},
        BadInput{"BadEngineVariable", {"inverse", "3"}, "", {{"QEL_ENGINE", "turbo"}}, 2,
                 "QEL_ENGINE"},
        BadInput{"BadFirstLine", {"encrypt", "-k", "1"}, "zz\n1\n", {}, 1,
                 "line 1 of standard input: bad block \"zz\""},
        BadInput{"SpaceInsideLine", {"cipher", "-d", "0", "-k", "1"}, "\n# c\n1 2\n", {}, 1,
                 "line 3 of standard input: bad block \"1 2\""},
        BadInput{"LongLine", {"decrypt", "-k", "1"}, k33 + "\n", {}, 1, "33 digits"},
        BadInput{"ControlCharacter", {"encrypt", "-k", "1"}, std::string("1\0002\n", 4), {}, 1,
                 "\"1\\x002\""}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// The speed report as JSON: every implementation with its quartiles,
// throughput and samples, checked against each other.
void ExpectSpeedJson(const Outcome& r, int blocks, int runs) {
    ASSERT_EQ(r.status, 0) << r.err;
    std::string error;
    const std::optional<Json> json = qel_test::ParseJson(r.out, &error);
    ASSERT_TRUE(json.has_value()) << error << "\n" << r.out;
    ASSERT_EQ(json->kind, Json::Kind::Object);
    auto number = [](const Json* value) {
        EXPECT_TRUE(value != nullptr && value->kind == Json::Kind::Number);
        return value != nullptr ? value->number : std::nan("");
    };
    EXPECT_EQ(number(json->Find("blocks")), blocks);
    EXPECT_EQ(number(json->Find("runs")), runs);
    for (const char* fact : {"cpu", "compiler", "compiler_flags", "build_type"})
        EXPECT_TRUE(json->Find(fact) && json->Find(fact)->kind == Json::Kind::String) << fact;
    const Json* implementations = json->Find("implementations");
    ASSERT_TRUE(implementations && implementations->kind == Json::Kind::Array);
    ASSERT_FALSE(implementations->array.empty());
    for (const Json& impl : implementations->array) {
        const Json* name = impl.Find("name");
        ASSERT_TRUE(name && name->kind == Json::Kind::String);
        SCOPED_TRACE(name->string);
        const Json* ns = impl.Find("ns_per_block");
        ASSERT_TRUE(ns && ns->kind == Json::Kind::Object);
        const double median = number(ns->Find("median"));
        const double q1 = number(ns->Find("q1"));
        const double q3 = number(ns->Find("q3"));
        EXPECT_GT(q1, 0);
        EXPECT_LE(q1, median);
        EXPECT_LE(median, q3);
        EXPECT_NEAR(number(impl.Find("blocks_per_second")) * median, 1e9, 1e9 * 1e-6);
        const Json* samples = impl.Find("samples_ns_per_block");
        ASSERT_TRUE(samples && samples->kind == Json::Kind::Array);
        ASSERT_EQ(samples->array.size(), std::size_t(runs));
        std::vector<double> sorted;
        for (const Json& sample : samples->array) sorted.push_back(number(&sample));
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted.front() <= q1 && q3 <= sorted.back(), true);
        const Json* message = impl.Find("message");
        ASSERT_TRUE(message && message->kind == Json::Kind::String);
        EXPECT_EQ(message->string.rfind("La temps mis est de ", 0), 0u) << message->string;
    }
}

TEST(Speed, JsonHoldsEveryFieldOfEachImplementation) {
    ExpectSpeedJson(Qel({"speed", "--json", "--runs", "3", "--blocks", "100"}), 100, 3);
}

TEST(Speed, AllNamesEveryImplementationOnceAndRefusesTheUnsupportedOnes) {
    const Outcome r = Qel({"speed", "--json", "--impl", "all", "--runs", "3", "--blocks", "20"});
    ExpectSpeedJson(r, 20, 3);
    const std::optional<Json> json = qel_test::ParseJson(r.out);
    ASSERT_TRUE(json.has_value());
    std::multiset<std::string> names;
    for (const Json& impl : json->Find("implementations")->array) {
        names.insert(impl.Find("name")->string);
        const Json* constant_time = impl.Find("constant_time");
        ASSERT_TRUE(constant_time && constant_time->kind == Json::Kind::Boolean);
        EXPECT_EQ(constant_time->boolean, qel::FindEngine(impl.Find("name")->string)->ConstantTime);
    }
    const Json* skipped = json->Find("skipped");
    ASSERT_TRUE(skipped && skipped->kind == Json::Kind::Array);
    for (const Json& impl : skipped->array) {
        const std::string name = impl.Find("name")->string;
        names.insert(name);
        EXPECT_FALSE(impl.Find("reason")->string.empty()) << name;
        const Outcome refused = Qel({"speed", "--impl", name});
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, "");
        ExpectOneErrorLine(refused, "cannot run here");
    }
    std::multiset<std::string> table;
    for (const qel::TEngine& engine : qel::Engines()) table.insert(engine.Name);
    EXPECT_EQ(names, table);
}

TEST(Speed, TextReportNamesTheBuildAndEndsWithTheWindowSentence) {
    const Outcome r = Qel({"speed", "--impl", "reference", "--blocks", "10"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* part : {"CPU:", "compiler:", "flags:", "build type:", "reference",
                             "3 runs (fewer than 11", "ns per block:", "median", "q1", "q3",
                             "blocks per second:", "MB/s:", "La temps mis est de "})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

}  // namespace
