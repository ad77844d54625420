// SPDX-License-Identifier: MIT
#include "keys.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <qel/qel.hpp>

#include "block_commands.hpp"
#include "line_reader.hpp"
#include "output.hpp"
#include "quote_text.hpp"

namespace qel_cli {
namespace {

constexpr std::string_view kKeyFileRule =
    "a key file holds the key's hexadecimal digits on its first line";

// A key file's text in a buffer of its own, zeroed when it goes.
class KeyFileText {
public:
    explicit KeyFileText(std::string_view path);
    ~KeyFileText() { qel::SecureZero(text_.data(), text_.size()); }
    KeyFileText(const KeyFileText&) = delete;
    KeyFileText& operator=(const KeyFileText&) = delete;

    std::string_view text() const { return {text_.data(), size_}; }

private:
    // The destructor does not run when the constructor throws.
    [[noreturn]] void Refuse(const std::string& reason) {
        qel::SecureZero(text_.data(), text_.size());
        Fail(kExitUsage, "--key-file " + name_ + ": " + reason);
    }

    std::string name_;
    std::array<char, LineReader::kMaxLineBytes> text_;
    std::size_t size_ = 0;
};

KeyFileText::KeyFileText(std::string_view path) : name_(FileName(path)) {
    const InputFile file(path);
    if (file.fd() < 0) Refuse(std::strerror(errno));
    LineReader reader(file.fd());
    bool first = true;
    for (;;) {
        std::string_view line;
        switch (reader.Next(line)) {
            case LineReader::Status::NeedInput:
                if (!reader.Read()) Refuse(std::strerror(errno));
                continue;
            case LineReader::Status::TooLong:
                if (first)
                    Refuse("its first line is longer than " +
                           std::to_string(LineReader::kMaxLineBytes) + " bytes: not a key");
                Refuse("more than one line: a key file holds the key alone, on its first line");
            case LineReader::Status::Line:
                line = TrimmedLine(line);
                if (first && line.empty())
                    Refuse("its first line is blank: " + std::string(kKeyFileRule));
                if (first) {
                    std::memcpy(text_.data(), line.data(), line.size());
                    size_ = line.size();
                    first = false;
                } else if (!line.empty()) {
                    Refuse("more than one line: a key file holds the key alone, on its first line");
                }
                continue;
            case LineReader::Status::End:
                if (first) Refuse("empty: " + std::string(kKeyFileRule));
                return;
        }
    }
}

// "0" or "2^127 - 1" for a key that destroys information, empty otherwise.
// The keys without an inverse are 0 and 2^127, of split value 0, and
// 2^127 - 1 and 2^128 - 1, of split value 2^127 - 1: word 0 tells them apart.
std::string TrivialSplitValue(const qel::TBlock128& key) {
    qel::TBlock128 inverse;
    const bool invertible = qel::InverseKey(key, inverse);
    qel::SecureZero(inverse);
    if (invertible) return {};
    return key.Words[0] == 0 ? "0" : "2^127 - 1";
}

qel::TBlock128 CheckedKey(std::string_view text, std::optional<std::string_view> file, KeyUse use) {
    // A key given on the command line is shown as it was typed; a key file's
    // content never is.
    const auto name = [&] {
        return file ? "the key in " + FileName(*file) : "key " + qel::QuoteText(text);
    };
    qel::TBlock128 key;
    if (!qel::ParseBlock(text, key)) {
        if (file)
            Fail(kExitUsage, "--key-file " + FileName(*file) +
                                 ": not a key: " + WhyNotABlock(text, false) + " (expected " +
                                 qel::kBlockTextRule + ")");
        Fail(kExitUsage, BadBlockMessage("key", text));
    }
    const std::string split = TrivialSplitValue(key);
    if (split.empty()) {
        if (use == KeyUse::Decrypt || use == KeyUse::Invert) qel::InverseKey(key, key);
        return key;
    }
    if (use == KeyUse::Invert)
        Fail(kExitUsage, name() + " has no inverse: its split value is " + split +
                             ", which stands for 0 modulo 2^127 - 1");
    if (use != KeyUse::Cipher)
        Fail(kExitUsage, name() + " refused: its split value is " + split +
                             ", and such a key destroys information (different blocks give the "
                             "same result, so it has no inverse); 'qel cipher' applies it anyway");
    return key;
}

// Room for the reading's deepest frames: the file's read, the decoding, the
// inverse, and what the dynamic linker saves when it binds a function on its
// first call, all vector registers included.
constexpr std::size_t kKeyReadingStackBytes = std::size_t(32) << 10;

// Zeroes bytes of the stack below the caller's frame, where the frames of
// the routines it called were, with every local and spilled register they
// left there. SecureZero is the library's own code, linked into this
// program and calling no other library: no call here is bound lazily, which
// would save the vector registers, which may still hold the key, below the
// zeroed area.
__attribute__((noinline)) void ScrubStackBelow(std::size_t bytes) {
    qel::SecureZero(__builtin_alloca(bytes), bytes);
}

__attribute__((noinline)) void ReadKeyUnscrubbed(std::optional<std::string_view> argument,
                                                 std::optional<std::string_view> file, KeyUse use,
                                                 std::string_view missing_key,
                                                 qel::TBlock128& key) {
    if (argument && file)
        Fail(kExitUsage,
             "the key is given twice, on the command line and with --key-file: "
             "give one of them");
    if (!argument && !file) Fail(kExitUsage, std::string(missing_key));
    if (argument) {
        key = CheckedKey(*argument, std::nullopt, use);
        return;
    }
    const KeyFileText text(*file);
    key = CheckedKey(text.text(), file, use);
}

}  // namespace

void ReadKey(std::optional<std::string_view> argument, std::optional<std::string_view> file,
             KeyUse use, std::string_view missing_key, qel::TBlock128& key) {
    try {
        ReadKeyUnscrubbed(argument, file, use, missing_key, key);
    } catch (...) {
        ScrubStackBelow(kKeyReadingStackBytes);
        throw;
    }
    ScrubStackBelow(kKeyReadingStackBytes);
}

}  // namespace qel_cli
