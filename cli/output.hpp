// SPDX-License-Identifier: MIT
// Standard output with its errors checked, and the one-line error reports of
// the program.
#pragma once

#include <string>
#include <string_view>

namespace qel_cli {

inline constexpr int kExitFailure = 1;  // a bad input line, an I/O error, a wrong engine
inline constexpr int kExitUsage = 2;    // anything wrong on the command line

// Stops the command: main reports "qel: " + message on standard error, when
// there is one, and exits with status.
struct Failure {
    int status;
    std::string message;
};
[[noreturn]] void Fail(int status, std::string message);

// Buffered writes to standard output. A reader that has gone away (a closed
// pipe) ends the program quietly with status 0, as the rest of the output
// has no one to go to; any other write error is a Failure with status 1.
void WriteOut(std::string_view text);
void FlushOut();

// Writes text and flushes: status 0, for a command whose output is one text.
int PrintOut(std::string_view text);

void ReportError(std::string_view message);

// A file name for a one-line message: as it is when every byte is a
// printable ASCII character, otherwise quoted with escapes.
std::string FileName(std::string_view path);

}  // namespace qel_cli
