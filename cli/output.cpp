// SPDX-License-Identifier: MIT
#include "output.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "quote_text.hpp"
#include "replacement_file.hpp"

namespace qel_cli {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The one stop signal caught, 0 before; written by the handler only.
volatile std::sig_atomic_t caught_signal = 0;
bool catching = false;

extern "C" void OnStopSignal(int signal_number) {
    if (caught_signal != 0) {
        // The second one: the default action, once this handler returns.
        ::signal(signal_number, SIG_DFL);
        ::raise(signal_number);
        return;
    }
    caught_signal = signal_number;
}

bool stopping = false;  // StopIfRequested is writing the last lines

// Waits until fd can take a write or a stop signal is caught (with the stop
// signals caught; otherwise until fd can take a write).
void WaitForOutput(int fd);

// The output's buffer: what WriteOut took and no write(2) has passed on.
class OutputBuffer {
public:
    void SetUnit(OutputUnit unit) { unit_ = unit; }

    void Append(std::string_view text) {
        while (!text.empty()) {
            if (size_ == buffer_.size()) WriteUnits();
            const std::size_t count = std::min(buffer_.size() - size_, text.size());
            std::memcpy(buffer_.data() + size_, text.data(), count);
            size_ += count;
            text.remove_prefix(count);
        }
    }

    // Passes on the whole units; all of a full buffer without a unit end.
    void WriteUnits() {
        const std::size_t whole = WholeUnits(0, size_);
        if (whole > 0)
            Write(whole);
        else if (size_ == buffer_.size())
            Write(size_);
    }

    void WriteAll() { Write(size_); }

    // Drops a last partial unit, as the output ends here.
    void DropPartialUnit() { size_ = WholeUnits(0, size_); }
    void Drop() { size_ = 0; }

    // The output from now on: fd, named so in messages.
    void Redirect(int fd, std::string name) {
        fd_ = fd;
        name_ = std::move(name);
        described_ = false;
    }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

private:
    // The bytes from begin up to the last unit end before end, from begin.
    std::size_t WholeUnits(std::size_t begin, std::size_t end) const {
        if (unit_ == OutputUnit::Block) return (end - begin) / 16 * 16;
        const std::string_view held(buffer_.data() + begin, end - begin);
        const std::size_t last = held.rfind('\n');
        return last == std::string_view::npos ? 0 : last + 1;
    }

    // What the output is, looked at before the first write.
    void Describe() {
        described_ = true;
        struct stat status;
        if (::fstat(fd_, &status) != 0) return;
        is_pipe_ = S_ISFIFO(status.st_mode);
        is_regular_ = S_ISREG(status.st_mode);
        if (!is_regular_) return;
        const int flags = ::fcntl(fd_, F_GETFL);
        start_ = flags >= 0 && (flags & O_APPEND) != 0 ? status.st_size : ::lseek(fd_, 0, SEEK_CUR);
    }

    bool WritableNow() const {
        pollfd output{fd_, POLLOUT, 0};
        return ::poll(&output, 1, 0) > 0 && (output.revents & POLLOUT) != 0;
    }

    // The first count bytes to the output; they start at a unit start.
    void Write(std::size_t count) {
        if (!described_) Describe();
        std::size_t done = 0;
        while (done < count) {
            std::size_t piece = count - done;
            if (is_pipe_ && piece > PIPE_BUF) {
                piece = WholeUnits(done, done + PIPE_BUF);
                if (piece == 0) piece = PIPE_BUF;
            }
            if (stopping && !WritableNow()) break;  // the last lines go only where they fit now
            errno = 0;
            const ssize_t written = ::write(fd_, buffer_.data() + done, piece);
            if (written > 0) {
                done += std::size_t(written);
                continue;
            }
            const int error = errno;
            if (written < 0 && (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)) {
                if (error != EINTR && !stopping) WaitForOutput(fd_);
                if (stopping) break;
                if (caught_signal != 0) {
                    // A stop signal while the write waited: nothing more is written.
                    CutBackToUnitEnd(done);
                    size_ = 0;
                    StopIfRequested();
                }
                continue;
            }
            CutBackToUnitEnd(done);
            size_ = 0;
            if (error == EPIPE) throw ReaderGone{};
            Fail(kExitFailure, "error writing " + name_ + ": " +
                                   (error != 0 ? std::strerror(error) : "write failed"));
        }
        if (done < count) {  // stopping, and the output would wait
            CutBackToUnitEnd(done);
            size_ = 0;
            return;
        }
        std::memmove(buffer_.data(), buffer_.data() + count, size_ - count);
        size_ -= count;
    }

    // After a short write of done bytes: a regular file loses the unit it
    // ends in, so that it ends at a unit end, but only where qel's write
    // ended the file (bytes after it are not qel's) and never below where
    // qel's writing started. Elsewhere nothing can be taken back.
    void CutBackToUnitEnd(std::size_t done) const {
        const std::size_t partial = done - WholeUnits(0, done);
        struct stat status;
        if (partial == 0 || !is_regular_ || start_ < 0 || ::fstat(fd_, &status) != 0) return;
        const off_t end = ::lseek(fd_, 0, SEEK_CUR);
        if (end < 0 || status.st_size != end) return;
        const off_t cut = end - off_t(partial);
        if (cut >= start_) (void)!::ftruncate(fd_, cut);
    }

    std::array<char, std::size_t(64) << 10> buffer_;
    std::size_t size_ = 0;
    OutputUnit unit_ = OutputUnit::Line;
    int fd_ = STDOUT_FILENO;
    std::string name_ = "standard output";
    bool described_ = false, is_pipe_ = false, is_regular_ = false;
    off_t start_ = -1;  // the offset of qel's first byte in a regular file
};

OutputBuffer output;

// The temporary file the output goes to, and the file it will replace.
std::optional<TReplacementFile> output_file;

// Blocks the stop signals until ppoll waits with them unblocked, so that one
// that comes between the test of the flag and the wait interrupts the wait.
void WaitFor(int fd, short events) {
    pollfd wanted{fd, events, 0};
    if (!catching) {
        while (::poll(&wanted, 1, -1) < 0 && errno == EINTR) {
        }
        return;
    }
    sigset_t stops, previous;
    ::sigemptyset(&stops);
    for (const int signal_number : kStopSignals) ::sigaddset(&stops, signal_number);
    ::sigprocmask(SIG_BLOCK, &stops, &previous);
    while (caught_signal == 0) {
        const int ready = ::ppoll(&wanted, 1, nullptr, &previous);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            break;  // the call after tells what is wrong
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void WaitForOutput(int fd) { WaitFor(fd, POLLOUT); }

}  // namespace

void Fail(int status, std::string message) { throw Failure{status, std::move(message)}; }

void WriteOut(std::string_view text) { output.Append(text); }

void FlushOut() { output.WriteAll(); }

void SetOutputUnit(OutputUnit unit) { output.SetUnit(unit); }

void WriteOutputTo(std::string_view path) {
    const std::string name = FileName(path);
    const std::string target(path);
    struct stat old;
    if (::stat(target.c_str(), &old) == 0 && !S_ISREG(old.st_mode))
        Fail(kExitUsage, "-o " + name +
                             ": not a regular file (give a file, or write to standard output "
                             "for a device or a pipe)");
    TReplacementFile file;
    if (const int error = OpenReplacement(target, 0600, file); error != 0)
        Fail(kExitFailure,
             "-o " + name + ": cannot make a temporary file beside it: " + std::strerror(error));
    output_file = file;
    output.Redirect(file.fd, name);
}

void CommitOutput() {
    if (!output_file) return;
    FlushOut();
    const std::string name = output.name();
    output.Redirect(-1, name);
    bool written = false;
    const int error = CommitReplacement(*output_file, written);
    output_file.reset();
    if (error == 0) return;
    output.Redirect(STDOUT_FILENO, "standard output");
    Fail(kExitFailure,
         (written ? "cannot replace " : "error writing ") + name + ": " + std::strerror(error));
}

void AbandonOutput() {
    if (!output_file) return;
    output.Drop();
    AbandonReplacement(*output_file);
    output_file.reset();
    output.Redirect(STDOUT_FILENO, "standard output");
}

bool OutputIsTerminal() { return ::isatty(output.fd()) == 1; }

bool ReadsOwnOutput(int fd) {
    struct stat input, out;
    if (::fstat(fd, &input) != 0 || ::fstat(output.fd(), &out) != 0) return false;
    if (!S_ISREG(input.st_mode) || input.st_dev != out.st_dev || input.st_ino != out.st_ino)
        return false;
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    return position >= 0 && position < input.st_size;
}

bool StopRequested() { return caught_signal != 0; }

int PrintOut(std::string_view text) {
    WriteOut(text);
    FlushOut();
    return 0;
}

void WriteBeforeReport(const std::function<void()>& write) {
    try {
        if (write) write();
        FlushOut();
    } catch (const ReaderGone&) {
    } catch (const Failure& failure) {
        ReportError(failure.message);
    }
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

void CatchStopSignals() {
    if (catching) return;
    catching = true;
    for (const int signal_number : kStopSignals) {
        struct sigaction action {};
        struct sigaction previous {};
        ::sigaction(signal_number, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;  // as nohup and a shell's background jobs ask
        action.sa_handler = OnStopSignal;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: a waiting read or write returns
        ::sigaction(signal_number, &action, nullptr);
    }
}

void StopIfRequested() {
    const int signal_number = caught_signal;
    if (signal_number == 0) return;
    // A second signal during this last write ends qel at once.
    ::signal(signal_number, SIG_DFL);
    if (!stopping) {
        stopping = true;
        try {
            output.DropPartialUnit();
            output.WriteAll();
        } catch (...) {
            // The lines are lost either way; the signal's status still tells why qel ended.
        }
    }
    AbandonOutput();
    sigset_t unblock;
    ::sigemptyset(&unblock);
    ::sigaddset(&unblock, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

void WaitForInput(int fd) {
    if (!catching) return;
    WaitFor(fd, POLLIN);
    StopIfRequested();
}

}  // namespace qel_cli
