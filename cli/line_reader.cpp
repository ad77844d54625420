// SPDX-License-Identifier: MIT
#include "line_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <qel/block.hpp>

#include "output.hpp"

namespace qel_cli {
namespace {

// Reads arrive in chunks of this size, on top of room for a partial line kept from the last read.
constexpr std::size_t kChunkBytes = std::size_t(64) << 10;
// A partial line is kept only when it is at most kKeptBytes long, so after Read moves it to the
// front a whole chunk still fits behind it.
constexpr std::size_t kBufferBytes = kChunkBytes + LineReader::kKeptBytes;

}  // namespace

LineReader::LineReader(int fd) : fd_(fd), buffer_(new char[kBufferBytes]) {}

LineReader::~LineReader() { qel::SecureZero(buffer_.get(), kBufferBytes); }

LineReader::Status LineReader::TakeLine(std::size_t length, std::size_t next,
                                        std::string_view& line) {
    const char* start = buffer_.get() + begin_;
    // Only a CR directly before the LF is dropped, so a line of kMaxLineBytes followed by CR LF
    // still fits.
    if (length > 0 && start[length - 1] == '\r') --length;
    // begin_ moves past the line even when it is refused as too long, so the next call goes on
    // after it.
    begin_ = next;
    ++line_number_;
    if (length > kMaxLineBytes) return Status::TooLong;
    line = std::string_view(start, length);
    return Status::Line;
}

LineReader::Status LineReader::Next(std::string_view& line) {
    char* const buffer = buffer_.get();
    if (skipping_) {
        // The rest of a refused line is dropped up to its LF; without an LF in what was read, all
        // of it is dropped.
        const void* newline = std::memchr(buffer + begin_, '\n', end_ - begin_);
        if (newline == nullptr) {
            begin_ = end_;
            return at_end_ ? Status::End : Status::NeedInput;
        }
        begin_ = std::size_t(static_cast<const char*>(newline) - buffer) + 1;
        skipping_ = false;
    }
    const std::size_t pending = end_ - begin_;
    if (const void* found = std::memchr(buffer + begin_, '\n', pending)) {
        const std::size_t newline = std::size_t(static_cast<const char*>(found) - buffer);
        return TakeLine(newline - begin_, newline + 1, line);
    }
    if (at_end_) return pending == 0 ? Status::End : TakeLine(pending, end_, line);
    // No LF within kKeptBytes means the line cannot end in time: for example, 1026 pending bytes
    // give TooLong, are dropped, and skipping takes over. The line is counted here because
    // TakeLine is not called.
    if (pending > LineReader::kKeptBytes) {
        begin_ = end_;
        skipping_ = true;
        ++line_number_;
        return Status::TooLong;
    }
    return Status::NeedInput;
}

bool LineReader::Read() {
    char* const buffer = buffer_.get();
    // The untaken bytes move to the front, so views handed out by Next no longer hold.
    std::memmove(buffer, buffer + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    for (;;) {
        WaitForInput(fd_);
        const ssize_t count = ::read(fd_, buffer + end_, kBufferBytes - end_);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        // A read of 0 bytes marks the end of input and leaves end_ as it was.
        if (count == 0) at_end_ = true;
        end_ += std::size_t(count);
        return true;
    }
}

InputFile::InputFile(std::string_view path)
    : fd_(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool LineReader::InputWaiting() const {
    pollfd input{fd_, POLLIN, 0};
    return ::poll(&input, 1, 0) > 0;
}

}  // namespace qel_cli
