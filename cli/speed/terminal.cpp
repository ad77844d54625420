// SPDX-License-Identifier: MIT
#include "speed/terminal.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qel_cli {
namespace {

bool NoColourAsked() {
    const char* value = std::getenv("NO_COLOR");
    // A NO_COLOR that is set but empty does not turn colour off.
    return value != nullptr && *value != '\0';
}

}  // namespace

// Colour needs both that NO_COLOR is not asked for and that the stream is a terminal, so files and
// pipes stay plain.
bool ColourStandardOutput() { return !NoColourAsked() && ::isatty(STDOUT_FILENO) == 1; }
bool ColourStandardError() { return !NoColourAsked() && ::isatty(STDERR_FILENO) == 1; }

std::string Coloured(std::string_view text, Colour colour, bool on) {
    if (!on) return std::string(text);
    // ANSI escape sequences: yellow for warnings, green for better and red otherwise. The trailing
    // reset keeps colour from leaking into the text that follows.
    const char* code = colour == Colour::Warning  ? "\x1b[33m"
                       : colour == Colour::Better ? "\x1b[32m"
                                                  : "\x1b[31m";
    return code + std::string(text) + "\x1b[0m";
}

// The line depends only on standard error being a terminal, not on NO_COLOR. rows is raised to at
// least 1.
ProgressLine::ProgressLine(int rows)
    : enabled_(::isatty(STDERR_FILENO) == 1),
      rows_(std::max(rows, 1)),
      start_(Clock::now()),
      last_(start_) {}

ProgressLine::~ProgressLine() {
    // Overwrites the widest line drawn with spaces, then returns the cursor to column 0.
    if (shown_) std::fprintf(stderr, "\r%*s\r", int(width_), "");
}

void ProgressLine::Show(int row, std::string_view name, std::string_view stage, double done) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // At most ten times a second, after the first second.
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100))
        return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double finished = double(row) + std::clamp(done, 0.0, 1.0);
    std::string line = "qel speed: row " + std::to_string(row + 1) + " of " +
                       std::to_string(rows_) + ", " + std::string(name) + ", " + std::string(stage);
    if (finished > 0) {
        // Remaining time is elapsed over rows finished, times the rows left. For example, 10 s for
        // 2.5 of 8 rows gives 22 s.
        const double left = elapsed / finished * (double(rows_) - finished);
        line += "; about " + std::to_string(std::lround(std::ceil(left))) + " s left";
    }
    const std::size_t shown = line.size();
    // Padding to the widest earlier line erases the tail of a longer line drawn before it.
    if (line.size() < width_) line.append(width_ - line.size(), ' ');
    width_ = std::max(width_, shown);
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace qel_cli
