// SPDX-License-Identifier: MIT
#include "program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// The process's own environment, copied into each child's environment before the entries from
// Launch::env.
extern char** environ;

namespace qel_test {
namespace {

// The deadline for the whole of Write and for the whole of Finish. Each call gets its own 120 s;
// it is not a limit per read or per write.
constexpr auto kRunLimit = std::chrono::seconds(120);

// Turns a failed system call into an exception. The message carries errno's text, so errno must
// still hold the failing call's error when this runs.
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Closing sets the descriptor to -1, so closing it again does nothing. Pump and ReadLine also read
// -1 as "this stream has ended".
void ClosePipe(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Every pipe is made with O_CLOEXEC, so only the descriptors dup2'd onto 0, 1 and 2 reach the
// child; the original pipe ends close at exec. The parent keeps in[1], out[0] and err[0].
Program::Program(const Launch& launch) {
    int in[2], out[2], err[2];
    Check(
        ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0,
        "pipe");
    // The file actions run in the child between fork and exec: stdin, then stdout, then stderr,
    // each rebound in turn.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With in_file set, the child reads that file and the stdin pipe gets no reader in the child.
    // in_ is still kept and still closed later.
    if (launch.in_file.empty())
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, launch.in_file.c_str(), O_RDONLY, 0);
    // Three choices for stdout. close_out leaves descriptor 1 closed, as ">&-" does. Otherwise
    // stdout is the pipe, or out_file opened write-only, appending when append_out is set. No
    // O_CREAT is passed, so out_file must already exist.
    if (launch.close_out)
        posix_spawn_file_actions_addclose(&actions, 1);
    else if (launch.out_file.empty())
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, launch.out_file.c_str(),
                                         O_WRONLY | (launch.append_out ? O_APPEND : 0), 0);
    // O_NONBLOCK is a status flag of the open file description. The child's descriptor 1, dup2'd
    // from out[1], therefore sees it too. It only takes effect when stdout is the pipe.
    if (launch.nonblocking_out) Check(::fcntl(out[1], F_SETFL, O_NONBLOCK) == 0, "fcntl");
    // Standard error is always the pipe; no Launch field redirects it.
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    // argv points into the strings' buffers. Both vectors are filled completely before any pointer
    // is taken, so no later reallocation moves the text. The same holds for env_strings and envp.
    std::vector<std::string> strings{QEL_PROGRAM};
    strings.insert(strings.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    // Entries are appended after the inherited ones, not merged. A name already in the environment
    // therefore appears twice.
    for (const auto& [name, value] : launch.env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    // The child inherits the limit; this process has it only while it spawns.
    rlimit saved{};
    // -1, the default, leaves RLIMIT_FSIZE alone. Any value from 0 up sets the soft limit for the
    // spawn and restores it right after.
    if (launch.file_size_limit >= 0) {
        Check(::getrlimit(RLIMIT_FSIZE, &saved) == 0, "getrlimit");
        rlimit limited = saved;
        // Only the soft limit changes. The hard limit stays as saved, so the restore below is
        // allowed.
        limited.rlim_cur = rlim_t(launch.file_size_limit);
        Check(::setrlimit(RLIMIT_FSIZE, &limited) == 0, "setrlimit");
    }
    // The stop signals at their default action, even when this process was
    // started with them ignored (a shell's background job).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // posix_spawn returns its error number instead of setting errno. The result is kept and
    // reported only after the limit and the attributes are cleaned up.
    const int spawned =
        ::posix_spawn(&pid_, QEL_PROGRAM, &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    // Restored before any error is reported, so this test process never keeps the smaller file
    // size limit.
    if (launch.file_size_limit >= 0) Check(::setrlimit(RLIMIT_FSIZE, &saved) == 0, "setrlimit");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // in_ is made non-blocking so that Write sees EAGAIN when the pipe is full, instead of
    // blocking while the child is itself blocked on a full output pipe.
    in_ = in[1];
    Check(::fcntl(in_, F_SETFL, O_NONBLOCK) == 0, "fcntl");
    out_ = out[0];
    err_ = err[0];
    // The spawn's error number is copied into errno so that Check's message names it.
    if (spawned != 0) {
        errno = spawned;
        Check(false, "posix_spawn " QEL_PROGRAM);
    }
    // The test, not a signal, finds out that the child closed its input.
    ::signal(SIGPIPE, SIG_IGN);
}

// The pipes are closed before the kill. pid_ is -1 once Finish or WaitForExit has reaped the
// child, so a child that has been reaped is neither signalled nor waited for again.
Program::~Program() {
    ClosePipe(in_);
    ClosePipe(out_);
    ClosePipe(err_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Returns true once every byte is written. It returns false on any write error other than EINTR or
// EAGAIN, including EPIPE once the child has closed its input, since SIGPIPE is ignored.
bool Program::Write(const std::string& text) {
    // The deadline is checked only while the pipe stays full. A child that keeps taking input
    // slowly is never cut off.
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The pipe is full: collect the child's output until it takes more.
            pollfd fds[3] = {{in_, POLLOUT, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}};
            // It waits up to 1 s for room or for output. When either output has something, one
            // Pump(0) drains it without waiting, which lets a child blocked on writing resume
            // reading. When only POLLOUT is set, the loop simply retries the write.
            if (::poll(fds, 3, 1000) > 0 && (fds[1].revents != 0 || fds[2].revents != 0)) Pump(0);
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("qel did not read its input in time");
            continue;
        }
        // done only grows by bytes actually written, so a partial write continues from where it
        // stopped.
        if (n < 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// Closing the write end gives the child end-of-file on its standard input.
void Program::CloseInput() { ClosePipe(in_); }

// Output the child writes after this has no reader. Pump skips the closed stream, and
// OutputPending must not be called afterwards.
void Program::CloseOutput() { ClosePipe(out_); }

// Throws if kill fails, for example once pid_ is -1 after the child has been reaped.
void Program::Signal(int signal_number) { Check(::kill(pid_, signal_number) == 0, "kill"); }

// Reads what is ready on either output; false once both are closed.
bool Program::Pump(int timeout_ms) {
    // poll ignores an entry whose descriptor is negative and leaves its revents at 0. A stream
    // that is already closed is therefore skipped by the loop below.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) return false;
    const int ready = ::poll(fds, 2, timeout_ms);
    // An interrupted poll counts as "still open", so callers simply loop and call again.
    if (ready < 0 && errno == EINTR) return true;
    Check(ready >= 0, "poll");
    // Index 0 is standard output and index 1 is standard error. Each descriptor is paired with the
    // string that collects its bytes.
    int* fd[2] = {&out_, &err_};
    std::string* text[2] = {&out_text_, &err_text_};
    for (int i = 0; i < 2; ++i) {
        if (*fd[i] < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        // At most 4096 bytes per stream per call. Callers loop to drain larger output.
        const ssize_t n = ::read(*fd[i], buffer, sizeof buffer);
        if (n > 0)
            text[i]->append(buffer, std::size_t(n));
        else if (n == 0 || errno != EINTR)
            ClosePipe(*fd[i]);
    }
    return true;
}

// Lines come out of out_text_, which may already hold bytes that Write or an earlier Pump
// collected. A final fragment without a newline is never returned here; it stays in out_text_ for
// Finish.
std::optional<std::string> Program::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A buffered line is returned before any waiting, so a timeout of 0 still yields lines
        // that have already arrived.
        const std::size_t newline = out_text_.find('\n');
        if (newline != std::string::npos) {
            std::string line = out_text_.substr(0, newline);
            out_text_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // It gives up when the time is used or standard output has closed. Once out_ is closed no
        // further newline can arrive.
        if (left.count() <= 0 || out_ < 0) return std::nullopt;
        // Waiting on standard error as well keeps that pipe drained while the caller waits for
        // standard output.
        Pump(int(left.count()));
    }
}

// FIONREAD counts only the bytes still in the pipe, not the bytes already moved into out_text_.
std::size_t Program::OutputPending() const {
    int pending = 0;
    Check(::ioctl(out_, FIONREAD, &pending) == 0, "ioctl");
    return std::size_t(pending);
}

namespace {

// A normal exit gives its code. Death by a signal gives 128 plus the signal number, as shells
// report it; SIGKILL (9), for example, gives 137.
int StatusOf(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

// It polls with WNOHANG every 10 ms instead of blocking. Once the child is reaped, status_ is
// cached and pid_ becomes -1, so later calls and Finish return the cached status.
std::optional<int> Program::WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int wait_status = 0;
        const pid_t done = ::waitpid(pid_, &wait_status, WNOHANG);
        Check(done >= 0, "waitpid");
        if (done == pid_) {
            status_ = StatusOf(wait_status);
            pid_ = -1;
        } else if (std::chrono::steady_clock::now() > deadline) {
            break;
        } else {
            ::usleep(10000);
        }
    }
    return status_;
}

Outcome Program::Finish() {
    // Standard input is closed first: a child that reads to end-of-file would otherwise never
    // finish.
    CloseInput();
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    // It collects both outputs until both have closed. Pump returns false only then, so the loop
    // stops at the child's last write, not at its exit.
    while (Pump(1000))
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("qel did not finish in time");
    // A child already reaped by WaitForExit is not waited for again. Otherwise this waitpid blocks
    // until the child ends.
    if (!status_) {
        int wait_status = 0;
        Check(::waitpid(pid_, &wait_status, 0) == pid_, "waitpid");
        pid_ = -1;
        status_ = StatusOf(wait_status);
    }
    return {*status_, out_text_, err_text_};
}

// Write's result is not checked. A child that closes its input early still has its status and
// output collected by Finish.
Outcome Qel(const Launch& launch, const std::string& input) {
    Program program(launch);
    program.Write(input);
    return program.Finish();
}

// Only the arguments are given. The environment is inherited unchanged, stdout and stdin are the
// pipes, and the other fields keep their defaults.
Outcome Qel(std::vector<std::string> args, const std::string& input) {
    return Qel(Launch{std::move(args), {}, {}}, input);
}

}  // namespace qel_test
