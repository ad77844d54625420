// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <qel/qel.hpp>

#include "../kat_file.hpp"
#include "program.hpp"
#include "quote_text.hpp"
#include "scratch_directory.hpp"

using Json = nlohmann::json;
using qel_test::Launch;
using qel_test::Outcome;
using qel_test::Program;
using qel_test::Qel;
using qel_test::ScratchDirectory;

namespace {

using KnownAnswer = qel_test::KnownAnswerRow;

// Reads the rows of the known-answer table at QEL_KAT_FILE again on each call, in file order.
std::vector<KnownAnswer> LoadKnownAnswers() { return qel_test::ReadKnownAnswerRows(QEL_KAT_FILE); }

// The keys whose split value is 0 or 2^127 - 1.
bool DestroysInformation(const std::string& key) {
    // Matched as text, so only these exact 32-digit lowercase forms count. "0", "0x0" or an
    // uppercase form returns false.
    static const std::set<std::string> kKeys = {
        "00000000000000000000000000000000", "80000000000000000000000000000000",
        "7fffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff"};
    return kKeys.count(key) != 0;
}

// One line on standard error, "qel: " and the expected text, nothing else.
void ExpectOneErrorLine(const Outcome& outcome, const std::string& part) {
    const std::string& err = outcome.err;
    // Together these checks require a single line: it starts with "qel: ", has exactly one
    // newline, ends with that newline, and contains part. Tests that call this twice check two
    // parts of the same line.
    EXPECT_EQ(err.rfind("qel: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(err.empty() || err.back() != '\n') << err;
    EXPECT_NE(err.find(part), std::string::npos) << "missing \"" << part << "\" in " << err;
}

// A key that encrypt and decrypt accept, shared by the tests below. The results under it come from
// the library, not from fixed text.
const std::string kKey = "23a97c0d55092391382037b80cf34956";

TEST(KnownAnswers, CipherReproducesEveryRow) {
    for (const KnownAnswer& row : LoadKnownAnswers()) {
        // Each row supplies the direction, key, vector and message. The output must be the row's
        // out plus one newline.
        const Outcome r =
            Qel({"cipher", "-d", row.direction, "-k", row.key, "-v", row.vector, row.message});
        EXPECT_EQ(r.status, 0) << "line " << row.line << ": " << r.err;
        EXPECT_EQ(r.out, row.out + "\n") << "cipher_kat.tsv line " << row.line;
    }
}

TEST(KnownAnswers, EncryptThenDecryptGivesTheBlockBack) {
    for (const KnownAnswer& row : LoadKnownAnswers()) {
        const Outcome encrypted = Qel({"encrypt", "-k", row.key, "-v", row.vector, row.message});
        // Decrypt is fed encrypt's 32 digits without the trailing newline.
        const Outcome decrypted =
            Qel({"decrypt", "-k", row.key, "-v", row.vector, encrypted.out.substr(0, 32)});
        // For the four keys with split value 0 or 2^127 - 1, both commands must refuse: status 2,
        // nothing on standard output, and one error line.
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
        // Encrypt works in direction 1, so its output is compared with out only on rows of that
        // direction. Decrypt must return the message on every accepted row.
        if (row.direction == "1") {
            EXPECT_EQ(encrypted.out, row.out + "\n") << "line " << row.line;
        }
        EXPECT_EQ(decrypted.status, 0) << "line " << row.line << ": " << decrypted.err;
        EXPECT_EQ(decrypted.out, row.message + "\n") << "line " << row.line;
    }
}

TEST(Blocks, EveryAcceptedFormGivesTheSameLowercaseResult) {
    // The key is written with a 0X prefix, and one block is spelled four ways: 0x prefix, bare,
    // leading zeros, and 0X with mixed case. Without -v the run must match the one with vector 0,
    // four times over.
    const Outcome r = Qel({"encrypt", "-k", "0X" + kKey, "0xABC", "abc", "000ABC", "0XaBc"});
    EXPECT_EQ(r.status, 0) << r.err;
    const Outcome one = Qel({"encrypt", "-k", kKey, "-v", "0", "abc"});
    ASSERT_EQ(one.out.size(), 33u);
    EXPECT_EQ(r.out, one.out + one.out + one.out + one.out);
    // The first byte outside the lowercase hexadecimal digits is at index 32, the newline. So a
    // result is always 32 lowercase digits.
    EXPECT_EQ(one.out.find_first_not_of("0123456789abcdef"), 32u);
}

// The block text rule written plainly: what ParseBlock and CheckBlockText,
// which decide on masks, must agree with.
struct PlainParse {
    // Which rule the text breaks, or None.
    qel::BlockTextFault fault;
    // The index of a bad character, the text's length when there are no digits, or the first digit
    // past the limit. On success it is the full length.
    std::size_t position;
    // The parsed value on success; zero otherwise.
    qel::TBlock128 block;
};
// Walks the text once. It skips an optional 0x or 0X, folds A to F to lowercase, and shifts each
// digit into the block from the bottom. A bad character is reported at its own index before the
// length is checked: "0x", then 33 a's, then "g" gives NotHexDigit at 35, not TooManyDigits. With
// no digits the result is NoDigits at the end of the text. With more than kMaxBlockDigits digits
// it is TooManyDigits at prefix + kMaxBlockDigits.
PlainParse ParsePlainly(std::string_view text) {
    const std::string_view kDigits = "0123456789abcdef";
    // OR with 0x20 turns ASCII 'X' into 'x', so the prefix matches in either case. A lone "0" has
    // no prefix.
    const std::size_t prefix =
        text.size() >= 2 && text[0] == '0' && (text[1] | 0x20) == 'x' ? 2 : 0;
    qel::TBlock128 block{};
    for (std::size_t i = prefix; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'F' ? char(text[i] + 32) : text[i];
        const std::size_t digit = kDigits.find(c);
        if (digit == std::string_view::npos) return {qel::BlockTextFault::NotHexDigit, i, {}};
        // Shifts the eight words left by one hex digit, as one 128-bit number. Each word moves its
        // low 12 bits up and takes in the top 4 bits of the word below.
        for (int w = 7; w > 0; --w)
            block.Words[w] = std::uint16_t(block.Words[w] << 4 | block.Words[w - 1] >> 12);
        // The new digit fills the freed low 4 bits of word 0. For "12", word 0 becomes 0x1 and
        // then 0x12.
        block.Words[0] = std::uint16_t(block.Words[0] << 4 | digit);
    }
    // Reached only when every character after the prefix was a digit, so an empty text and a bare
    // prefix both end here.
    if (text.size() == prefix) return {qel::BlockTextFault::NoDigits, text.size(), {}};
    if (text.size() - prefix > qel::kMaxBlockDigits)
        return {qel::BlockTextFault::TooManyDigits, prefix + qel::kMaxBlockDigits, {}};
    return {qel::BlockTextFault::None, text.size(), block};
}

void ExpectParsedPlainly(const std::string& text) {
    const PlainParse plain = ParsePlainly(text);
    // A value that no parse of these texts gives as a failed result, so a ParseBlock that wrote
    // into block on failure would be seen.
    const qel::TBlock128 untouched{{7, 7, 7, 7, 7, 7, 7, 7}};
    qel::TBlock128 block = untouched;
    const bool ok = plain.fault == qel::BlockTextFault::None;
    // ParseBlock must succeed exactly when the plain rule finds no fault. On success it must store
    // the plain value; on failure it must leave the block untouched. CheckBlockText must report
    // the same fault at the same position.
    ASSERT_EQ(qel::ParseBlock(text, block), ok) << qel::QuoteText(text);
    EXPECT_EQ(block, ok ? plain.block : untouched) << qel::QuoteText(text);
    const qel::BlockTextCheck check = qel::CheckBlockText(text);
    EXPECT_EQ(check.fault, plain.fault) << qel::QuoteText(text);
    EXPECT_EQ(check.position, plain.position) << qel::QuoteText(text);
}

TEST(BlockText, EveryByteAtEveryPlaceAsThePlainRuleSays) {
    // Every byte value, 0 and those above 127 included, at every place of an all-'a' text. The
    // lengths sit around 8 and 32 and just past 32, each with and without 0x.
    for (int c = 0; c < 256; ++c) {
        for (const std::size_t length : {1, 2, 8, 9, 31, 32, 33, 40}) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, 'a');
                text[at] = char(c);
                ExpectParsedPlainly(text);
                ExpectParsedPlainly("0x" + text);
            }
        }
    }
    // The fixed seed gives the same texts on every run. Lengths run from 0 to 35. Odd iterations
    // draw only from the first 22 characters, the hex digits in both cases, so valid and over-long
    // blocks are common. Even iterations also draw x, X, g and space.
    std::mt19937_64 random(7);
    const std::string_view kAlphabet = "0123456789abcdefABCDEFxXg ";
    for (int i = 0; i < 20000; ++i) {
        std::string text(random() % 36, '0');
        for (char& c : text) c = kAlphabet[random() % (i % 2 ? 22 : kAlphabet.size())];
        ExpectParsedPlainly(text);
    }
}

TEST(Blocks, ResultsComeInTheOrderOfTheArguments) {
    // Three blocks in one run must give the single-block runs' lines, joined in argument order.
    const Outcome all = Qel({"encrypt", "-k", kKey, "1", "2", "3"});
    std::string one_by_one;
    for (const char* block : {"1", "2", "3"}) one_by_one += Qel({"encrypt", "-k", kKey, block}).out;
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, one_by_one);
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 3);
}

TEST(Inverse, UndoesItselfAndIsTheKeyDecryptUses) {
    // The inverse is printed as 32 digits with leading zeros. Key 1 is its own inverse.
    EXPECT_EQ(Qel({"inverse", "1"}).out, "00000000000000000000000000000001\n");
    EXPECT_EQ(Qel({"inverse", "0x2"}).out, "40000000000000000000000000000000\n");
    // Each key is written as 32 lowercase digits, because inverting twice is compared with the key
    // as text.
    for (const std::string& key : {kKey, std::string("fffffffffffffffffffffffffffffffe"),
                                   std::string("00000000000000000000000000000005")}) {
        const Outcome inverse = Qel({"inverse", key});
        ASSERT_EQ(inverse.status, 0) << inverse.err;
        ASSERT_EQ(inverse.out.size(), 33u);
        const std::string inverse_key = inverse.out.substr(0, 32);
        EXPECT_EQ(Qel({"inverse", inverse_key}).out, key + "\n");
        // Decrypt must print the same lines as cipher in direction 0 under the inverse key, for
        // two blocks and the same vector.
        EXPECT_EQ(Qel({"decrypt", "-k", key, "-v", "77", "1234", "0"}).out,
                  Qel({"cipher", "-d", "0", "-k", inverse_key, "-v", "77", "1234", "0"}).out);
    }
}

TEST(Cipher, AcceptsKeysThatDestroyInformation) {
    // Such a key maps different blocks onto one: the reason encrypt refuses it.
    for (const char* key : {"0", "7fffffffffffffffffffffffffffffff"}) {
        // Under key 0 or the 7f... block, blocks 3, 5 and 6 must all give one result. Cipher runs
        // them with status 0 where encrypt would refuse the key.
        const Outcome r = Qel({"cipher", "-d", "1", "-k", key, "3", "5", "6"});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.size(), 3 * 33u);
        EXPECT_EQ(r.out.substr(0, 33), r.out.substr(33, 33));
        EXPECT_EQ(r.out.substr(0, 33), r.out.substr(66, 33));
    }
}

TEST(StandardInput, SkipsBlankAndCommentLinesAndSurroundingSpace) {
    // The input holds a comment, an empty line and a spaces-only line, padding, CRLF, a tab before
    // 0x, an indented comment, and a last line without a newline. Only the four blocks count, and
    // standard error stays empty.
    const Outcome r = Qel({"encrypt", "-k", kKey},
                          "# blocks\n\n   \n  1  \r\n2\r\n\t0x3\n  # indented comment\n4");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Qel({"encrypt", "-k", kKey, "1", "2", "3", "4"}).out);
}

TEST(StandardInput, EmptyInputWritesNothing) {
    // Empty standard input is no error: status 0 and no output at all.
    const Outcome r = Qel({"decrypt", "-k", kKey}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(StandardInput, BadLineStopsTheRunAfterTheResultsBeforeIt) {
    const Outcome r = Qel({"encrypt", "-k", kKey}, "1\n# two\n2\n\n12 34\n3\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Qel({"encrypt", "-k", kKey, "1", "2"}).out);
    // Both checks apply to the same single error line: it names the line number and quotes the
    // refused text.
    ExpectOneErrorLine(r, "line 5 of standard input");
    ExpectOneErrorLine(r, "\"12 34\"");
}

TEST(StandardInput, EachResultIsWrittenBeforeTheNextLineArrives) {
    // Each block is sent alone, and its result must arrive within 30 seconds before the next one
    // is sent. So qel cannot hold results back until its input ends.
    Program qel(Launch{{"encrypt", "-k", kKey}, {}, {}});
    for (const char* block : {"1", "2", "3"}) {
        ASSERT_TRUE(qel.Write(std::string(block) + "\n"));
        const std::optional<std::string> line = qel.ReadLine(std::chrono::seconds(30));
        ASSERT_TRUE(line.has_value()) << "no result for " << block << " before the next line";
        EXPECT_EQ(*line + "\n", Qel({"encrypt", "-k", kKey, block}).out);
    }
    // After the three results Finish collects nothing more, and the run ends with status 0.
    const Outcome rest = qel.Finish();
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(rest.out, "");
}

// The library's results for these blocks, under the key and the zero vector,
// in direction 1.
std::vector<qel::TBlock128> LibraryBlocks(const std::vector<qel::TBlock128>& blocks,
                                          const std::string& key) {
    // The key is parsed with the library's own ParseBlock; a key it refuses fails the test.
    qel::TBlock128 k{};
    EXPECT_TRUE(qel::ParseBlock(key, k));
    std::vector<qel::TBlock128> out(blocks.size());
    // The batch call with the zero vector in direction 1 is the reference for encrypt's raw binary
    // output.
    qel::CipherBlocks(blocks, k, qel::TBlock128{}, out, 1);
    return out;
}

// What qel must write for these blocks: the library's results, one a line.
std::string LibraryResults(const std::vector<qel::TBlock128>& blocks, const std::string& key,
                           std::uint8_t direction) {
    qel::TBlock128 k{};
    EXPECT_TRUE(qel::ParseBlock(key, k));
    std::string text;
    for (const qel::TBlock128& block : blocks) {
        qel::TBlock128 out;
        // Each block goes through CipherBlock alone with the zero vector, and its result is
        // formatted and ended with a newline. This is the text qel must write when no vector is
        // given.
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
    // Six thousand lines, enough to span several reads and batches. The pattern: a comment before
    // every seventh line, a blank line of space, tab and CR at i % 11 == 5, 0x on every third
    // line, uppercase on every fifth, zero to three leading spaces, and CRLF on odd lines.
    for (int i = 0; i < 6000; ++i) {
        if (i % 7 == 3) input += "# comment " + std::to_string(i) + "\n";
        if (i % 11 == 5) input += " \t\r\n";
        qel::TBlock128 block{};
        for (std::uint16_t& word : block.Words) word = std::uint16_t(random());
        // Every thirteenth block is the single digit i % 10, written bare and replacing any prefix
        // or case. For i = 26 the line is "6".
        if (i % 13 == 0) block = qel::TBlock128{{std::uint16_t(i % 10), 0, 0, 0, 0, 0, 0, 0}};
        blocks.push_back(block);
        std::string text = qel::FormatBlock(block);
        if (i % 3 == 1) text = "0x" + text;
        // Uppercasing runs after the prefix is added, so it also turns 0x into 0X, as for i = 7.
        if (i % 5 == 2) std::transform(text.begin(), text.end(), text.begin(), ::toupper);
        if (i % 13 == 0) text = std::to_string(i % 10);
        input += std::string(std::size_t(i % 4), ' ') + text + (i % 2 ? "\r\n" : "\n");
    }
    // The same input runs as encrypt, which uses direction 1, and as cipher -d 0. Each run is
    // checked against the library in its own direction.
    for (const auto& [command, direction] :
         {std::pair<const char*, std::uint8_t>{"encrypt", 1}, {"cipher", 0}}) {
        std::vector<std::string> args = {command, "-k", kKey};
        if (direction == 0) args = {command, "-d", "0", "-k", kKey};
        const Outcome r = Qel(args, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // With the comparison inside EXPECT_TRUE, a failure prints only the byte count instead of
        // both long texts.
        EXPECT_TRUE(r.out == LibraryResults(blocks, kKey, direction))
            << command << ": " << r.out.size() << " bytes written";
    }
}

TEST(StandardInput, LinesUpTo1024BytesAreAcceptedLongerOnesRefusedWithTheirNumber) {
    // padded(n) is a line of exactly n bytes: spaces, then "abc". The limit is counted without the
    // line ending: 1024 bytes pass with LF or CRLF. CR CR LF is refused, so only one CR before LF
    // counts as the ending.
    const auto padded = [](std::size_t bytes) { return std::string(bytes - 3, ' ') + "abc"; };
    struct Case {
        std::string line;
        bool accepted;
    };
    // Comment lines obey the limit too: "#" and 1023 x's make 1024 bytes and are accepted, while
    // 5000 x's are refused.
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
    // Reference result lines for block 1 and for block abc.
    const std::string one = Qel({"encrypt", "-k", kKey, "1"}).out;
    const std::string abc = Qel({"encrypt", "-k", kKey, "abc"}).out;
    for (const Case& c : cases) {
        const bool last = c.line.back() != '\n';
        const Outcome r = Qel({"encrypt", "-k", kKey}, "1\n\n" + c.line + (last ? "" : "\n1\n"));
        SCOPED_TRACE(c.line.size());
        if (c.accepted) {
            EXPECT_EQ(r.status, 0) << r.err;
            // An accepted comment adds no result. The trailing 1 is present only when the case's
            // line ended with a newline.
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
    // Standard input opened on "/" is a directory, so the read fails with EISDIR. That must give
    // status 1 and an error, not be taken as empty input.
    launch.in_file = "/";
    const Outcome r = Qel(launch);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ExpectOneErrorLine(r, "error reading standard input: Is a directory");
}

TEST(Output, AFullDiskIsAnErrorButAReaderThatGoesAwayEndsQelQuietly) {
    // Writes to /dev/full fail with ENOSPC, which must give status 1 and one error line.
    const Outcome full = Qel(Launch{{"encrypt", "-k", kKey, "1"}, {}, "/dev/full"});
    EXPECT_EQ(full.status, 1);
    ExpectOneErrorLine(full, "error writing standard output: No space left on device");

    // As 'seq 1 100000 | qel encrypt -k K | head -1': the rest of the output
    // has no one to go to, which is no error.
    std::string many;
    for (int i = 1; i <= 100000; ++i) many += std::to_string(i) + "\n";
    Program qel(Launch{{"encrypt", "-k", kKey}, {}, {}});
    ASSERT_TRUE(qel.Write("1\n"));
    ASSERT_TRUE(qel.ReadLine(std::chrono::seconds(30)).has_value());
    // After the first result the test closes its end of qel's output. The 100000 lines that follow
    // make qel write again into a pipe with no reader, and that must end it with status 0 and no
    // message.
    qel.CloseOutput();
    qel.Write(many);
    const Outcome closed = qel.Finish();
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(closed.err, "");

    Program help(Launch{{"--help"}, {}, {}});
    // Help must also end with status 0 and a silent standard error when its output is closed
    // before it writes.
    help.CloseOutput();
    const Outcome unread = help.Finish();
    EXPECT_EQ(unread.status, 0);
    EXPECT_EQ(unread.err, "");
}

// The commands that the top help must list, each with a help of its own.
const char* const kCommands[] = {"encrypt", "decrypt", "cipher",  "inverse",
                                 "check",   "speed",   "compare", "help"};

TEST(Help, EveryCommandHasUsageOptionsEnvironmentExitStatusAndExamples) {
    // --help, help and -h must print one text: status 0, empty standard error, starting with the
    // usage line, and naming the engine variable, exit statuses, examples, --key-file and
    // --version.
    const Outcome help = Qel({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: qel COMMAND", 0), 0u) << help.out;
    EXPECT_EQ(Qel({"help"}).out, help.out);
    EXPECT_EQ(Qel({"-h"}).out, help.out);
    for (const char* part : {"QEL_ENGINE", "Exit status:", "Examples:", "--key-file", "--version"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    for (const char* command : kCommands) {
        SCOPED_TRACE(command);
        // Each command must appear at the start of a line of the top help, indented by two spaces
        // and followed by a space.
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos);
        // A command's help is reached three ways, and all must agree: COMMAND --help, help
        // COMMAND, and COMMAND -h, even with an unknown option after -h.
        const Outcome r = Qel({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(std::string("Usage: qel ") + command, 0), 0u) << r.out;
        EXPECT_EQ(Qel({"help", command}).out, r.out);
        EXPECT_EQ(Qel({command, "-h", "--no-such-option"}).out, r.out);
        if (std::string_view(command) != "help") {
            for (const char* part : {"QEL_ENGINE", "Exit status:", "Examples:"})
                EXPECT_NE(r.out.find(part), std::string::npos) << part;
        }
        // Only these four commands must document status 128+N for the three stop signals.
        const std::set<std::string_view> stopped_by_signals = {"encrypt", "decrypt", "cipher",
                                                               "check"};
        if (stopped_by_signals.count(command) != 0) {
            EXPECT_NE(r.out.find("\n  128+N  stopped by signal N: SIGINT, SIGTERM or SIGHUP"),
                      std::string::npos);
        }
        // Every help line must fit in 80 characters, and none may say REQUIRED.
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << line;
            EXPECT_EQ(line.find("REQUIRED"), std::string::npos) << line;
        }
    }
    // Every option, named in both forms, its description apart from it.
    const std::pair<const char*, std::vector<const char*>> options[] = {
        {"encrypt", {"-k, --key KEY  ", "--key-file FILE  ", "-v, --vector VECTOR  "}},
        {"decrypt", {"-k, --key KEY  ", "--key-file FILE  ", "-v, --vector VECTOR  "}},
        {"cipher", {"-d, --direction 0|1  ", "-k, --key KEY  ", "--key-file FILE  "}},
        {"inverse", {"--key-file FILE  "}},
        {"check", {"--impl NAME  "}},
        {"speed",
         {"--mode MODE  ", "--direction D  ", "--threads N  ", "--impl NAME  ", "--runs R  ",
          "--seconds S  ", "--blocks N  ", "--compare FILE  ", "--fail-if-slower  ", "--json  "}},
        {"compare", {"--json  ", "--fail-if-slower  "}},
    };
    // Each name ends in two spaces, so it matches only where the option stands in its column, not
    // inside a sentence that mentions it.
    for (const auto& [command, names] : options)
        for (const char* name : names)
            EXPECT_NE(Qel({command, "--help"}).out.find(name), std::string::npos)
                << command << ": " << name;
}

TEST(Help, VersionGoesToStandardOutput) {
    const Outcome version = Qel({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version line must carry QEL_VERSION, as the test build defines it, and go to standard
    // output with status 0.
    EXPECT_EQ(version.out, std::string("qel ") + QEL_VERSION + "\n");
}

// Every "{dir}" in text replaced by the directory.
std::string InDirectory(std::string text, const std::string& dir) {
    // Replaces each five-character "{dir}" with dir, searching again from the start after each
    // replacement.
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
}

// The blocks 1 to count.
std::vector<qel::TBlock128> Counting(int count) {
    // Block i has its low 16 bits in word 0 and the next 16 bits in word 1, so the largest count
    // used, 200000, is exact. For example, 70000 gives words 4464 and 1.
    std::vector<qel::TBlock128> blocks;
    for (int i = 1; i <= count; ++i)
        blocks.push_back(
            qel::TBlock128{{std::uint16_t(i), std::uint16_t(i >> 16), 0, 0, 0, 0, 0, 0}});
    return blocks;
}

std::string AsLines(const std::vector<qel::TBlock128>& blocks) {
    // One formatted block per line, the form that standard input and -i files are read in.
    std::string lines;
    for (const qel::TBlock128& block : blocks) lines += qel::FormatBlock(block) + "\n";
    return lines;
}

// Rows wrong under every engine: each out is the result of the next message.
std::string WrongRows(int count) {
    // Encrypts blocks 1 to count + 1 under kKey, zero vector, direction 1, then pairs each message
    // with the next message's result. The row for block 1 thus claims the result of block 2. Each
    // line of outs is 33 bytes, so substr((i + 1) * 33, 32) takes result i + 1 without its
    // newline.
    const std::vector<qel::TBlock128> messages = Counting(count + 1);
    const std::string outs = LibraryResults(messages, kKey, 1);
    std::string rows;
    for (int i = 0; i < count; ++i)
        rows += "1\t" + kKey + "\t0\t" + qel::FormatBlock(messages[std::size_t(i)]) + "\t" +
                outs.substr(std::size_t(i + 1) * 33, 32) + "\n";
    return rows;
}

std::string KnownAnswerText() {
    // The whole known-answer file as text, for feeding check through standard input.
    std::ifstream file(QEL_KAT_FILE);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string ReadWhole(const std::string& path) {
    // Binary mode keeps every byte as written, CR and raw blocks included.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(Output, AReaderThatGoesAwayLeavesTheStatusOfWhatWasFound) {
    // As 'qel check wrong.tsv | head -2': quiet, but a fault seen is status 1.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string error;  // the one error line, or empty for none
    };
    // Even with no reader for its output, check on 5000 wrong rows must end with status 1, while
    // correct rows and good lines end with 0. Only the bad or long input line produces an error
    // line; the closed output never does.
    const Case cases[] = {
        {"wrong rows", {"check", "-"}, WrongRows(5000), 1, ""},
        {"wrong rows, every engine", {"check", "--impl", "all", "-"}, WrongRows(5000), 1, ""},
        {"correct rows", {"check", "-"}, KnownAnswerText(), 0, ""},
        {"bad line",
         {"encrypt", "-k", kKey},
         "1\nxyz\n",
         1,
         "line 2 of standard input: bad block \"xyz\""},
        {"long line",
         {"cipher", "-d", "0", "-k", kKey},
         "1\n" + std::string(2000, '1') + "\n",
         1,
         "line 2 of standard input: longer than 1024 bytes"},
        {"good lines", {"decrypt", "-k", kKey}, "1\n2\n3\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program qel(Launch{c.args, {}, {}});
        // Output is closed before any input is written, so each of qel's writes meets a pipe that
        // has no reader.
        qel.CloseOutput();
        qel.Write(c.input);
        const Outcome r = qel.Finish();
        EXPECT_EQ(r.status, c.status);
        if (c.error.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            ExpectOneErrorLine(r, c.error);
        }
    }
}

TEST(Output, EveryErrorIsReportedInTheOrderTheyHappened) {
    const ScratchDirectory dir;
    // Ten wrong rows in a file, for check to report while its output is /dev/full.
    const std::string wrong = dir.Write("wrong.tsv", WrongRows(10));
    struct Case {
        const char* name;
        Launch launch;
        std::string input;
        std::vector<std::string> errors;  // the start of each line on standard error
    };
    // The expected starts of error lines. Each output error puts the errno text after "error
    // writing standard output: ".
    const std::string full = "qel: error writing standard output: No space left on device";
    const std::string closed = "qel: error writing standard output: Bad file descriptor";
    const std::string bad_line = "qel: line 2 of standard input: bad block \"xyz\"";
    Launch closed_out{{"encrypt", "-k", kKey}, {}, {}};
    // close_out starts qel with its standard output closed, so writes fail with EBADF, as the
    // expected text shows.
    closed_out.close_out = true;
    Launch closed_inverse{{"inverse", "2"}, {}, {}};
    closed_inverse.close_out = true;
    const Case cases[] = {
        {"full disk, then a bad line",
         Launch{{"encrypt", "-k", kKey}, {}, "/dev/full"},
         "1\nxyz\n",
         {full, bad_line}},
        {"closed output, then a bad line", closed_out, "1\nxyz\n", {closed, bad_line}},
        {"full disk", Launch{{"encrypt", "-k", kKey}, {}, "/dev/full"}, "1\n2\n", {full}},
        {"full disk, then a bad line, on threads",
         Launch{{"encrypt", "-k", kKey, "--threads", "3"}, {}, "/dev/full"},
         "1\nxyz\n",
         {full, bad_line}},
        {"full disk under check", Launch{{"check", wrong}, {}, "/dev/full"}, "", {full}},
        {"closed output of inverse", closed_inverse, "", {closed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = Qel(c.launch, c.input);
        EXPECT_EQ(r.status, 1);
        std::istringstream lines(r.err);
        std::vector<std::string> errors;
        for (std::string line; std::getline(lines, line);) errors.push_back(line);
        // One error line per expected entry, in order, each starting with its expected text.
        ASSERT_EQ(errors.size(), c.errors.size()) << r.err;
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u) << errors[i];
    }
}

TEST(Output, AShortWriteLeavesTheFileAtALineEnd) {
    // A file size limit cuts a write short, as a full disk does.
    const ScratchDirectory dir;
    // A hundred blocks, each with a 33-byte result line, on one thread and on four.
    const std::vector<qel::TBlock128> blocks = Counting(100);
    for (const std::string threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const std::string out = dir.Write("out", "");
        Launch launch{{"encrypt", "-k", kKey, "--threads", threads}, {}, out};
        launch.file_size_limit = 1000;  // 30 lines and 10 bytes of the 31st
        const Outcome r = Qel(launch, AsLines(blocks));
        EXPECT_EQ(r.status, 1);
        ExpectOneErrorLine(r, "error writing standard output: File too large");
        EXPECT_EQ(ReadWhole(out), LibraryResults(blocks, kKey, 1).substr(0, 30 * 33));
    }
}

// Each command that writes as it reads, waiting for input.
const std::vector<std::string> kWaitingCommands[] = {{"encrypt", "-k", kKey},
                                                     {"encrypt", "-k", kKey, "--threads", "2"},
                                                     {"decrypt", "-k", kKey},
                                                     {"cipher", "-d", "1", "-k", kKey},
                                                     {"check", "-"}};

// qel waiting for more input from a pipe, or from a named FIFO: its results
// so far written, a signal, and the status it ended with.
Outcome StopWhileWaiting(const std::vector<std::string>& args, int signal_number,
                         const std::string& fifo) {
    // check reads one wrong row and reports it in one line. The other commands get blocks 1 and 2
    // and write two result lines.
    const bool check = args[0] == "check";
    const std::string input = check ? WrongRows(1) : "1\n2\n";
    Launch launch{args, {}, {}};
    int writer = -1;  // the FIFO held open for writing, so that qel's open does not wait
    if (!fifo.empty()) {
        // A read-write open of the FIFO does not wait for the other end. The input is written into
        // it at once, and this descriptor stays open until qel has ended, so qel never sees the
        // end of its input.
        writer = ::open(fifo.c_str(), O_RDWR);
        EXPECT_GE(writer, 0);
        EXPECT_EQ(::write(writer, input.data(), input.size()), ssize_t(input.size()));
        launch.in_file = fifo;
    }
    Program qel(launch);
    if (fifo.empty()) {
        EXPECT_TRUE(qel.Write(input));
    }
    // Every expected line is read before the signal, so the signal arrives while qel is blocked
    // waiting for more input.
    for (int line = 0; line < (check ? 1 : 2); ++line)
        EXPECT_TRUE(qel.ReadLine(std::chrono::seconds(30)).has_value()) << "no result";
    qel.Signal(signal_number);
    const Outcome r = qel.Finish();
    if (writer >= 0) ::close(writer);
    return r;
}

TEST(Signals, AStopSignalWhileQelWaitsForInputEndsItWithTheSignalsStatus) {
    const ScratchDirectory dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        for (const std::vector<std::string>& args : kWaitingCommands) {
            for (const std::string& from : {std::string(), fifo}) {
                SCOPED_TRACE(args[0] + " " + std::to_string(signal_number) + " " + from);
                const Outcome r = StopWhileWaiting(args, signal_number, from);
                EXPECT_EQ(r.status, 128 + signal_number);
                EXPECT_EQ(r.out, "");  // no summary, no partial line
                // A stop signal is not reported as an error on standard error.
                EXPECT_EQ(r.err, "");
            }
        }
    }
}

TEST(Signals, AStopSignalWhileQelWritesLeavesItsOutputAtALineEnd) {
    // Far more output than a pipe holds, and a reader that waits before it
    // reads on: the signal comes while qel's write waits.
    const ScratchDirectory dir;
    // 200000 blocks and 50000 rows give far more output than a pipe holds. Reading from files
    // gives qel all its input at once.
    const std::string blocks_file = dir.Write("blocks", AsLines(Counting(200000)));
    const std::string rows_file = dir.Write("rows.tsv", WrongRows(50000));
    const std::vector<std::string> commands[] = {
        {"encrypt", "-k", kKey},
        {"cipher", "-d", "0", "-k", kKey},
        {"cipher", "-d", "0", "-k", kKey, "--threads", "4"},
        {"check", "-"}};
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        for (const std::vector<std::string>& args : commands) {
            SCOPED_TRACE(args[0] + " " + std::to_string(signal_number));
            Launch launch{args, {}, {}};
            launch.in_file = args[0] == "check" ? rows_file : blocks_file;
            // A full run gives the reference. The signalled run must have written a strict prefix
            // of it that ends at a line end.
            const std::string whole = Qel(launch).out;
            Program qel(launch);
            // Only the first line is read, so qel soon fills the pipe and is waiting in a write
            // when the signal comes.
            const std::optional<std::string> first = qel.ReadLine(std::chrono::seconds(30));
            ASSERT_TRUE(first.has_value());
            qel.Signal(signal_number);
            const Outcome r = qel.Finish();
            EXPECT_EQ(r.status, 128 + signal_number);
            // The first line was read on its own, so it is put back in front of what Finish
            // collected.
            const std::string out = *first + "\n" + r.out;
            EXPECT_LT(out.size(), whole.size());
            EXPECT_EQ(out.back(), '\n');
            EXPECT_TRUE(whole.compare(0, out.size(), out) == 0) << out.size() << " bytes";
        }
    }
}

TEST(Output, AnInputThatIsTheOutputsOwnFileIsRefused) {
    // As 'qel check s.tsv >> s.tsv': without the refusal the file grows until
    // the size limit stops it.
    const ScratchDirectory dir;
    struct Case {
        const char* name;
        std::vector<std::string> args;  // "{file}" stands for the file
        bool from_standard_input;
        std::string content;
        int status;
        std::string error;         // the one error line, or empty for none
        std::string written = {};  // what qel appends
    };
    const std::string blocks = AsLines(Counting(50));
    const Case cases[] = {
        {"check",
         {"check", "{file}"},
         false,
         WrongRows(3),
         1,
         "{dir}/data: the output goes to this file too, and it has input left to read",
         "0 rows; 1 file unreadable or without rows\n"},
        {"encrypt from standard input",
         {"encrypt", "-k", kKey},
         true,
         blocks,
         1,
         "standard input: the output goes to this file too"},
        {"encrypt -i",
         {"encrypt", "-k", kKey, "-i", "{file}"},
         false,
         blocks,
         1,
         "{dir}/data: the output goes to this file too"},
        {"cipher on threads",
         {"cipher", "-d", "0", "-k", kKey, "--threads", "3"},
         true,
         blocks,
         1,
         "standard input: the output goes to this file too"},
        {"nothing left to read", {"encrypt", "-k", kKey}, true, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each case, so each case starts from its own content.
        const std::string file = dir.Write("data", c.content);
        std::vector<std::string> args;
        for (const std::string& arg : c.args) args.push_back(arg == "{file}" ? file : arg);
        // Standard output goes to the same file, opened for appending, with a 1 MiB size limit.
        Launch launch{args, {}, file};
        launch.append_out = true;
        launch.file_size_limit = 1 << 20;
        // Cases that read standard input open it on that same file.
        if (c.from_standard_input) launch.in_file = file;
        const Outcome r = Qel(launch);
        EXPECT_EQ(r.status, c.status);
        if (c.error.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            ExpectOneErrorLine(r, InDirectory(c.error, dir.path()));
        }
        // The file must end as it began plus what qel appended: nothing for the refused block
        // commands and only the summary for check. The empty file leaves no input, so it is not
        // refused and the run ends with status 0.
        EXPECT_EQ(ReadWhole(file), c.content + c.written);
    }
}

TEST(Output, ANonBlockingOutputIsWaitedOnNotAnError) {
    const ScratchDirectory dir;
    const std::vector<qel::TBlock128> blocks = Counting(100000);
    const std::string input = dir.Write("blocks", AsLines(blocks));
    const std::string expected = LibraryResults(blocks, kKey, 1);
    for (const std::string threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        Launch launch{{"encrypt", "-k", kKey, "--threads", threads}, {}, {}};
        launch.in_file = input;
        // Standard output is a pipe in non-blocking mode.
        launch.nonblocking_out = true;
        Program qel(launch);
        // The pipe full, so that qel's next write finds it so.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The test waits until about 60000 bytes sit unread in the pipe, or 30 seconds pass,
        // before Finish reads. Meanwhile qel's writes find the pipe full and must wait and retry.
        while (qel.OutputPending() < 60000 && std::chrono::steady_clock::now() < deadline)
            ::usleep(1000);
        const Outcome r = qel.Finish();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // All 100000 lines must arrive complete and in order, on one thread and on four.
        EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes of " << expected.size();
    }
}

TEST(Output, AShortWriteNeverCutsWhatQelDidNotWrite) {
    const ScratchDirectory dir;
    const std::vector<qel::TBlock128> blocks = Counting(100);
    const std::string results = LibraryResults(blocks, kKey, 1);
    // 20000 old lines, far more than the 3300 bytes of qel's 100 results.
    const std::string old_lines = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i) text += "old line " + std::to_string(i) + "\n";
        return text;
    }();
    struct Case {
        const char* name;
        bool append;
        long limit;
        std::string file_after;  // given the file's old content
    };
    const Case cases[] = {
        // As '1<> file': qel overwrites the start; what follows is not its own.
        {"read-write at the start", false, 1000, results.substr(0, 1000) + old_lines.substr(1000)},
        // As '>> file': the cut-back stops where qel's writing started.
        {"appended", true, long(old_lines.size()) + 10, old_lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.Write("out", old_lines);
        Launch launch{{"encrypt", "-k", kKey}, {}, out};
        launch.append_out = c.append;
        launch.file_size_limit = c.limit;
        // Each case starts from the old lines already in the file.
        const Outcome r = Qel(launch, AsLines(blocks));
        EXPECT_EQ(r.status, 1);
        ExpectOneErrorLine(r, "error writing standard output: File too large");
        EXPECT_TRUE(ReadWhole(out) == c.file_after) << ReadWhole(out).size() << " bytes";
    }
}

TEST(Signals, AStopSignalWhileAWriteWaitsOnAReaderThatDoesNotReadEndsQel) {
    const ScratchDirectory dir;
    const std::string blocks_file = dir.Write("blocks", AsLines(Counting(200000)));
    const std::string rows_file = dir.Write("rows.tsv", WrongRows(50000));
    const std::vector<std::string> commands[] = {
        {"encrypt", "-k", kKey}, {"encrypt", "-k", kKey, "--threads", "3"}, {"check", "-"}};
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        for (const std::vector<std::string>& args : commands) {
            SCOPED_TRACE(args.back() + " " + std::to_string(signal_number));
            Launch launch{args, {}, {}};
            launch.in_file = args[0] == "check" ? rows_file : blocks_file;
            const std::string whole = Qel(launch).out;
            Program qel(launch);
            // Waits until about 60000 bytes are pending, then 50 ms more, and then signals. The
            // pipe is never read while qel waits.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (qel.OutputPending() < 60000 && std::chrono::steady_clock::now() < deadline)
                ::usleep(1000);
            ::usleep(50000);  // qel's next write waits now
            qel.Signal(signal_number);
            // qel must end within ten seconds with 128+N, although its write can never finish on
            // its own. Only after that does Finish read the output.
            const std::optional<int> status = qel.WaitForExit(std::chrono::seconds(10));
            EXPECT_EQ(status, std::optional<int>(128 + signal_number)) << "still running";
            const Outcome r = qel.Finish();
            EXPECT_LT(r.out.size(), whole.size());
            EXPECT_EQ(r.out.back(), '\n');
            // What was written must be a strict prefix of the full output, ending at a line end.
            EXPECT_TRUE(whole.compare(0, r.out.size(), r.out) == 0) << r.out.size() << " bytes";
        }
    }
}

struct BadInput {
    // The case name, used by PrintTo and by the instantiation's name generator.
    const char* name;
    std::vector<std::string> args;  // "{dir}" stands for the directory of files
    std::string input;
    // Environment variables set for the run.
    std::vector<std::pair<std::string, std::string>> env;
    // The exit status the run must end with.
    int status;
    std::string message;                                          // "{dir}" as in args
    // Files written into the scratch directory before the run.
    std::vector<std::pair<std::string, std::string>> files = {};  // name, content
};

// gtest prints a parameter through this overload, so a failure names the case instead of dumping
// its bytes.
void PrintTo(const BadInput& bad, std::ostream* os) { *os << bad.name; }

class BadInputs : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, OneErrorLineAndNothingOnStandardOutput) {
    const BadInput& bad = GetParam();
    const ScratchDirectory dir;
    // The case's files are written first, so the {dir} paths in args point at them.
    for (const auto& [name, content] : bad.files) dir.Write(name, content);
    std::vector<std::string> args;
    for (const std::string& arg : bad.args) args.push_back(InDirectory(arg, dir.path()));
    const Outcome r = Qel(Launch{args, bad.env, {}}, bad.input);
    EXPECT_EQ(r.status, bad.status);
    // No standard output even for BadBlockAfterGoodOnes, whose valid blocks come first. All block
    // arguments are checked before any result is written.
    EXPECT_EQ(r.out, "");
    ExpectOneErrorLine(r, InDirectory(bad.message, dir.path()));
}

// 33 digits, one more than a block or key may hold.
const std::string k33 = "123456789012345678901234567890123";

// One table row a line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cli, BadInputs,
    testing::Values(
        // The command line: commands, options and their values.
        BadInput{"NoCommand", {}, "", {}, 2, "no command given: expected encrypt, decrypt"},
        BadInput{"UnknownCommand", {"frobnicate"}, "", {}, 2, "unknown command \"frobnicate\""},
        BadInput{"HelpForUnknownCommand", {"help", "frobnicate"}, "", {}, 2,
                 "unknown command \"frobnicate\""},
        BadInput{"HelpForTwoCommands", {"help", "encrypt", "decrypt"}, "", {}, 2,
                 "unexpected argument \"decrypt\""},
        BadInput{"UnknownOption", {"encrypt", "-k", "1", "--fast", "1"}, "", {}, 2,
                 "unknown option \"--fast\" for encrypt"},
        BadInput{"UnknownOptionBeforeMissingKey", {"encrypt", "-x", "1"}, "", {}, 2,
                 "unknown option \"-x\" for encrypt (see 'qel encrypt --help')"},
        BadInput{"UnknownTopOption", {"--fast"}, "", {}, 2, "unknown option \"--fast\""},
        BadInput{"VersionWithArgument", {"--version", "x"}, "", {}, 2, "unexpected argument \"x\""},
        BadInput{"MissingKey", {"encrypt", "1"}, "", {}, 2,
                 "no key given: use --key-file FILE (or -k KEY)"},
        BadInput{"KeyWithoutValue", {"decrypt", "-k"}, "", {}, 2,
                 "option -k/--key needs a value (KEY)"},
        BadInput{"KeyTwice", {"encrypt", "-k", "1", "-k", "2", "3"}, "", {}, 2,
                 "option -k/--key given twice"},
        BadInput{"KeyAndLongKey", {"encrypt", "-k", "1", "--key=2", "3"}, "", {}, 2,
                 "option -k/--key given twice"},
        BadInput{"FlagWithValue", {"speed", "--json=yes"}, "", {}, 2,
                 "option --json takes no value"},
        BadInput{"BadHexKey", {"encrypt", "-k", "12g4", "1"}, "", {}, 2,
                 "bad key \"12g4\": \"g\" is not a hexadecimal digit"},
        BadInput{"LongBlock", {"encrypt", "-k", "1", k33}, "", {}, 2,
                 "bad block \"" + k33 + "\": 33 digits"},
        BadInput{"BadBlockAfterGoodOnes", {"encrypt", "-k", "1", "1", "2", "x3"}, "", {}, 2,
                 "bad block \"x3\""},
        BadInput{"EmptyBlock", {"cipher", "-d", "1", "-k", "1", ""}, "", {}, 2, "no hexadecimal digits"},
        BadInput{"PrefixOnly", {"cipher", "-d", "1", "-k", "1", "0x"}, "", {}, 2, "bad block \"0x\""},
        BadInput{"SignedBlock", {"encrypt", "-k", "1", "--", "-5"}, "", {}, 2, "bad block \"-5\""},
        BadInput{"StandardInputAmongBlocks", {"encrypt", "-k", "1", "1", "-", "2"}, "1\n", {}, 2,
                 "\"-\" (standard input) must be the only BLOCK argument"},
        BadInput{"StandardInputTwice", {"decrypt", "-k", "1", "-", "-"}, "1\n", {}, 2,
                 "must be the only BLOCK argument"},
        BadInput{"BadVector", {"decrypt", "-k", "3", "-v", "0xx", "1"}, "", {}, 2, "bad vector \"0xx\""},
        BadInput{"DirectionTwo", {"cipher", "-d", "2", "-k", "1", "1"}, "", {}, 2,
                 "bad direction \"2\": expected 0 or 1"},
        BadInput{"MissingDirection", {"cipher", "-k", "1", "1"}, "", {}, 2,
                 "no direction given: use -d 1 or -d 0"},
        BadInput{"EncryptZeroKey", {"encrypt", "-k", "0", "1"}, "", {}, 2,
                 "key \"0\" refused: its split value is 0, and such a key destroys information"},
        BadInput{"EncryptTopBitKey", {"encrypt", "-k", "80000000000000000000000000000000"}, "1\n", {},
                 2, "split value is 0"},
        BadInput{"DecryptAllOnesKey", {"decrypt", "-k", "ffffffffffffffffffffffffffffffff", "1"},
                 "", {}, 2, "split value is 2^127 - 1, and such a key destroys information"},
        BadInput{"InverseOfZero", {"inverse", "0"}, "", {}, 2, "key \"0\" has no inverse"},
        BadInput{"InverseOfMinusOneBlock", {"inverse", "7fffffffffffffffffffffffffffffff"}, "", {},
                 2, "has no inverse"},
        BadInput{"InverseWithoutKey", {"inverse"}, "", {}, 2,
                 "no key given: expected KEY or --key-file FILE"},
        BadInput{"InverseTwoKeys", {"inverse", "1", "2"}, "", {}, 2,
                 "unexpected argument \"2\": inverse takes one KEY"},
        BadInput{"InverseBadKey", {"inverse", "0x1g"}, "", {}, 2, "bad key \"0x1g\""},
        // Key files.
        BadInput{"KeyAndKeyFile", {"encrypt", "-k", "1", "--key-file", "{dir}/k", "1"}, "", {}, 2,
                 "the key is given twice, on the command line and with --key-file",
                 {{"k", "5\n"}}},
        BadInput{"InverseKeyAndKeyFile", {"inverse", "1", "--key-file", "{dir}/k"}, "", {}, 2,
                 "the key is given twice", {{"k", "5\n"}}},
        BadInput{"MissingKeyFile", {"encrypt", "--key-file", "{dir}/none", "1"}, "", {}, 2,
                 "--key-file {dir}/none: No such file or directory"},
        BadInput{"KeyFileIsADirectory", {"cipher", "-d", "0", "--key-file", "{dir}", "1"}, "", {},
                 2, "--key-file {dir}: Is a directory"},
        BadInput{"EmptyKeyFile", {"encrypt", "--key-file", "{dir}/k", "1"}, "", {}, 2,
                 "--key-file {dir}/k: empty: a key file holds the key's hexadecimal digits on its "
                 "first line",
                 {{"k", ""}}},
        BadInput{"KeyFileWithBlankFirstLine", {"encrypt", "--key-file", "{dir}/k", "1"}, "", {}, 2,
                 "--key-file {dir}/k: its first line is blank", {{"k", "  \n5\n"}}},
        BadInput{"KeyFileWithTwoKeys", {"decrypt", "--key-file", "{dir}/k", "1"}, "", {}, 2,
                 "--key-file {dir}/k: more than one line", {{"k", "5\n6\n"}}},
        BadInput{"KeyFileWithBadDigit", {"encrypt", "--key-file", "{dir}/k", "1"}, "", {}, 2,
                 "--key-file {dir}/k: not a key: character 3 is not a hexadecimal digit",
                 {{"k", " 12g4\n"}}},
        BadInput{"KeyFileWithTooManyDigits", {"inverse", "--key-file", "{dir}/k"}, "", {}, 2,
                 "--key-file {dir}/k: not a key: 33 digits, at most 32 allowed", {{"k", k33}}},
        BadInput{"KeyFileWithLongLine", {"encrypt", "--key-file", "{dir}/k", "1"}, "", {}, 2,
                 "--key-file {dir}/k: its first line is longer than 1024 bytes",
                 {{"k", std::string(5000, '1')}}},
        BadInput{"KeyFileWithUselessKey", {"encrypt", "--key-file", "{dir}/k", "1"}, "", {}, 2,
                 "the key in {dir}/k refused: its split value is 0", {{"k", "0\n"}}},
        BadInput{"KeyFileWithoutInverse", {"inverse", "--key-file", "{dir}/k"}, "", {}, 2,
                 "the key in {dir}/k has no inverse", {{"k", "ffffffffffffffffffffffffffffffff"}}},
        BadInput{"KeyFileNameWithControlCharacter", {"encrypt", "--key-file", "{dir}/a\nb", "1"},
                 "", {}, 2, "/a\\x0ab\": No such file or directory"},
        // Implementations, speed modes and the engine variable.
        BadInput{"UnknownImplementation", {"speed", "--impl", "fast"}, "", {}, 2,
                 "unknown implementation \"fast\""},
        BadInput{"EmptyImplementation", {"speed", "--impl", ""}, "", {}, 2,
                 "--impl \"\": no implementation named"},
        BadInput{"EmptyImplementationToCheck", {"check", "--impl=", "x.tsv"}, "", {}, 2,
                 "--impl \"\": no implementation named"},
        BadInput{"UnknownImplementationToCheck", {"check", "--impl", "fast", "x.tsv"}, "", {}, 2,
                 "unknown implementation \"fast\""},
        BadInput{"CheckWithoutFiles", {"check"}, "", {}, 2, "no FILE given"},
        BadInput{"ZeroRuns", {"speed", "--runs", "0"}, "", {}, 2, "--runs \"0\""},
        BadInput{"WordBlocks", {"speed", "--blocks", "many"}, "", {}, 2, "--blocks \"many\""},
        BadInput{"HugeBlocks", {"speed", "--blocks", "99999999999"}, "", {}, 2, "--blocks"},
        BadInput{"BadMode", {"speed", "--mode", "parallel"}, "", {}, 2,
                 "bad --mode \"parallel\": expected chain or independent"},
        BadInput{"ThreadsInChainMode", {"speed", "--threads", "2"}, "", {}, 2,
                 "--threads is for --mode independent only"},
        BadInput{"ThreadsInExplicitChainMode", {"speed", "--mode", "chain", "--threads", "1"}, "",
                 {}, 2, "--threads is for --mode independent only"},
        BadInput{"ZeroThreads", {"speed", "--mode", "independent", "--threads", "0"}, "", {}, 2,
                 "--threads \"0\": expected a whole number"},
        BadInput{"SpeedArgument", {"speed", "fast"}, "", {}, 2,
                 "unexpected argument \"fast\": speed takes no arguments"},
        BadInput{"BadEngineVariable", {"inverse", "3"}, "", {{"QEL_ENGINE", "turbo"}}, 2,
                 "QEL_ENGINE: unknown engine \"turbo\""},
        BadInput{"EngineVariableWithControlCharacters", {"encrypt", "-k", "1", "1"}, "",
                 {{"QEL_ENGINE", "a\nb\x1b[31m"}}, 2, "QEL_ENGINE: unknown engine \"a\\x0ab\\x1b[31m\""},
        // Standard input.
        BadInput{"BadFirstLine", {"encrypt", "-k", "1"}, "zz\n1\n", {}, 1,
                 "line 1 of standard input: bad block \"zz\""},
        BadInput{"SpaceInsideLine", {"cipher", "-d", "0", "-k", "1"}, "\n# c\n1 2\n", {}, 1,
                 "line 3 of standard input: bad block \"1 2\""},
        BadInput{"LongLine", {"decrypt", "-k", "1"}, k33 + "\n", {}, 1, "33 digits"},
        BadInput{"LineOverTheLimit", {"decrypt", "-k", "1", "-"}, std::string(2000, ' ') + "1\n",
                 {}, 1, "line 1 of standard input: longer than 1024 bytes"},
        BadInput{"ControlCharacter", {"encrypt", "-k", "1"}, std::string("1\0002\n", 4), {}, 1,
                 "\"1\\x002\""},
        // Files, binary blocks and threads.
        BadInput{"FileNameAsBlock", {"encrypt", "-k", "1", "{dir}/blocks.txt"}, "", {}, 2,
                 "bad block \"{dir}/blocks.txt\": \"/\" is not a hexadecimal digit (expected 1 to "
                 "32 hexadecimal digits, either case, optional 0x); to read the blocks of the file "
                 "{dir}/blocks.txt, use -i {dir}/blocks.txt",
                 {{"blocks.txt", "1\n"}}},
        BadInput{"InputAndBlocks", {"encrypt", "-k", "1", "-i", "{dir}/b", "1"}, "", {}, 2,
                 "-i and BLOCK arguments exclude each other", {{"b", "1\n"}}},
        BadInput{"MissingInput", {"decrypt", "-k", "1", "-i", "{dir}/none"}, "", {}, 1,
                 "-i {dir}/none: No such file or directory"},
        BadInput{"OutputTwice", {"encrypt", "-k", "1", "-o", "{dir}/a", "-o", "{dir}/b", "1"}, "",
                 {}, 2, "option -o/--output given twice"},
        BadInput{"OutputIsADirectory", {"encrypt", "-k", "1", "-o", "{dir}", "1"}, "", {}, 2,
                 "-o {dir}: not a regular file"},
        BadInput{"OutputInMissingDirectory", {"encrypt", "-k", "1", "-o", "{dir}/no/out", "1"}, "",
                 {}, 1, "-o {dir}/no/out: cannot make a temporary file beside it: No such file"},
        BadInput{"ZeroThreadsToCipher", {"encrypt", "-k", "1", "--threads", "0"}, "", {}, 2,
                 "--threads \"0\": expected a number of threads from 1, or all"},
        BadInput{"WordThreadsToCipher", {"cipher", "-d", "1", "-k", "1", "--threads", "many"}, "",
                 {}, 2, "--threads \"many\": expected a number of threads from 1, or all"},
        BadInput{"TooManyThreadsToCipher", {"decrypt", "-k", "1", "--threads", "100000"}, "", {}, 2,
                 "--threads \"100000\": at most "},
        BadInput{"PartialBinaryBlock", {"decrypt", "-k", "1", "--binary"}, "12345", {}, 1,
                 "standard input ends with a partial block: 5 bytes at offset 0 (a block is 16 "
                 "bytes)"}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });
// clang-format on

TEST(KeyFile, GivesWhatTheSameKeyOnTheCommandLineGives) {
    const ScratchDirectory dir;
    // The same key in five file layouts: bare; with LF; with spaces, 0x and CRLF around it;
    // followed by blank lines; and with 0X and CRLF.
    const std::string forms[] = {kKey, kKey + "\n", "  0x" + kKey + " \t\r\n", kKey + "\n\n  \n",
                                 "0X" + kKey + "\r\n"};
    for (const std::string& form : forms) {
        SCOPED_TRACE(form);
        const std::string file = dir.Write("key", form);
        for (const auto& command : std::vector<std::vector<std::string>>{
                 {"encrypt", "-v", "77", "1", "abc"},
                 {"decrypt", "1", "abc"},
                 {"cipher", "-d", "0", "1"},
             }) {
            std::vector<std::string> with_file = command, with_key = command;
            // The key option goes right after the command name in both variants, so the two runs
            // differ only in how the key is given.
            with_file.insert(with_file.begin() + 1, {"--key-file", file});
            with_key.insert(with_key.begin() + 1, {"-k", kKey});
            const Outcome r = Qel(with_file);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, Qel(with_key).out) << command[0];
            // Encrypt and decrypt get two blocks each, cipher gets one. The four-element cipher
            // command is told apart by its size.
            EXPECT_EQ(r.out.size(), 33u * (command.size() == 4 ? 1 : 2)) << command[0];
        }
        EXPECT_EQ(Qel({"inverse", "--key-file", file}).out, Qel({"inverse", kKey}).out);
    }
    // A pipe works too, the blocks then given as arguments.
    const Outcome piped = Qel({"encrypt", "--key-file", "/dev/stdin", "1"}, kKey + "\n");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, Qel({"encrypt", "-k", kKey, "1"}).out);
}

TEST(KeyFile, MessagesNameTheFileButNeverShowTheKey) {
    const ScratchDirectory dir;
    // The first 28 digits of kKey, so each file holds nearly the real key. The error must name the
    // file but must not contain its first eight digits.
    const std::string secret = "23a97c0d55092391382037b80cf3";
    // Five ways to spoil the key: a bad digit, 33 digits, an inner space, a second line, and a
    // stray x after 0x.
    const std::string contents[] = {secret + "g956", secret + "49560", secret + " 4956",
                                    secret + "4956\n" + secret + "\n", "0x" + secret + "x"};
    for (const std::string& content : contents) {
        const std::string file = dir.Write("key", content);
        for (const char* command : {"encrypt", "decrypt"}) {
            const Outcome r = Qel({command, "--key-file", file, "1"});
            EXPECT_EQ(r.status, 2) << content;
            EXPECT_EQ(r.out, "");
            ExpectOneErrorLine(r, "--key-file " + file + ": ");
            EXPECT_EQ(r.err.find(secret.substr(0, 8)), std::string::npos) << r.err;
        }
    }
}

TEST(StandardInput, DashAloneReadsStandardInput) {
    // A lone "-" as the block argument reads the blocks from standard input and gives what the
    // same blocks given as arguments give.
    const Outcome r = Qel({"decrypt", "-k", kKey, "-v", "3", "-"}, "1\n2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Qel({"decrypt", "-k", kKey, "-v", "3", "1", "2"}).out);
}

// The known-answer file with one row's out changed in its last digit; the
// line number of that row.
std::pair<std::string, int> KatWithOneWrongRow() {
    std::ifstream file(QEL_KAT_FILE);
    std::string text, line;
    int changed = 0;
    for (int number = 1; std::getline(file, line); ++number) {
        if (changed == 0 && number > 10 && !line.empty() && line[0] != '#') {
            line.back() = line.back() == '0' ? '1' : '0';
            changed = number;
        }
        text += line + "\n";
    }
    return {text, changed};
}

TEST(Check, TheKnownAnswerFileIsAllCorrect) {
    // The row count that the summary line must report.
    const std::size_t rows = LoadKnownAnswers().size();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check", QEL_KAT_FILE},
          std::vector<std::string>{"check", "--impl", "all", QEL_KAT_FILE},
          std::vector<std::string>{"check", "--impl", "reference", "-"}}) {
        std::ifstream file(QEL_KAT_FILE);
        std::stringstream text;
        text << file.rdbuf();
        // Only the last variant reads the file through standard input; the other two name the
        // file.
        const Outcome r = Qel(args, args.back() == "-" ? text.str() : "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // With --impl all, the engines this CPU cannot run are named first.
        const std::string summary = std::to_string(rows) + " rows, all correct\n";
        ASSERT_GE(r.out.size(), summary.size()) << r.out;
        // Only the end of the output is compared, since earlier lines may name skipped engines. No
        // line may point at a file and row, as ".tsv:" would.
        EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary) << r.out;
        EXPECT_EQ(r.out.find(".tsv:"), std::string::npos) << r.out;
    }
}

TEST(Check, AChangedDigitFailsNamingItsLineAndEachEngine) {
    const ScratchDirectory dir;
    const auto [text, line] = KatWithOneWrongRow();
    const std::string file = dir.Write("kat.tsv", text);
    const std::size_t rows = LoadKnownAnswers().size();
    // A mismatch report starts with the file, the changed line and "expected ".
    const std::string where = file + ":" + std::to_string(line) + ": expected ";

    const Outcome one = Qel({"check", file});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.err, "");
    ASSERT_EQ(one.out.rfind(where, 0), 0u) << one.out;
    // With one engine the output is two lines: the mismatch and the summary.
    EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 2) << one.out;
    EXPECT_NE(one.out.find(std::to_string(rows) + " rows, 1 wrong, 0 malformed\n"),
              std::string::npos)
        << one.out;

    const Outcome all = Qel({"check", "--impl", "all", file});
    EXPECT_EQ(all.status, 1);
    // With --impl all, each engine the CPU supports must appear as " (name)" at a line end, and
    // each other engine as "name: skipped, ". The summary still counts the changed row once.
    for (const qel::TEngine& engine : qel::Engines()) {
        const bool runs = qel::EngineSupported(engine);
        EXPECT_EQ(all.out.find(std::string(" (") + engine.Name + ")\n") != std::string::npos, runs)
            << engine.Name << "\n"
            << all.out;
        EXPECT_EQ(all.out.find(std::string(engine.Name) + ": skipped, ") != std::string::npos,
                  !runs)
            << engine.Name << "\n"
            << all.out;
    }
    EXPECT_NE(all.out.find(std::to_string(rows) + " rows, 1 wrong, 0 malformed\n"),
              std::string::npos)
        << all.out;
}

TEST(Check, MalformedRowsAndBadFilesAreReportedAndTheNextFileIsChecked) {
    const ScratchDirectory dir;
    const KnownAnswer row = LoadKnownAnswers().front();
    const std::string good =
        row.direction + "\t" + row.key + "\t" + row.vector + "\t" + row.message + "\t" + row.out;
    // Rows 3, 8 and 10 are correct. The five between are malformed: too few fields, direction 2, a
    // sixth empty field, a bad out digit, and a line over 1024 bytes.
    const std::string rows = "# comment\n\n" + good + "\r\n" +          // 3: correct, CRLF
                             "1\t2\t3\n" +                              // 4
                             "2" + good.substr(1) + "\n" +              // 5
                             good + "\t\n" +                            // 6
                             good.substr(0, good.size() - 1) + "g\n" +  // 7
                             "  " + good + "  \n" +                     // 8: correct
                             std::string(1500, '1') + "\n" +            // 9
                             good;                                      // 10: correct, no LF
    const std::string bad = dir.Write("bad.tsv", rows);
    const std::string empty = dir.Write("empty.tsv", "# only a comment\n\n");
    const std::string kat = QEL_KAT_FILE;
    // Five files: the malformed one, a missing one, one with no rows, a directory, and the
    // known-answer file.
    const Outcome r = Qel({"check", bad, dir.path() + "/none.tsv", empty, "/", kat});
    EXPECT_EQ(r.status, 1);
    // Row faults go to standard output with file and line. The 8 in the count is bad.tsv's eight
    // rows, malformed ones included, plus the known-answer rows. The three files that give no rows
    // are reported on standard error, in argument order.
    const std::string expected_out =
        bad +
        ":4: 3 fields, expected 5, direction, key, vector, message and out, separated by tabs\n" +
        bad + ":5: bad direction \"2\": expected 0 or 1\n" + bad +
        ":6: 6 fields, expected 5, direction, key, vector, message and out, separated by tabs\n" +
        bad + ":7: bad out \"" + row.out.substr(0, 31) +
        "g\": \"g\" is not a hexadecimal digit (expected 1 to 32 hexadecimal digits, either case, "
        "optional 0x)\n" +
        bad + ":9: longer than 1024 bytes\n" + std::to_string(8 + LoadKnownAnswers().size()) +
        " rows, 0 wrong, 5 malformed; 3 files unreadable or without rows\n";
    EXPECT_EQ(r.out, expected_out);
    EXPECT_EQ(r.err, "qel: " + dir.path() + "/none.tsv: No such file or directory\n" +
                         "qel: " + empty +
                         ": no rows (each row holds direction, key, vector, "
                         "message and out, separated by tabs)\n" +
                         "qel: /: Is a directory\n");
}

// The speed report as JSON: every implementation with its quartiles,
// throughput and samples, checked against each other.
void ExpectSpeedJson(const Outcome& r, int blocks, int runs, const std::string& mode = "chain",
                     int threads = 1) {
    ASSERT_EQ(r.status, 0) << r.err;
    // The third argument turns exceptions off, so text that is not JSON gives a discarded value,
    // which the next assertion catches.
    const Json json = Json::parse(r.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << r.out;
    ASSERT_TRUE(json.is_object());
    // A missing or non-numeric field fails here and yields NaN, which then fails every comparison
    // after it.
    auto number = [&](const Json& object, const char* key) {
        const bool present = object.contains(key) && object[key].is_number();
        EXPECT_TRUE(present) << key;
        return present ? object[key].get<double>() : std::nan("");
    };
    auto string = [&](const Json& object, const char* key) {
        const bool present = object.contains(key) && object[key].is_string();
        EXPECT_TRUE(present) << key;
        return present ? object[key].get<std::string>() : std::string();
    };
    EXPECT_EQ(number(json, "blocks"), blocks);
    EXPECT_EQ(number(json, "runs"), runs);
    EXPECT_EQ(string(json, "mode"), mode);
    EXPECT_EQ(number(json, "threads"), threads);
    ASSERT_TRUE(json.contains("engine") && json["engine"].is_object());
    const Json& engine = json["engine"];
    // The reported engine is the active one, with its constant-time flag.
    EXPECT_EQ(string(engine, "name"), qel::ActiveEngine().Name);
    ASSERT_TRUE(engine.contains("constant_time") && engine["constant_time"].is_boolean());
    EXPECT_EQ(engine["constant_time"].get<bool>(), qel::ActiveEngine().ConstantTime);
    for (const char* fact : {"cpu", "compiler", "compiler_flags", "build_type"})
        EXPECT_TRUE(json.contains(fact) && json[fact].is_string()) << fact;
    ASSERT_TRUE(json.contains("implementations") && json["implementations"].is_array());
    ASSERT_FALSE(json["implementations"].empty());
    for (const Json& impl : json["implementations"]) {
        SCOPED_TRACE(string(impl, "name"));
        ASSERT_TRUE(impl.contains("ns_per_block") && impl["ns_per_block"].is_object());
        const Json& ns = impl["ns_per_block"];
        const double median = number(ns, "median");
        const double q1 = number(ns, "q1");
        const double q3 = number(ns, "q3");
        EXPECT_GT(q1, 0);
        EXPECT_LE(q1, median);
        EXPECT_LE(median, q3);
        // Throughput comes from the median: blocks per second times the median ns must be 1e9,
        // within one part in a million. A median of 2.5 ns means 4e8 blocks per second.
        EXPECT_NEAR(number(impl, "blocks_per_second") * median, 1e9, 1e9 * 1e-6);
        ASSERT_TRUE(impl.contains("samples_ns_per_block") &&
                    impl["samples_ns_per_block"].is_array());
        // One sample per run, all numbers. Once sorted, the smallest must not exceed q1 and the
        // largest must not be below q3.
        ASSERT_EQ(impl["samples_ns_per_block"].size(), std::size_t(runs));
        std::vector<double> sorted;
        for (const Json& sample : impl["samples_ns_per_block"]) {
            ASSERT_TRUE(sample.is_number());
            sorted.push_back(sample.get<double>());
        }
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted.front() <= q1 && q3 <= sorted.back(), true);
        // The window's sentence belongs to the window's run only.
        ASSERT_EQ(impl.contains("message"), mode == "chain");
        if (!impl.contains("message")) continue;
        EXPECT_EQ(string(impl, "message").rfind("La temps mis est de ", 0), 0u);
    }
}

TEST(Speed, JsonHoldsEveryFieldOfEachImplementation) {
    ExpectSpeedJson(Qel({"speed", "--json", "--runs", "3", "--blocks", "100"}), 100, 3);
    ExpectSpeedJson(Qel({"speed", "--json", "--mode", "chain", "--runs", "3", "--blocks", "10"}),
                    10, 3);
}

TEST(Speed, IndependentModeOnOneOrSeveralThreads) {
    // More threads than blocks leaves some threads without a block.
    for (const int threads : {1, 2, 3, 7}) {
        SCOPED_TRACE(threads);
        // Seven threads on five blocks covers threads left with nothing to do. The JSON must
        // report the requested thread count.
        ExpectSpeedJson(Qel({"speed", "--json", "--mode", "independent", "--threads",
                             std::to_string(threads), "--runs", "3", "--blocks", "5"}),
                        5, 3, "independent", threads);
    }
    const Outcome text = Qel({"speed", "--mode", "independent", "--threads", "2", "--impl",
                              "reference", "--blocks", "4"});
    EXPECT_EQ(text.status, 0) << text.err;
    for (const char* part : {"independent blocks, 4 fresh random blocks a run",
                             "mode:        independent (CipherBlocks), 2 threads", "engine:      ",
                             "reference (", "known answers correct", "ns per block:"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
    // The text report of independent mode carries no window sentence; that sentence belongs to
    // chain mode.
    EXPECT_EQ(text.out.find("La temps mis"), std::string::npos) << text.out;
}

TEST(Speed, AllNamesEveryImplementationOnceAndRefusesTheUnsupportedOnes) {
    // Every engine must appear exactly once, either among the implementations run or under
    // skipped. A duplicate name makes the multisets differ.
    const Outcome r = Qel({"speed", "--json", "--impl", "all", "--runs", "3", "--blocks", "20"});
    ExpectSpeedJson(r, 20, 3);
    const Json json = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(json.is_object());
    std::multiset<std::string> names;
    for (const Json& impl : json["implementations"]) {
        const std::string name = impl.at("name").get<std::string>();
        names.insert(name);
        ASSERT_TRUE(impl.contains("constant_time") && impl["constant_time"].is_boolean());
        EXPECT_EQ(impl["constant_time"].get<bool>(), qel::FindEngine(name)->ConstantTime);
    }
    ASSERT_TRUE(json.contains("skipped") && json["skipped"].is_array());
    for (const Json& impl : json["skipped"]) {
        const std::string name = impl.at("name").get<std::string>();
        names.insert(name);
        EXPECT_FALSE(impl.at("reason").get<std::string>().empty()) << name;
        // A skipped engine asked for by name must be refused with status 2 and a message that it
        // cannot run here.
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
    // The engine line names the active engine and says constant-time or variable-time, according
    // to its flag.
    const std::string engine =
        std::string("engine:      ") + qel::ActiveEngine().Name + " (" +
        (qel::ActiveEngine().ConstantTime ? "constant-time" : "variable-time");
    // Without --runs, the report must say it made 3 runs and flag that as fewer than 11.
    for (const std::string& part :
         {std::string("CPU:"), std::string("compiler:"), std::string("flags:"),
          std::string("build type:"),
          std::string("mode:        chain (CipherBlock, one block after the other)"), engine,
          std::string("reference (") +
              (qel::FindEngine("reference")->ConstantTime ? "constant-time" : "variable-time"),
          std::string("3 runs (fewer than 11"), std::string("ns per block:"), std::string("median"),
          std::string("blocks per second:"), std::string("MB/s:"),
          std::string("La temps mis est de ")})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

TEST(Files, InputFilesAreReadInOrderWithStandardInputAsDash) {
    const ScratchDirectory dir;
    const std::vector<qel::TBlock128> all = Counting(9000);
    // Blocks 1 to 5000 go into file a, 5001 to 5003 come through standard input named "-" with
    // --input, and the rest go into b after a comment. The output must be all 9000 results in that
    // order.
    const std::vector<qel::TBlock128> first(all.begin(), all.begin() + 5000),
        middle(all.begin() + 5000, all.begin() + 5003), last(all.begin() + 5003, all.end());
    const std::string a = dir.Write("a", AsLines(first));
    const std::string b = dir.Write("b", "# comment\n" + AsLines(last));
    const Outcome r =
        Qel({"encrypt", "-k", kKey, "-i", a, "--input", "-", "-i", b}, AsLines(middle));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == LibraryResults(all, kKey, 1));
    // Line numbers count in each file; the results before the bad line come first.
    const std::string bad = dir.Write("bad", "1\n\n2\nxyz\n3\n");
    const Outcome failed = Qel({"encrypt", "-k", kKey, "-i", a, "-i", bad});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.out ==
                LibraryResults(first, kKey, 1) + LibraryResults(Counting(2), kKey, 1));
    ExpectOneErrorLine(failed, "line 4 of " + bad + ": bad block \"xyz\"");
}

TEST(Files, TheOutputFileReplacesItsTargetOnlyWhenTheRunSucceeds) {
    const ScratchDirectory dir;
    const std::string results = LibraryResults(Counting(3), kKey, 1);
    const auto entries = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.insert(entry.path().filename().string());
        return names;
    };
    const auto mode = [](const std::string& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        return status.st_mode & 07777;
    };
    // A new file, and an old one whose mode is kept.
    const std::string fresh = dir.path() + "/fresh";
    Outcome r = Qel({"encrypt", "-k", kKey, "-o", fresh}, AsLines(Counting(3)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWhole(fresh), results);
    // A new output file gets mode 0600, while an existing target keeps its own mode, here 0640.
    EXPECT_EQ(mode(fresh), 0600u);
    const std::string old = dir.Write("old", "old content\n");
    ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
    r = Qel({"encrypt", "-k", kKey, "1", "2", "3", "--output", old});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWhole(old), results);
    EXPECT_EQ(mode(old), 0640u);
    // Reading the target itself is safe: it is replaced only at the end.
    r = Qel({"decrypt", "-k", kKey, "-i", old, "-o", old});
    EXPECT_EQ(r.status, 0) << r.err;
    // Decrypting the earlier results in place gives blocks 1 to 3 back.
    EXPECT_EQ(ReadWhole(old), AsLines(Counting(3)));
    // A bad line, and a stop signal: the target stays as it was, no file is left beside it.
    const std::set<std::string> before = entries();
    r = Qel({"encrypt", "-k", kKey, "-o", old}, "1\nxyz\n");
    EXPECT_EQ(r.status, 1);
    ExpectOneErrorLine(r, "line 2 of standard input");
    for (const int signal_number : {SIGINT, SIGTERM}) {
        Program qel(Launch{{"encrypt", "-k", kKey, "-o", old, "--threads", "2"}, {}, {}});
        EXPECT_TRUE(qel.Write("1\n2\n"));
        ::usleep(100000);
        // The pause puts the signal after both lines were sent, while qel still waits for more
        // input. The target must stay as it was.
        qel.Signal(signal_number);
        const Outcome stopped = qel.Finish();
        EXPECT_EQ(stopped.status, 128 + signal_number) << stopped.err;
        EXPECT_EQ(ReadWhole(old), AsLines(Counting(3))) << signal_number;
    }
    EXPECT_EQ(ReadWhole(old), AsLines(Counting(3)));
    // The directory holds the same names as before the failed runs, so no temporary file is left
    // behind.
    EXPECT_EQ(entries(), before);
}

// Blocks in their 16-byte form, one after the other.
std::string AsBytes(const std::vector<qel::TBlock128>& blocks) {
    // Each block's 16-byte form from BlockToBytes, appended with no separator, the layout that
    // --binary reads and writes.
    std::string bytes;
    for (const qel::TBlock128& block : blocks) {
        std::uint8_t form[16];
        qel::BlockToBytes(block, form);
        bytes.append(reinterpret_cast<const char*>(form), sizeof form);
    }
    return bytes;
}

std::vector<qel::TBlock128> RandomBlocks(std::size_t count, unsigned seed) {
    // The same count and seed give the same blocks. Each word takes the low 16 bits of one draw.
    std::mt19937_64 random(seed);
    std::vector<qel::TBlock128> blocks(count);
    for (qel::TBlock128& block : blocks)
        for (std::uint16_t& word : block.Words) word = std::uint16_t(random());
    return blocks;
}

TEST(Binary, RawBlocksGoThroughAndBackInTheLibrarysByteOrder) {
    const ScratchDirectory dir;
    const std::vector<qel::TBlock128> blocks = RandomBlocks(5000, 29);
    const std::vector<qel::TBlock128> expected = LibraryBlocks(blocks, kKey);
    const std::string plain = dir.Write("plain", AsBytes(blocks));
    const std::string encrypted = dir.path() + "/encrypted";
    // Binary encryption runs from file to file with -i and -o, then back through standard output,
    // on one thread and on three. Both ways must match the library byte for byte.
    for (const std::string threads : {"1", "3"}) {
        SCOPED_TRACE(threads);
        Outcome r = Qel({"encrypt", "-k", kKey, "--binary", "-i", plain, "-o", encrypted,
                         "--threads", threads});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ReadWhole(encrypted) == AsBytes(expected));
        Launch back{{"decrypt", "-k", kKey, "--binary", "--threads", threads}, {}, {}};
        back.in_file = encrypted;
        r = Qel(back);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == AsBytes(blocks));
    }
    // Block arguments stay hexadecimal; the number is little-endian.
    const Outcome one = Qel({"encrypt", "-k", kKey, "--binary", "1"});
    // Block argument 1 still gives its result as 16 raw bytes.
    EXPECT_EQ(one.out, AsBytes(LibraryBlocks(Counting(1), kKey)));
}

TEST(Binary, APartialBlockAtTheEndIsAnErrorAfterTheWholeBlocks) {
    const ScratchDirectory dir;
    const std::vector<qel::TBlock128> blocks = RandomBlocks(3000, 5);
    const std::string bytes = AsBytes(blocks);
    struct Case {
        std::size_t whole, extra;
    };
    // Whole blocks plus extra bytes: 0+1 and 0+15 end before any whole block, 2+7 and 2999+15 end
    // after some, and 3000+0 ends cleanly.
    const Case cases[] = {{0, 1}, {0, 15}, {2, 7}, {2999, 15}, {3000, 0}};
    for (const Case& c : cases) {
        for (const bool from_file : {false, true}) {
            for (const std::string threads : {"1", "2"}) {
                SCOPED_TRACE(std::to_string(c.whole) + " + " + std::to_string(c.extra) +
                             (from_file ? " from a file, " : " from standard input, ") + threads);
                // The input is the first whole * 16 + extra bytes. For 2+7 that is 39 bytes: two
                // blocks out, and 7 bytes left at offset 32.
                const std::string input = bytes.substr(0, c.whole * 16 + c.extra);
                const std::string file = dir.Write("in", input);
                std::vector<std::string> args = {"cipher", "-d",       "1",         "-k",
                                                 kKey,     "--binary", "--threads", threads};
                if (from_file) args.insert(args.end(), {"-i", file});
                const Outcome r = Qel(args, from_file ? "" : input);
                const std::vector<qel::TBlock128> whole(blocks.begin(),
                                                        blocks.begin() + long(c.whole));
                // The whole blocks' results are written before the error.
                EXPECT_TRUE(r.out == AsBytes(LibraryBlocks(whole, kKey))) << r.out.size();
                if (c.extra == 0) {
                    EXPECT_EQ(r.status, 0) << r.err;
                    continue;
                }
                EXPECT_EQ(r.status, 1);
                // The message names the source, counts the leftover bytes ("byte" when there is
                // one), and gives the partial block's offset.
                ExpectOneErrorLine(r, (from_file ? file : std::string("standard input")) +
                                          " ends with a partial block: " + std::to_string(c.extra) +
                                          (c.extra == 1 ? " byte" : " bytes") + " at offset " +
                                          std::to_string(c.whole * 16) + " (a block is 16 bytes)");
            }
        }
    }
}

TEST(Binary, BinaryOutputToATerminalIsRefusedUnlessAFileIsGiven) {
    // A pseudo-terminal: the master side is opened, granted and unlocked, and qel's standard
    // output goes to the slave side named by ptsname.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const ScratchDirectory dir;
    const Outcome refused =
        Qel(Launch{{"encrypt", "-k", kKey, "--binary", "1"}, {}, ::ptsname(terminal)});
    EXPECT_EQ(refused.status, 2);
    ExpectOneErrorLine(refused, "--binary: standard output is a terminal");
    // With -o naming a file, the terminal on standard output no longer matters, and the run
    // succeeds.
    const Outcome to_file =
        Qel(Launch{{"encrypt", "-k", kKey, "--binary", "1", "-o", dir.path() + "/out"},
                   {},
                   ::ptsname(terminal)});
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    ::close(terminal);
}

// Every guarantee of the one-thread path, on several threads: the same
// bytes, the same statuses, the same messages at the same lines.
TEST(Threads, EveryCaseGivesWhatOneThreadGives) {
    const ScratchDirectory dir;
    // 100000 lines, enough to be split into many pieces across the threads.
    const std::string many = AsLines(Counting(100000));  // pieces of many lines
    std::string mixed;
    // 40000 mixed lines: a comment before every fifth, zero to two leading spaces, 0x on odd
    // lines, and CRLF unless i is a multiple of 4.
    for (int i = 0; i < 40000; ++i)
        mixed += (i % 5 == 0 ? "# note\n" : "") + std::string(std::size_t(i % 3), ' ') +
                 (i % 2 ? "0x" : "") + std::to_string(i) + (i % 4 ? "\r\n" : "\n");
    const std::string a = dir.Write("a", many);
    const std::string bad_late = dir.Write("late", many + "x\n" + many);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string error;  // a part of the one error line, or empty for none
    };
    const Case cases[] = {
        {"many lines", {"encrypt", "-k", kKey}, many, 0, ""},
        {"every layout", {"cipher", "-d", "0", "-k", kKey}, mixed, 0, ""},
        {"interactive sizes", {"decrypt", "-k", kKey}, "1\n2\n\n3", 0, ""},
        {"empty", {"encrypt", "-k", kKey}, "", 0, ""},
        {"files and standard input",
         {"encrypt", "-k", kKey, "-i", a, "-i", "-", "-i", a},
         mixed,
         0,
         ""},
        {"bad line late",
         {"encrypt", "-k", kKey, "-i", a, "-i", bad_late},
         "",
         1,
         "line 100001 of " + bad_late + ": bad block \"x\""},
        {"long line",
         {"encrypt", "-k", kKey},
         many + std::string(3000, '1') + "\n1\n",
         1,
         "line 100001 of standard input: longer than 1024 bytes"},
        {"long last line",
         {"encrypt", "-k", kKey},
         many + std::string(1100, '1'),
         1,
         "line 100001 of standard input: longer than 1024 bytes"},
    };
    for (const Case& c : cases) {
        for (const std::string threads : {"1", "2", "3", "8"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + threads + " threads");
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--threads", threads});
            // The reference run has no --threads option. Every threaded run must match its bytes,
            // its status and its standard error.
            const Outcome one = Qel(c.args, c.input);
            const Outcome r = Qel(args, c.input);
            EXPECT_EQ(r.status, c.status);
            EXPECT_TRUE(r.out == one.out)
                << r.out.size() << " bytes, one thread " << one.out.size();
            EXPECT_EQ(r.err, one.err);
            if (c.error.empty()) {
                EXPECT_EQ(r.err, "");
            } else {
                ExpectOneErrorLine(r, c.error);
            }
        }
    }
    // After a fault in one input the next is never opened, as on one thread:
    // a FIFO without a writer would hold qel in its open.
    const std::string fifo = dir.path() + "/fifo";
    // No one writes to this FIFO, so opening it for reading would block, and a run that reached it
    // would never end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bad = dir.Write("bad", "1\nxyz\n");
    for (const std::string threads : {"1", "4"}) {
        Program qel(
            Launch{{"encrypt", "-k", kKey, "--threads", threads, "-i", bad, "-i", fifo}, {}, {}});
        // After "xyz" in bad, qel must end with status 1 within 20 seconds, on one thread and on
        // four, without opening the FIFO.
        EXPECT_EQ(qel.WaitForExit(std::chrono::seconds(20)), std::optional<int>(1)) << threads;
    }
    // A reader that goes away: quiet, with the status of what was found
    // before it went.
    for (const auto& [input, status] :
         {std::pair<std::string, int>{many, 0}, {"1\nxyz\n", 1}, {many + "x\n", 0}}) {
        // With output closed, clean input ends with 0 and a bad second line with 1. A bad line
        // after the 100000 lines still expects 0, so qel ends on the lost reader before it reaches
        // that line.
        Program qel(Launch{{"encrypt", "-k", kKey, "--threads", "4"}, {}, {}});
        qel.CloseOutput();
        qel.Write(input);
        const Outcome r = qel.Finish();
        EXPECT_EQ(r.status, status);
    }
}

}  // namespace
