// SPDX-License-Identifier: MIT
#include "block_commands.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "output.hpp"

namespace qel_cli {
namespace {

// Why ParseBlock refused the text, in words for the user.
std::string WhyNotABlock(std::string_view text) {
    const qel::BlockTextCheck check = qel::CheckBlockText(text);
    switch (check.fault) {
        case qel::BlockTextFault::NotHexDigit:
            return qel::QuoteText(text.substr(check.position, 1)) + " is not a hexadecimal digit";
        case qel::BlockTextFault::NoDigits: return "no hexadecimal digits";
        case qel::BlockTextFault::TooManyDigits:
            return std::to_string(check.digits) + " digits, at most " +
                   std::to_string(qel::kMaxBlockDigits) + " allowed";
        case qel::BlockTextFault::None: break;
    }
    return "not a block";
}

// "0" or "2^127 - 1" for a key that destroys information, empty otherwise.
std::string TrivialSplitValue(const qel::TBlock128& key) {
    if (qel::IsNonTrivial(key)) return {};
    qel::TBlock128 value;
    std::uint8_t flag;
    qel::SplitBlock(key, value, flag);
    return value == qel::TBlock128{} ? "0" : "2^127 - 1";
}

std::string_view Trimmed(std::string_view line) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const std::size_t first = line.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(kSpace) - first + 1);
}

void WriteResult(const CipherJob& job, const qel::TBlock128& message) {
    qel::TBlock128 out;
    qel::CipherBlock(message, job.key, job.vector, out, job.direction);
    WriteOut(qel::FormatBlock(out) + "\n");
}

}  // namespace

qel::TBlock128 ParseOrFail(std::string_view what, std::string_view text, int status,
                           std::string_view where) {
    qel::TBlock128 block;
    if (!qel::ParseBlock(text, block))
        Fail(status, std::string(where) + "bad " + std::string(what) + " " + qel::QuoteText(text) + ": " + WhyNotABlock(text) +
                         " (expected " + qel::kBlockTextRule + ")");
    return block;
}

qel::TBlock128 ParseUsableKey(std::string_view text) {
    const qel::TBlock128 key = ParseOrFail("key", text, kExitUsage);
    const std::string split = TrivialSplitValue(key);
    if (!split.empty())
        Fail(kExitUsage, "key " + qel::QuoteText(text) + " refused: its split value is " + split +
                             ", and such a key destroys information (different blocks give the "
                             "same result, so it has no inverse); 'qel cipher' applies it anyway");
    return key;
}

qel::TBlock128 ParseInvertibleKey(std::string_view text) {
    const qel::TBlock128 key = ParseOrFail("key", text, kExitUsage);
    qel::TBlock128 inverse;
    if (!qel::InverseKey(key, inverse))
        Fail(kExitUsage, "key " + qel::QuoteText(text) + " has no inverse: its split value is " +
                             TrivialSplitValue(key) + ", which stands for 0 modulo 2^127 - 1");
    return inverse;
}

void RunCipherJob(const CipherJob& job, const std::vector<std::string>& blocks) {
    if (!blocks.empty()) {
        std::vector<qel::TBlock128> messages;
        messages.reserve(blocks.size());
        for (const std::string& text : blocks)
            messages.push_back(ParseOrFail("block", text, kExitUsage));
        for (const qel::TBlock128& message : messages) WriteResult(job, message);
        FlushOut();
        return;
    }

    // Surrounding whitespace (CR of CRLF files included) is ignored on each
    // line; whitespace inside a block is an error.
    char* buffer = nullptr;
    std::size_t capacity = 0;
    const std::unique_ptr<char*, void (*)(char**)> release(&buffer, [](char** p) { std::free(*p); });
    for (long number = 1;; ++number) {
        errno = 0;
        const ssize_t length = ::getline(&buffer, &capacity, stdin);
        if (length < 0) {
            if (std::ferror(stdin))
                Fail(kExitFailure, std::string("error reading standard input: ") +
                                       std::strerror(errno != 0 ? errno : EIO));
            return;
        }
        const std::string_view text = Trimmed(std::string_view(buffer, std::size_t(length)));
        if (text.empty() || text[0] == '#') continue;
        const qel::TBlock128 message = ParseOrFail(
            "block", text, kExitFailure, "line " + std::to_string(number) + " of standard input: ");
        WriteResult(job, message);
        FlushOut();
    }
}

}  // namespace qel_cli
