// SPDX-License-Identifier: MIT
#include "output.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "quote_text.hpp"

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

// Standard output's buffer: what WriteOut took and no write(2) has passed on.
class OutputBuffer {
public:
    void Append(std::string_view text) {
        while (!text.empty()) {
            if (size_ == buffer_.size()) WriteLines();
            const std::size_t count = std::min(buffer_.size() - size_, text.size());
            std::memcpy(buffer_.data() + size_, text.data(), count);
            size_ += count;
            text.remove_prefix(count);
        }
    }

    // Passes on the complete lines; all of a full buffer without a line end.
    void WriteLines() {
        const std::string_view held(buffer_.data(), size_);
        const std::size_t last = held.rfind('\n');
        if (last != std::string_view::npos)
            Write(last + 1);
        else if (size_ == buffer_.size())
            Write(size_);
    }

    void WriteAll() { Write(size_); }

    // Drops a last line without its newline, as the output ends here.
    void DropPartialLine() {
        const std::size_t last = std::string_view(buffer_.data(), size_).rfind('\n');
        size_ = last == std::string_view::npos ? 0 : last + 1;
    }

private:
    // The first count bytes to standard output; they start at a line start.
    void Write(std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            errno = 0;
            const ssize_t written = ::write(STDOUT_FILENO, buffer_.data() + done, count - done);
            if (written > 0) {
                done += std::size_t(written);
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
            const int error = errno;
            CutBackToLineEnd(done);
            size_ = 0;
            if (error == EPIPE) throw ReaderGone{};
            Fail(kExitFailure, std::string("error writing standard output: ") +
                                   (error != 0 ? std::strerror(error) : "write failed"));
        }
        std::memmove(buffer_.data(), buffer_.data() + count, size_ - count);
        size_ -= count;
    }

    // After a short write of done bytes: a regular file loses the line it
    // ends in, so that it ends at a line end. Elsewhere nothing can be taken
    // back.
    void CutBackToLineEnd(std::size_t done) const {
        const std::size_t last = std::string_view(buffer_.data(), done).rfind('\n');
        const std::size_t partial = last == std::string_view::npos ? done : done - last - 1;
        struct stat status;
        if (partial == 0 || ::fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode))
            return;
        const off_t end = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
        if (end >= off_t(partial)) (void)!::ftruncate(STDOUT_FILENO, end - off_t(partial));
    }

    std::array<char, std::size_t(64) << 10> buffer_;
    std::size_t size_ = 0;
};

OutputBuffer output;

}  // namespace

void Fail(int status, std::string message) { throw Failure{status, std::move(message)}; }

void WriteOut(std::string_view text) { output.Append(text); }

void FlushOut() { output.WriteAll(); }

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
    try {
        output.DropPartialLine();
        output.WriteAll();
    } catch (...) {
        // The lines are lost either way; the signal's status still tells why qel ended.
    }
    sigset_t unblock;
    ::sigemptyset(&unblock);
    ::sigaddset(&unblock, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

void WaitForInput(int fd) {
    if (!catching) return;
    // The stop signals blocked from the test of the flag until ppoll waits
    // with them unblocked: one that comes in between interrupts the wait.
    sigset_t stops, previous;
    ::sigemptyset(&stops);
    for (const int signal_number : kStopSignals) ::sigaddset(&stops, signal_number);
    ::sigprocmask(SIG_BLOCK, &stops, &previous);
    pollfd input{fd, POLLIN, 0};
    while (caught_signal == 0) {
        const int ready = ::ppoll(&input, 1, nullptr, &previous);
        if (ready > 0 || (ready < 0 && errno != EINTR)) break;  // the read tells what is wrong
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    StopIfRequested();
}

}  // namespace qel_cli
