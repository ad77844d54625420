// SPDX-License-Identifier: MIT
#include "block_commands_stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <qel/qel.hpp>

#include "line_reader.hpp"
#include "output.hpp"

namespace qel_cli {
namespace {

// Used both as the spare room beyond 64 KiB in the one-thread reader's buffer and as the most
// bytes a text input may hold without a newline before the line counts as too long.
constexpr std::size_t kKeptBytes = LineReader::kKeptBytes;
constexpr std::size_t kBlockBytes = 16;

}  // namespace

// The buffer is allocated once at the full capacity and reused for every input.
PieceReader::PieceReader(const std::vector<std::string_view>& inputs, BlockFormat format,
                         std::size_t capacity, std::size_t max_lines, int wake_fd)
    : inputs_(inputs),
      format_(format),
      capacity_(capacity),
      max_lines_(max_lines),
      wake_fd_(wake_fd),
      buffer_(new char[capacity]) {}

PieceReader::~PieceReader() {
    // Only descriptors above standard input are closed, so standard input is never closed here.
    if (fd_ > STDIN_FILENO) ::close(fd_);
}

// Opens the next input; false, with the fault in piece, when it cannot be
// read.
bool PieceReader::Open(Piece& piece) {
    // Each input starts with an empty buffer, offset 0 and starting_ set, so its first piece is
    // marked as starting the input. A failed open keeps errno in the piece for PieceFaultMessage.
    const std::string_view name = inputs_[next_input_];
    piece = Piece{};
    piece.input = next_input_++;
    piece.starts_input = true;
    fd_ = name == "-" ? STDIN_FILENO
                      : ::open(std::string(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    begin_ = end_ = 0;
    offset_ = 0;
    at_end_ = false;
    starting_ = true;
    if (fd_ < 0) {
        piece.fault = PieceFault::OpenError;
        piece.error = errno;
        return false;
    }
    if (ReadsOwnOutput(fd_)) {
        piece.fault = PieceFault::ReadsOutput;
        return false;
    }
    return true;
}

// Waits for the current input; false when woken instead.
bool PieceReader::Wait() {
    // Without a wake descriptor it blocks in WaitForInput and always answers true. With one it
    // polls both, retrying after EINTR, and any event on the wake descriptor reports being woken,
    // even when input is ready too.
    if (wake_fd_ < 0) {
        WaitForInput(fd_);
        return true;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    return fds[1].revents == 0;
}

bool PieceReader::InputWaiting() const {
    // A zero-timeout poll; with no input open it answers true.
    if (fd_ < 0) return true;
    pollfd input{fd_, POLLIN, 0};
    return ::poll(&input, 1, 0) > 0;
}

// The length of the whole lines (at most max_lines_ of them) or whole blocks
// from begin_, and the lines in it.
std::size_t PieceReader::WholeEnd(std::size_t& lines) const {
    const std::size_t pending = end_ - begin_;
    if (format_ == BlockFormat::Binary) return pending / kBlockBytes * kBlockBytes;
    const char* const start = buffer_.get() + begin_;
    const void* last = ::memrchr(start, '\n', pending);
    if (last == nullptr) return lines = 0;
    std::size_t length = std::size_t(static_cast<const char*>(last) - start) + 1;
    lines = std::size_t(std::count(start, start + length, '\n'));
    if (lines <= max_lines_) return length;
    // Cut after the max_lines_-th line end.
    const char* at = start;
    for (std::size_t taken = 0; taken < max_lines_; ++taken)
        at = static_cast<const char*>(std::memchr(at, '\n', std::size_t(start + length - at))) + 1;
    lines = max_lines_;
    return std::size_t(at - start);
}

// Gives one piece per call: whole lines or blocks, or a fault with the text before it. False only
// when every input is used up or Wait was woken.
bool PieceReader::Next(Piece& piece, bool fill) {
    for (;;) {
        if (fd_ < 0) {
            if (next_input_ == inputs_.size()) return false;
            if (!Open(piece)) return true;
        }
        std::size_t lines = 0;
        const std::size_t whole = WholeEnd(lines);
        const std::size_t pending = end_ - begin_;
        const bool full = end_ == capacity_;
        const auto take = [&](std::size_t length) {
            piece.text = std::string_view(buffer_.get() + begin_, length);
            piece.input = next_input_ - 1;
            piece.starts_input = starting_;
            piece.offset = offset_;
            piece.fault = PieceFault::None;
            starting_ = false;
            begin_ += length;
            offset_ += length;
        };
        if (at_end_) {
            // Text: every byte left, a last line without its newline
            // included; binary: the whole blocks, then the partial one.
            const std::size_t length = format_ == BlockFormat::Binary ? whole : pending;
            // When text lines beyond max_lines_ remain at the end, only the cut is taken and the
            // descriptor stays open, so the next call returns here for the rest.
            take(format_ == BlockFormat::Hex && whole < pending && lines >= max_lines_ ? whole
                                                                                       : length);
            if (begin_ < end_ && format_ == BlockFormat::Hex) return true;  // more lines to give
            if (begin_ < end_) {
                piece.fault = PieceFault::PartialBlock;
                piece.fault_bytes = end_ - begin_;
            }
            if (fd_ > STDIN_FILENO) ::close(fd_);
            fd_ = -1;
            // An empty, faultless last piece is skipped unless it starts its input, so an empty
            // input still yields one piece and the caller resets its line count.
            if (piece.text.empty() && piece.fault == PieceFault::None && !piece.starts_input)
                continue;
            return true;
        }
        // With fill set, reading continues while more input is waiting and the buffer has room, to
        // build larger pieces; without it any whole lines go out at once.
        if (whole > 0 && (!fill || full || lines >= max_lines_ || !InputWaiting())) {
            take(whole);
            return true;
        }
        // More than kKeptBytes of text without a newline ends the input with an empty TooLong
        // piece.
        if (format_ == BlockFormat::Hex && whole == 0 && pending > kKeptBytes) {
            take(0);
            piece.fault = PieceFault::TooLong;
            return true;
        }
        // Unconsumed bytes move to the front so the next read has room after them.
        if (full || begin_ > 0) {
            std::memmove(buffer_.get(), buffer_.get() + begin_, pending);
            end_ = pending;
            begin_ = 0;
        }
        if (!Wait()) return false;
        const ssize_t count = ::read(fd_, buffer_.get() + end_, capacity_ - end_);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            const int error = errno;
            // The whole lines already read still go out in the same piece as the read error.
            take(WholeEnd(lines));
            piece.fault = PieceFault::ReadError;
            piece.error = error;
            return true;
        }
        // A zero-byte read marks the end; the next pass takes the at_end_ branch with what is
        // left.
        if (count == 0) at_end_ = true;
        end_ += std::size_t(count);
    }
}

std::string InputName(const StreamJob& job, std::size_t input) {
    return job.inputs[input] == "-" ? "standard input" : FileName(job.inputs[input]);
}

namespace {

constexpr std::size_t kBatchBlocks = 256;
constexpr std::size_t kResultBytes = qel::kBlockTextSize + 1;

// The blocks of a piece in batches through CipherBlocks, the results to the
// sink; allocates nothing.
class Batch {
public:
    Batch(const StreamJob& job, PieceSink& sink) : job_(job), sink_(sink) {}

    qel::TBlock128& NextBlock() { return blocks_[count_]; }
    // The batch runs the moment it reaches 256 blocks, so NextBlock never indexes past the array.
    void Keep() {
        if (++count_ == kBatchBlocks) Run();
    }
    // count_ is reset before the sink takes the text, so the batch is empty again even if Take
    // does not return.
    void Run() {
        if (count_ == 0) return;
        const std::span<qel::TBlock128> blocks(blocks_.data(), count_);
        const CipherJob& cipher = job_.cipher;
        qel::CipherBlocks(blocks, cipher.key, cipher.vector, blocks, cipher.direction);
        std::size_t size = 0;
        if (job_.format == BlockFormat::Binary) {
            for (std::size_t i = 0; i < count_; ++i)
                qel::BlockToBytes(blocks[i],
                                  reinterpret_cast<std::uint8_t*>(text_.data()) + i * kBlockBytes);
            size = count_ * kBlockBytes;
        } else {
            for (std::size_t i = 0; i < count_; ++i) {
                char* line = text_.data() + i * kResultBytes;
                qel::FormatBlock(blocks[i],
                                 std::span<char, qel::kBlockTextSize>(line, qel::kBlockTextSize));
                line[qel::kBlockTextSize] = '\n';
            }
            size = count_ * kResultBytes;
        }
        count_ = 0;
        sink_.Take(std::string_view(text_.data(), size));
    }

private:
    const StreamJob& job_;
    PieceSink& sink_;
    std::array<qel::TBlock128, kBatchBlocks> blocks_;
    std::array<char, kBatchBlocks * kResultBytes> text_;
    std::size_t count_ = 0;
};

}  // namespace

// Binary text is taken in whole 16-byte blocks; a shorter tail is left for the reader's
// PartialBlock fault. Text lines are counted even when blank or comments, a trailing carriage
// return is dropped before the length check, and blank or '#' lines after trimming are skipped.
void CipherPiece(const StreamJob& job, std::string_view text, PieceSink& sink,
                 PieceOutcome& outcome) {
    outcome = PieceOutcome{};
    Batch batch(job, sink);
    if (job.format == BlockFormat::Binary) {
        for (std::size_t at = 0; at + kBlockBytes <= text.size(); at += kBlockBytes) {
            qel::BlockFromBytes(reinterpret_cast<const std::uint8_t*>(text.data() + at),
                                batch.NextBlock());
            batch.Keep();
        }
        batch.Run();
        return;
    }
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A last line without a newline is consumed whole.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        ++outcome.lines;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > LineReader::kMaxLineBytes) {
            outcome.fault = "longer than " + std::to_string(LineReader::kMaxLineBytes) + " bytes";
            break;
        }
        const std::string_view block = TrimmedLine(line);
        if (block.empty() || block[0] == '#') continue;
        if (!qel::ParseBlock(block, batch.NextBlock())) {
            outcome.fault = BadBlockMessage("block", block);
            break;
        }
        batch.Keep();
    }
    // bad_line is the bad line's number within the piece; the blocks before it still run in the
    // final batch.Run and reach the sink. For a bad second line, the first line's result is
    // written.
    if (!outcome.fault.empty()) outcome.bad_line = outcome.lines;
    batch.Run();
}

// line is used only for TooLong and end_offset only for PartialBlock.
std::string PieceFaultMessage(const StreamJob& job, const Piece& piece, long line,
                              std::uint64_t end_offset) {
    const std::string name = InputName(job, piece.input);
    switch (piece.fault) {
        case PieceFault::OpenError: return "-i " + name + ": " + std::strerror(piece.error);
        case PieceFault::ReadsOutput: return name + ": " + kReadsOwnOutput;
        case PieceFault::ReadError:
            return "error reading " + name + ": " + std::strerror(piece.error);
        case PieceFault::TooLong:
            return "line " + std::to_string(line) + " of " + name + ": longer than " +
                   std::to_string(LineReader::kMaxLineBytes) + " bytes";
        case PieceFault::PartialBlock:
            return name + " ends with a partial block: " + std::to_string(piece.fault_bytes) +
                   (piece.fault_bytes == 1 ? " byte" : " bytes") + " at offset " +
                   std::to_string(end_offset) + " (a block is 16 bytes)";
        case PieceFault::None: break;
    }
    return {};
}

namespace {

class OutputSink final : public PieceSink {
public:
    // StopIfRequested after each write lets a stop signal end the run between batches.
    void Take(std::string_view results) override {
        WriteOut(results);
        StopIfRequested();
    }
};

}  // namespace

void CipherStreamsOnOneThread(const StreamJob& job) {
    // Pieces are not limited in lines, and Next is called without fill, so whole lines go out as
    // soon as they arrive.
    PieceReader reader(job.inputs, job.format, (std::size_t(64) << 10) + kKeptBytes,
                       std::size_t(-1));
    OutputSink sink;
    long lines = 0;  // of the current input, before the piece
    Piece piece;
    while (reader.Next(piece, false)) {
        if (piece.starts_input) lines = 0;
        PieceOutcome outcome;
        CipherPiece(job, piece.text, sink, outcome);
        if (outcome.bad_line != 0) {
            WriteBeforeReport();
            Fail(kExitFailure, "line " + std::to_string(lines + outcome.bad_line) + " of " +
                                   InputName(job, piece.input) + ": " + outcome.fault);
        }
        lines += outcome.lines;
        if (piece.fault != PieceFault::None) {
            WriteBeforeReport();
            Fail(kExitFailure,
                 PieceFaultMessage(job, piece, lines + 1, piece.offset + piece.text.size()));
        }
        // Output is flushed only when no more input is waiting, so each result is out before the
        // reader blocks.
        if (!reader.InputWaiting()) FlushOut();
    }
    FlushOut();
}

}  // namespace qel_cli
