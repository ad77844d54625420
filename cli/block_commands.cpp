// SPDX-License-Identifier: MIT
#include "block_commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "block_commands_stream.hpp"
#include "cpu_placement.hpp"
#include "keys.hpp"
#include "output.hpp"
#include "quote_text.hpp"

namespace qel_cli {

// CheckBlockText counts positions from 0, so the message counts characters from 1: a fault at
// position 4 reads "character 5". If the check reports no fault, the switch falls through to the
// plain "not a block".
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

// Calls WhyNotABlock with show_text left at its default, so the refused character itself is quoted
// rather than its position.
std::string BadBlockMessage(std::string_view what, std::string_view text) {
    return "bad " + std::string(what) + " " + qel::QuoteText(text) + ": " + WhyNotABlock(text) +
           " (expected " + qel::kBlockTextRule + ")";
}

// The where text is put in front of the message as given, with nothing added, so a caller that
// wants a separator includes it; the empty default gives the bare message.
qel::TBlock128 ParseOrFail(std::string_view what, std::string_view text, int status,
                           std::string_view where) {
    qel::TBlock128 block;
    if (!qel::ParseBlock(text, block))
        Fail(status, std::string(where) + BadBlockMessage(what, text));
    return block;
}

namespace {

// A BLOCK argument ParseBlock refuses; when it names a file, the hint to
// read the file with -i.
[[noreturn]] void BadBlockArgument(std::string_view text) {
    std::string message = BadBlockMessage("block", text);
    struct stat status;
    // Only a text that stat finds and that is not a directory gets the -i hint; a missing path or
    // a directory gets the block message alone.
    if (::stat(std::string(text).c_str(), &status) == 0 && !S_ISDIR(status.st_mode))
        message +=
            "; to read the blocks of the file " + FileName(text) + ", use -i " + FileName(text);
    Fail(kExitUsage, message);
}

// The results of the block arguments, all checked before the first is
// written.
void CipherArguments(const StreamJob& job, const std::vector<std::string_view>& blocks) {
    // Every argument is parsed before CipherBlocks runs or anything is written, so a bad third
    // argument leaves no results of the first two on the output.
    std::vector<qel::TBlock128> messages;
    messages.reserve(blocks.size());
    for (const std::string_view text : blocks) {
        qel::TBlock128 block;
        if (!qel::ParseBlock(text, block)) BadBlockArgument(text);
        messages.push_back(block);
    }
    const CipherJob& cipher = job.cipher;
    // The same vector serves as input and output span, so the results replace the parsed blocks in
    // place.
    qel::CipherBlocks(messages, cipher.key, cipher.vector, messages, cipher.direction);
    std::string text;
    for (const qel::TBlock128& result : messages) {
        // All results are gathered in one string and written once: binary as 16 raw bytes per
        // block with no separator, hex as one formatted line each.
        if (job.format == BlockFormat::Binary) {
            std::uint8_t bytes[16];
            qel::BlockToBytes(result, bytes);
            text.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
        } else {
            text += qel::FormatBlock(result) + "\n";
        }
    }
    WriteOut(text);
    FlushOut();
}

// The count --threads asks for: a number from 1, or all for the CPUs this
// process may use.
unsigned ParseThreads(std::optional<std::string_view> text) {
    // Without --threads the run uses one thread. The CPU count is at least 1 even when AllowedCpus
    // is empty, and the limit is 16 times it.
    if (!text) return 1;
    const std::size_t cpus = std::max<std::size_t>(1, qel_placement::AllowedCpus().size());
    if (*text == "all") return unsigned(cpus);
    const std::size_t limit = 16 * cpus;
    std::size_t count = 0;
    // At most six characters, so the count stays below 1000000 and cannot overflow; the first
    // non-digit clears number and stops the sum. With 4 CPUs, "12" gives 12, "007" gives 7, "0"
    // and "1x" are refused, and "100" exceeds the limit of 64.
    bool number = !text->empty() && text->size() <= 6;
    for (const char c : *text) {
        if (c < '0' || c > '9') number = false;
        if (number) count = count * 10 + std::size_t(c - '0');
    }
    if (!number || count == 0)
        Fail(kExitUsage, "--threads " + qel::QuoteText(*text) +
                             ": expected a number of threads from 1, or all");
    if (count > limit)
        Fail(kExitUsage, "--threads " + qel::QuoteText(*text) + ": at most " +
                             std::to_string(limit) + " (16 times the " + std::to_string(cpus) +
                             " CPUs this process may use)");
    return unsigned(count);
}

}  // namespace

// Block arguments are always ciphered on this thread; --threads only chooses how input streams are
// read.
void RunCipherJob(const StreamJob& job, const std::vector<std::string_view>& blocks) {
    CatchStopSignals();
    // "-" alone counts as no arguments, so the blocks come from the job's inputs.
    const bool from_input = blocks.empty() || (blocks.size() == 1 && blocks[0] == "-");
    try {
        if (!from_input) {
            CipherArguments(job, blocks);
        } else if (job.threads > 1) {
            CipherStreamsOnThreads(job);
        } else {
            CipherStreamsOnOneThread(job);
        }
        StopIfRequested();  // a signal that came with the end of input still stops the run
        CommitOutput();
    } catch (...) {
        AbandonOutput();
        throw;
    }
}

namespace {

// Argument combinations, the thread count and the terminal check for --binary are all settled
// before ReadKey, so a usage error never reads the key.
int RunBlockCommand(std::string_view name, const ParsedCommand& parsed, KeyUse use,
                    std::uint8_t direction) {
    const std::string missing_key = "no key given: use --key-file FILE (or -k KEY)" + SeeHelp(name);
    StreamJob job;
    job.cipher.direction = direction;
    job.inputs = parsed.Values("--input");
    const std::vector<std::string_view>& blocks = parsed.arguments;
    if (!job.inputs.empty() && !blocks.empty())
        Fail(kExitUsage, std::string("-i and BLOCK arguments exclude each other: give the blocks "
                                     "either as arguments or in input files") +
                             SeeHelp(name));
    if (blocks.size() > 1)
        for (const std::string_view text : blocks)
            if (text == "-")
                Fail(kExitUsage,
                     "\"-\" (standard input) must be the only BLOCK argument: "
                     "give the blocks either as arguments or on standard input");
    // Without -i, standard input is the one input; when blocks come as arguments this entry is set
    // but never read.
    if (job.inputs.empty()) job.inputs.push_back("-");
    job.format = parsed.Has("--binary") ? BlockFormat::Binary : BlockFormat::Hex;
    job.threads = ParseThreads(parsed.Value("--threads"));
    const std::optional<std::string_view> output = parsed.Value("--output");
    if (job.format == BlockFormat::Binary && !output && OutputIsTerminal())
        Fail(kExitUsage,
             "--binary: standard output is a terminal: redirect it to a file or a pipe, or give "
             "-o FILE" +
                 SeeHelp(name));
    ReadKey(parsed.Value("--key"), parsed.Value("--key-file"), use, missing_key, job.cipher.key);
    // The key (for decrypt its inverse) is the one secret here: it dies with the call.
    struct KeyWipe {
        CipherJob& cipher;
        ~KeyWipe() { qel::SecureZero(cipher.key); }
    } wipe{job.cipher};
    // Without --vector the text "0" goes through the same parser and error message as a given
    // vector.
    job.cipher.vector = ParseOrFail("vector", parsed.Value("--vector").value_or("0"), kExitUsage);
    if (job.format == BlockFormat::Binary) SetOutputUnit(OutputUnit::Block);
    if (output) WriteOutputTo(*output);
    RunCipherJob(job, blocks);
    return 0;
}

}  // namespace

int RunEncrypt(const ParsedCommand& parsed) {
    // Direction 1 with the encrypt use of the key.
    return RunBlockCommand("encrypt", parsed, KeyUse::Encrypt, 1);
}

int RunDecrypt(const ParsedCommand& parsed) {
    // Direction 0 with the decrypt use, under which ReadKey fills the job's key for decryption.
    return RunBlockCommand("decrypt", parsed, KeyUse::Decrypt, 0);
}

int RunCipher(const ParsedCommand& parsed) {
    const auto direction = parsed.Value("--direction");
    if (!direction) Fail(kExitUsage, "no direction given: use -d 1 or -d 0" + SeeHelp("cipher"));
    // Only the exact texts "0" and "1" pass: "01" or " 1" are refused.
    if (*direction != "0" && *direction != "1")
        Fail(kExitUsage, "bad direction " + qel::QuoteText(*direction) + ": expected 0 or 1");
    return RunBlockCommand("cipher", parsed, KeyUse::Cipher, *direction == "1" ? 1 : 0);
}

int RunInverse(const ParsedCommand& parsed) {
    std::optional<std::string_view> key;
    // The first positional argument is the key text; any further arguments are not looked at here,
    // and without one ReadKey falls back to --key-file.
    if (!parsed.arguments.empty()) key = parsed.arguments[0];
    qel::TBlock128 inverse;
    ReadKey(key, parsed.Value("--key-file"), KeyUse::Invert,
            "no key given: expected KEY or --key-file FILE" + SeeHelp("inverse"), inverse);
    return PrintOut(qel::FormatBlock(inverse) + "\n");
}

}  // namespace qel_cli
