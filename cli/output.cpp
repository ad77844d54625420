#include "output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qel_cli {
namespace {

[[noreturn]] void FailWriting() {
    const int error = errno;
    Fail(kExitFailure, std::string("error writing standard output: ") +
                           (error != 0 ? std::strerror(error) : "write failed"));
}

}  // namespace

void Fail(int status, std::string message) { throw Failure{status, std::move(message)}; }

std::string Quoted(std::string_view text) {
    constexpr std::size_t kShown = 80;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            quoted += "\\x";
            quoted += kHex[c >> 4];
            quoted += kHex[c & 0xF];
        } else {
            quoted += char(c);
        }
    }
    quoted += '"';
    if (text.size() > kShown) quoted += "... (" + std::to_string(text.size()) + " characters)";
    return quoted;
}

void WriteOut(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) FailWriting();
}

void FlushOut() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) FailWriting();
}

void ReportError(std::string_view message) {
    std::fprintf(stderr, "qel: %.*s\n", int(message.size()), message.data());
    std::fflush(stderr);
}

}  // namespace qel_cli
