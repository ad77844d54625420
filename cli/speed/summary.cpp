// SPDX-License-Identifier: MIT
#include "speed/summary.hpp"

#include <algorithm>
#include <cmath>

#include "fixed.hpp"

namespace qel_cli {
namespace {

using qel_support::Fixed;
using qel_support::PadLeft;
using qel_support::PadRight;

// Reads front(), so rows must not be empty.
double FastestMedian(const std::vector<Row>& rows) {
    double fastest = rows.front().median;
    for (const Row& r : rows) fastest = std::min(fastest, r.median);
    return fastest;
}

// Quotes a field only if it holds a comma, a quote, CR or LF, doubling each inner quote: a"b
// becomes "a""b".
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

std::string SummaryTable(const std::vector<Row>& rows, SpeedMode mode) {
    // Six is the width of the "engine" heading, so the column never narrows below its title.
    std::size_t name_width = 6;
    for (const Row& r : rows) name_width = std::max(name_width, std::string(r.engine->Name).size());
    // Names and the mode are padded to the right. Numbers are padded to the left, so their digits
    // line up.
    const auto line = [&](const std::vector<std::string>& cells) {
        return PadRight(cells[0], name_width) + "  " + PadRight(cells[1], 11) + "  " +
               PadLeft(cells[2], 3) + "  " + PadLeft(cells[3], 7) + "  " + PadLeft(cells[4], 12) +
               "  " + PadLeft(cells[5], 10) + "  " + PadLeft(cells[6], 14) + "  " +
               PadLeft(cells[7], 8) + "\n";
    };
    // Relative is each median over the smallest one. With medians 20 and 50, the rows show 1.00
    // and 2.50.
    const double fastest = FastestMedian(rows);
    std::string text =
        "\nsummary: median ns per block, its interquartile range, and the median over the "
        "fastest row's\n";
    text +=
        line({"engine", "mode", "dir", "threads", "median ns", "IQR ns", "blocks/s", "relative"});
    for (const Row& r : rows)
        text += line({r.engine->Name, ModeName(mode), std::to_string(r.direction),
                      std::to_string(r.threads), Fixed(r.median, 1), Fixed(r.q3 - r.q1, 1),
                      Fixed(BlocksPerSecond(r), 1), Fixed(r.median / fastest, 2)});
    return text;
}

std::string SummaryCsv(const std::vector<Row>& rows, SpeedMode mode) {
    // Same columns as the text table, with more decimals and no padding.
    const double fastest = FastestMedian(rows);
    std::string text =
        "engine,mode,direction,threads,median_ns,iqr_ns,blocks_per_second,relative\n";
    for (const Row& r : rows)
        text += CsvField(r.engine->Name) + "," + ModeName(mode) + "," +
                std::to_string(r.direction) + "," + std::to_string(r.threads) + "," +
                Fixed(r.median, 3) + "," + Fixed(r.q3 - r.q1, 3) + "," +
                Fixed(BlocksPerSecond(r), 1) + "," + Fixed(r.median / fastest, 4) + "\n";
    return text;
}

std::string SummaryMarkdown(const std::vector<Row>& rows, SpeedMode mode) {
    // The fastest row is picked by mean, not median. On a tie the first row wins, because the
    // comparison is strict.
    const Row* fastest = &rows.front();
    for (const Row& r : rows)
        if (r.mean < fastest->mean) fastest = &r;
    // The coefficient of variation. It is 0 for a single sample, which has no stddev.
    const auto spread = [](const Row& r) { return r.stddev ? *r.stddev / r.mean : 0.0; };
    std::string text =
        "| Command | Mean [ns] | Min [ns] | Max [ns] | Relative |\n"
        "|:---|---:|---:|---:|---:|\n";
    for (const Row& r : rows) {
        const std::string command = std::string(r.engine->Name) + ", " + ModeName(mode) +
                                    ", direction " + std::to_string(r.direction) + ", " +
                                    Threads(r.threads);
        const std::string mean =
            Fixed(r.mean, 1) + (r.stddev ? " ± " + Fixed(*r.stddev, 1) : std::string());
        const double relative = r.mean / fastest->mean;
        // The relative spread of a ratio: both sides' relative spreads added
        // in quadrature.
        const double relative_spread = relative * std::hypot(spread(r), spread(*fastest));
        text += "| `" + command + "` | " + mean + " | " + Fixed(r.min, 1) + " | " +
                Fixed(r.max, 1) + " | " +
                (&r == fastest ? std::string("1.00")
                               : Fixed(relative, 2) + " ± " + Fixed(relative_spread, 2)) +
                " |\n";
    }
    return text;
}

}  // namespace qel_cli
