// SPDX-License-Identifier: MIT
// Lines of a file descriptor, read in large chunks into one buffer that is
// allocated once: nothing is allocated per line, and memory stays bounded
// whatever the input, an endless line included.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "trimmed_line.hpp"

namespace qel_cli {

class LineReader {
public:
    static constexpr std::size_t kMaxLineBytes = 1024;  // line ending excluded
    // A partial line is kept between reads only while it may still end in
    // time: kMaxLineBytes and a CR before its LF.
    static constexpr std::size_t kKeptBytes = kMaxLineBytes + 1;

    enum class Status {
        Line,       // the next line, without its "\n" or "\r\n"
        NeedInput,  // every complete line read so far is taken: call Read
        TooLong,    // line LineNumber() is longer than kMaxLineBytes; Next
                    // goes on after it, its bytes never held whole
        End,        // end of input, every line taken
    };

    explicit LineReader(int fd);
    ~LineReader();  // zeroes the buffer: it may have held a key
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Never reads: takes the next line out of what was read so far. The view
    // stays valid until the next Read. A last line without a line ending
    // counts once the end of input is reached.
    Status Next(std::string_view& line);

    // Waits for more input with one read(2). False on a read error, with
    // errno saying why; the lines read before it stay available. A stop
    // signal caught while it waits ends the process (StopIfRequested).
    bool Read();

    // True when a read would not wait: more input, or its end, is there.
    bool InputWaiting() const;

    // The number of the line Next returned last, from 1.
    long LineNumber() const { return line_number_; }

private:
    Status TakeLine(std::size_t length, std::size_t next, std::string_view& line);

    int fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0, end_ = 0;  // bytes read but not taken
    bool at_end_ = false;
    bool skipping_ = false;  // inside a line already refused as too long
    long line_number_ = 0;
};

using qel::TrimmedLine;

// A file opened for reading, closed when this goes; fd() is -1, with errno
// saying why, when it cannot be opened.
class InputFile {
public:
    explicit InputFile(std::string_view path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace qel_cli
