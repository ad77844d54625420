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

// Buffered writes to standard output (or to the file WriteOutputTo names),
// passed on in chunks that end at a unit end: a line end, or with
// OutputUnit::Block a multiple of 16 bytes (only a line longer than the
// 64 KiB buffer is split). Into a pipe each write(2) is at most PIPE_BUF
// bytes, so that it is whole or not at all. Any write error but a closed
// pipe is a Failure with status 1, and what was buffered is dropped; when a
// short write has cut a unit in a regular file that ends where qel's write
// ended, the file is cut back to its last unit end, never below where qel's
// writing started. A write that would wait on a non-blocking output waits
// until it can go on; a stop signal caught while a write waits ends qel
// (StopIfRequested) without writing more.
void WriteOut(std::string_view text);
// Passes on everything buffered, a last line without its newline included.
void FlushOut();
// WriteOut and FlushOut: status 0, for a command whose output is one text.
int PrintOut(std::string_view text);

enum class OutputUnit { Line, Block };
// What the output is made of, before the first WriteOut.
void SetOutputUnit(OutputUnit unit);

// From now on the output goes to a new temporary file beside path, with the
// mode of the file at path if there is one, otherwise 0600; CommitOutput
// renames it over path. A Failure with status 2 when path names something
// that is not a regular file, status 1 when the temporary file cannot be
// made.
void WriteOutputTo(std::string_view path);
// Flushes, syncs and renames the temporary file over its target; nothing
// without WriteOutputTo. A Failure with status 1 when that fails, the
// target untouched.
void CommitOutput();
// Removes the temporary file, if there is one, and drops what is buffered:
// the target stays as it was. For every way a command ends but success.
void AbandonOutput();
// True when the output goes to a terminal.
bool OutputIsTerminal();

// True when fd is a regular file that is also the file the output goes to
// and has input left to read: reading it would read qel's own results back,
// without end.
bool ReadsOwnOutput(int fd);
inline constexpr const char* kReadsOwnOutput =
    "the output goes to this file too, and it has input left to read: qel would read its own "
    "results back without end (write them to another file)";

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
// (not a last partial one) as far as the output takes them without waiting,
// abandons an output file (AbandonOutput), restores the signal's default
// action and raises it again, so that qel ends with status 128 + the
// signal's number. A command calls this between lines, where its output is
// whole.
void StopIfRequested();

// True once a stop signal has been caught.
bool StopRequested();

// Waits until fd has input, or its end, to read; calls StopIfRequested when
// a stop signal comes first, one that arrives just before the wait included.
// Returns at once while the signals are not caught.
void WaitForInput(int fd);

}  // namespace qel_cli
