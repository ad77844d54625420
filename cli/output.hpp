// SPDX-License-Identifier: MIT
// Standard output with its errors checked, the one-line error reports of the
// program, and the stop signals (SIGINT, SIGTERM, SIGHUP) that end a command
// after its complete lines.
#pragma once

#include <functional>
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

// Thrown by the writes below when the reader of standard output has gone
// away (a closed pipe): no error, as the rest of the output has no one to go
// to. Main then ends quietly with status 0; a command that has found a fault
// by then catches it and returns its own status.
struct ReaderGone {};

// Buffered writes to standard output, passed on in chunks that end at a line
// end (only a line longer than the 64 KiB buffer is split). Any write error
// but a closed pipe is a Failure with status 1, and what was buffered is
// dropped; when a short write has cut a line in a regular file, the file is
// cut back to its last line end.
void WriteOut(std::string_view text);
// Passes on everything buffered, a last line without its newline included.
void FlushOut();
// WriteOut and FlushOut: status 0, for a command whose output is one text.
int PrintOut(std::string_view text);

// For the moment before a failure is reported: runs write (which may call
// WriteOut), then flushes. A write error is reported at once, as it came
// first; a reader gone is no error. Never throws either.
void WriteBeforeReport(const std::function<void()>& write = {});

void ReportError(std::string_view message);

// A file name for a one-line message: as it is when every byte is a
// printable ASCII character, otherwise quoted with escapes.
std::string FileName(std::string_view path);

// From now on SIGINT, SIGTERM and SIGHUP (those not ignored when qel
// started) are caught without SA_RESTART: the command goes on to its next
// complete line, WaitForInput returns, and StopIfRequested ends the process.
// A second signal ends it at once, as the default action does.
void CatchStopSignals();

// When a stop signal has been caught: writes the complete lines buffered
// (not a last partial one), restores the signal's default action and raises
// it again, so that qel ends with status 128 + the signal's number. A
// command calls this between lines, where its output is whole.
void StopIfRequested();

// Waits until fd has input, or its end, to read; calls StopIfRequested when
// a stop signal comes first, one that arrives just before the wait included.
// Returns at once while the signals are not caught.
void WaitForInput(int fd);

}  // namespace qel_cli
