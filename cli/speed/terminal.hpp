// SPDX-License-Identifier: MIT
// How the reports of qel speed and qel compare show on a terminal: colour
// for warnings and verdicts, and a progress line while rows are timed.
// Neither ever reaches a file, a pipe, or a terminal when NO_COLOR is set
// (colour only).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <benchmark_run/benchmark_run.hpp>
#include <qel/qel.hpp>

namespace qel_cli {

// Whether the report on standard output may be coloured: it is a terminal
// and NO_COLOR is unset or empty.
bool ColourStandardOutput();
// The same for standard error.
bool ColourStandardError();

enum class Colour { Warning, Better, Worse };
// text in the colour, when colour is on; text as it is otherwise.
std::string Coloured(std::string_view text, Colour colour, bool on);

// "qel speed: row 2 of 8, portable, run 153; about 7 s left" on standard
// error, rewritten in place, when it is a terminal and the timing has gone
// on for a second; cleared when the object goes.
class ProgressLine {
public:
    explicit ProgressLine(int rows);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // row from 0; done the share of that row timed so far, 0 to 1.
    void Show(int row, std::string_view name, std::string_view stage, double done);

private:
    using Clock = qel::TBenchmarkClock;
    bool enabled_;
    bool shown_ = false;
    int rows_;
    Clock::time_point start_, last_;
    std::size_t width_ = 0;
};

}  // namespace qel_cli
