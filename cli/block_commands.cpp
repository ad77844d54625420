// SPDX-License-Identifier: MIT
#include "block_commands.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "keys.hpp"
#include "line_reader.hpp"
#include "output.hpp"
#include "quote_text.hpp"

namespace qel_cli {
namespace {

// Blocks a CipherBlocks call takes from standard input at most.
constexpr std::size_t kBatchBlocks = 256;
constexpr std::size_t kResultBytes = qel::kBlockTextSize + 1;

// The results of a batch, in order, one a line; allocates nothing.
class ResultWriter {
public:
    explicit ResultWriter(const CipherJob& job) : job_(job) {}

    qel::TBlock128& NextBlock() { return blocks_[count_]; }
    // Keeps the block NextBlock gave; runs the batch when it is full.
    void Keep() {
        if (++count_ == kBatchBlocks) Write();
    }
    void Write() {
        if (count_ == 0) return;
        const std::span<qel::TBlock128> blocks(blocks_.data(), count_);
        qel::CipherBlocks(blocks, job_.key, job_.vector, blocks, job_.direction);
        for (std::size_t i = 0; i < count_; ++i) {
            char* line = text_.data() + i * kResultBytes;
            qel::FormatBlock(blocks[i],
                             std::span<char, qel::kBlockTextSize>(line, qel::kBlockTextSize));
            line[qel::kBlockTextSize] = '\n';
        }
        WriteOut(std::string_view(text_.data(), count_ * kResultBytes));
        count_ = 0;
        StopIfRequested();
    }

private:
    const CipherJob& job_;
    std::array<qel::TBlock128, kBatchBlocks> blocks_;
    std::array<char, kBatchBlocks * kResultBytes> text_;
    std::size_t count_ = 0;
};

// Ends the run with status 1 for line's fault, after the results of the
// lines before it: a write error among them is reported first, a reader gone
// does not hide the fault.
[[noreturn]] void FailAtLine(ResultWriter& writer, long line, const std::string& fault) {
    WriteBeforeReport([&] { writer.Write(); });
    Fail(kExitFailure, "line " + std::to_string(line) + " of standard input: " + fault);
}

// Every complete line already read goes through CipherBlocks before the next
// read; output is flushed only when that read would wait, so that a file
// costs few writes while a person typing still sees each result at once.
void CipherStandardInput(const CipherJob& job) {
    LineReader reader(STDIN_FILENO);
    const auto writer = std::make_unique<ResultWriter>(job);
    for (;;) {
        std::string_view line;
        switch (reader.Next(line)) {
            case LineReader::Status::Line: {
                const std::string_view text = TrimmedLine(line);
                if (text.empty() || text[0] == '#') continue;
                if (!qel::ParseBlock(text, writer->NextBlock()))
                    FailAtLine(*writer, reader.LineNumber(), BadBlockMessage("block", text));
                writer->Keep();
                continue;
            }
            case LineReader::Status::TooLong:
                FailAtLine(*writer, reader.LineNumber(),
                           "longer than " + std::to_string(LineReader::kMaxLineBytes) + " bytes");
            case LineReader::Status::NeedInput:
                writer->Write();
                if (!reader.InputWaiting()) FlushOut();
                if (!reader.Read()) {
                    const std::string reason = std::strerror(errno);
                    WriteBeforeReport();
                    Fail(kExitFailure, "error reading standard input: " + reason);
                }
                continue;
            case LineReader::Status::End:
                writer->Write();
                FlushOut();
                return;
        }
    }
}

}  // namespace

std::string WhyNotABlock(std::string_view text, bool show_text) {
    const qel::BlockTextCheck check = qel::CheckBlockText(text);
    switch (check.fault) {
        case qel::BlockTextFault::NotHexDigit:
            if (!show_text)
                return "character " + std::to_string(check.position + 1) +
                       " is not a hexadecimal digit";
            return qel::QuoteText(text.substr(check.position, 1)) + " is not a hexadecimal digit";
        case qel::BlockTextFault::NoDigits: return "no hexadecimal digits";
        case qel::BlockTextFault::TooManyDigits:
            return std::to_string(check.digits) + " digits, at most " +
                   std::to_string(qel::kMaxBlockDigits) + " allowed";
        case qel::BlockTextFault::None: break;
    }
    return "not a block";
}

std::string BadBlockMessage(std::string_view what, std::string_view text) {
    return "bad " + std::string(what) + " " + qel::QuoteText(text) + ": " + WhyNotABlock(text) +
           " (expected " + qel::kBlockTextRule + ")";
}

qel::TBlock128 ParseOrFail(std::string_view what, std::string_view text, int status,
                           std::string_view where) {
    qel::TBlock128 block;
    if (!qel::ParseBlock(text, block))
        Fail(status, std::string(where) + BadBlockMessage(what, text));
    return block;
}

void RunCipherJob(const CipherJob& job, const std::vector<std::string_view>& blocks) {
    CatchStopSignals();
    const bool from_input = blocks.empty() || (blocks.size() == 1 && blocks[0] == "-");
    if (!from_input) {
        for (const std::string_view text : blocks)
            if (text == "-")
                Fail(kExitUsage,
                     "\"-\" (standard input) must be the only BLOCK argument: "
                     "give the blocks either as arguments or on standard input");
        std::vector<qel::TBlock128> messages;
        messages.reserve(blocks.size());
        for (const std::string_view text : blocks)
            messages.push_back(ParseOrFail("block", text, kExitUsage));
        qel::CipherBlocks(messages, job.key, job.vector, messages, job.direction);
        std::string text;
        for (const qel::TBlock128& result : messages) text += qel::FormatBlock(result) + "\n";
        WriteOut(text);
        FlushOut();
        return;
    }

    CipherStandardInput(job);
}

namespace {

int RunBlockCommand(std::string_view name, const ParsedCommand& parsed, KeyUse use,
                    std::uint8_t direction) {
    const std::string missing_key = "no key given: use --key-file FILE (or -k KEY)" + SeeHelp(name);
    CipherJob job{};
    job.direction = direction;
    ReadKey(parsed.Value("--key"), parsed.Value("--key-file"), use, missing_key, job.key);
    job.vector = ParseOrFail("vector", parsed.Value("--vector").value_or("0"), kExitUsage);
    RunCipherJob(job, parsed.arguments);
    return 0;
}

}  // namespace

int RunEncrypt(const ParsedCommand& parsed) {
    return RunBlockCommand("encrypt", parsed, KeyUse::Encrypt, 1);
}

int RunDecrypt(const ParsedCommand& parsed) {
    return RunBlockCommand("decrypt", parsed, KeyUse::Decrypt, 0);
}

int RunCipher(const ParsedCommand& parsed) {
    const auto direction = parsed.Value("--direction");
    if (!direction) Fail(kExitUsage, "no direction given: use -d 1 or -d 0" + SeeHelp("cipher"));
    if (*direction != "0" && *direction != "1")
        Fail(kExitUsage, "bad direction " + qel::QuoteText(*direction) + ": expected 0 or 1");
    return RunBlockCommand("cipher", parsed, KeyUse::Cipher, *direction == "1" ? 1 : 0);
}

int RunInverse(const ParsedCommand& parsed) {
    std::optional<std::string_view> key;
    if (!parsed.arguments.empty()) key = parsed.arguments[0];
    qel::TBlock128 inverse;
    ReadKey(key, parsed.Value("--key-file"), KeyUse::Invert,
            "no key given: expected KEY or --key-file FILE" + SeeHelp("inverse"), inverse);
    return PrintOut(qel::FormatBlock(inverse) + "\n");
}

}  // namespace qel_cli
