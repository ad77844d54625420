// SPDX-License-Identifier: MIT
// Runs the qel program as a child process with its standard streams on
// pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel_test {

struct Outcome {
    int status;  // the exit status, or 128 + the signal that ended the process
    std::string out;
    std::string err;
};

struct Launch {
    std::vector<std::string> args;                         // after the program name
    std::vector<std::pair<std::string, std::string>> env;  // added to this process's
    std::string out_file;                                  // stdout to this file, not a pipe
    std::string in_file = {};                              // stdin from this file, not a pipe
    bool close_out = false;                                // stdout closed, as with >&-
    long file_size_limit = -1;                             // RLIMIT_FSIZE in bytes, if not -1
    bool append_out = false;       // out_file opened for appending, as with >>
    bool nonblocking_out = false;  // the stdout pipe set O_NONBLOCK, as a parent may leave it
};

// A running qel. The destructor kills it if it is still running.
class Program {
public:
    explicit Program(const Launch& launch);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Writes to the child's standard input, collecting its output meanwhile,
    // so that any amount can be sent; false when the child has closed it.
    bool Write(const std::string& text);
    void CloseInput();
    // Stops reading standard output, as a reader that goes away does.
    void CloseOutput();
    // Sends the signal to the child.
    void Signal(int signal_number);
    // The next line of standard output without its newline, or nothing if
    // none arrives within the timeout.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // The bytes of standard output waiting in the pipe, not yet read.
    std::size_t OutputPending() const;
    // Waits for the child to end without reading its output; its status, or
    // nothing if it still runs after the timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
    // Closes standard input, collects the rest of both outputs and waits.
    Outcome Finish();

private:
    bool Pump(int timeout_ms);
    pid_t pid_ = -1;
    std::optional<int> status_;  // once reaped
    int in_ = -1, out_ = -1, err_ = -1;
    std::string out_text_, err_text_;
};

// Runs qel to its end, feeding it input.
Outcome Qel(const Launch& launch, const std::string& input = {});
Outcome Qel(std::vector<std::string> args, const std::string& input = {});

}  // namespace qel_test
