// SPDX-License-Identifier: MIT
// The streaming path of encrypt, decrypt and cipher: the inputs read in
// pieces that end at a line end (or a block end), each piece parsed,
// ciphered through CipherBlocks and formatted, on one thread or on several.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "block_commands.hpp"

namespace qel_cli {

enum class BlockFormat { Hex, Binary };

struct StreamJob {
    CipherJob cipher;
    BlockFormat format = BlockFormat::Hex;
    std::vector<std::string_view> inputs;  // in order; "-" is standard input
    unsigned threads = 1;
};

// What ends a piece early, besides the end of the input.
enum class PieceFault {
    None,
    OpenError,     // the input cannot be opened (error)
    ReadsOutput,   // the input is the output's own file, input left to read
    ReadError,     // reading failed after the piece (error)
    TooLong,       // the line after the piece is longer than kMaxLineBytes
    PartialBlock,  // binary: the input ends with fault_bytes after the piece
};

// A piece of one input: whole lines (a last line without its newline at the
// input's end included), or whole blocks; then possibly a fault.
struct Piece {
    std::string_view text;
    std::size_t input = 0;      // the index of its input
    bool starts_input = false;  // the first piece of its input
    std::uint64_t offset = 0;   // of text in its input, in bytes
    PieceFault fault = PieceFault::None;
    int error = 0;                // errno, for OpenError and ReadError
    std::size_t fault_bytes = 0;  // for PartialBlock
};

// Reads the inputs one after the other into one buffer of capacity bytes,
// allocated once. A piece holds at most max_lines lines.
class PieceReader {
public:
    // wake_fd: -1 on the thread that catches the stop signals (waits go
    // through WaitForInput); otherwise a descriptor whose input ends a wait
    // (Next then returns false).
    PieceReader(const std::vector<std::string_view>& inputs, BlockFormat format,
                std::size_t capacity, std::size_t max_lines, int wake_fd = -1);
    ~PieceReader();
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // The next piece, valid until the next call; false after the last
    // input's end (or when woken). With fill, reads on until the buffer is
    // full or a read would wait; without, returns what is there.
    bool Next(Piece& piece, bool fill);
    // True when a read of the current input would not wait.
    bool InputWaiting() const;
    // True between two inputs: the next Next opens one.
    bool BetweenInputs() const { return fd_ < 0; }

private:
    bool Open(Piece& piece);
    bool Wait();
    std::size_t WholeEnd(std::size_t& lines) const;

    const std::vector<std::string_view>& inputs_;
    const BlockFormat format_;
    const std::size_t capacity_, max_lines_;
    const int wake_fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0, end_ = 0;  // bytes read but not taken
    std::size_t next_input_ = 0;
    int fd_ = -1;  // the current input, -1 between inputs
    bool at_end_ = false, starting_ = false;
    std::uint64_t offset_ = 0;  // of begin_ in the current input
};

// The name of input i in messages: "standard input" or the file's name.
std::string InputName(const StreamJob& job, std::size_t input);

// What ciphering a piece found.
struct PieceOutcome {
    long lines = 0;     // lines of the piece taken, up to and with a bad one
    long bad_line = 0;  // of the piece, from 1; 0 when none
    std::string fault;  // what is wrong with it
};

// Parses, ciphers and formats the piece, passing the results to sink in
// order, in texts of whole results; stops at a bad line.
class PieceSink {
public:
    virtual void Take(std::string_view results) = 0;

protected:
    ~PieceSink() = default;
};
void CipherPiece(const StreamJob& job, std::string_view text, PieceSink& sink,
                 PieceOutcome& outcome);

// The message for a fault found in a piece, or after one; line is the line
// number in its input and offset the byte offset.
std::string PieceFaultMessage(const StreamJob& job, const Piece& piece, long line,
                              std::uint64_t end_offset);

// The inputs through the job on one thread: each piece's results written
// before qel waits for more input.
void CipherStreamsOnOneThread(const StreamJob& job);
// The same on job.threads workers, a reader and this thread as the writer.
void CipherStreamsOnThreads(const StreamJob& job);

}  // namespace qel_cli
