// SPDX-License-Identifier: MIT
#include "output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <qel/block_text.hpp>

namespace qel_cli {
namespace {

[[noreturn]] void FailWriting() {
    const int error = errno;
    if (error == EPIPE) throw Failure{0, {}};
    Fail(kExitFailure, std::string("error writing standard output: ") +
                           (error != 0 ? std::strerror(error) : "write failed"));
}

}  // namespace

void Fail(int status, std::string message) { throw Failure{status, std::move(message)}; }

void WriteOut(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) FailWriting();
}

void FlushOut() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) FailWriting();
}

int PrintOut(std::string_view text) {
    WriteOut(text);
    FlushOut();
    return 0;
}

void ReportError(std::string_view message) {
    std::fprintf(stderr, "qel: %.*s\n", int(message.size()), message.data());
    std::fflush(stderr);
}

std::string FileName(std::string_view path) {
    for (const char c : path)
        if (c < 0x20 || c > 0x7e) return qel::QuoteText(path);
    return path.empty() ? qel::QuoteText(path) : std::string(path);
}

}  // namespace qel_cli
