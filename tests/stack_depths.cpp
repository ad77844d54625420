// SPDX-License-Identifier: MIT
// Measures the stack every engine this CPU runs uses and writes
// core/engines/stack_depths.hpp from it: this architecture's rows measured,
// the rows of engines this CPU cannot run and of other architectures as
// they were.
//   qel_stack_depths --print          the header on standard output
//   qel_stack_depths --check FILE     exit 1, naming the rows, if FILE differs
//   qel_stack_depths --write FILE     FILE rewritten
// Exit status 2 on a bad argument or a file that cannot be read or written.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engines/engine_descriptor.hpp"
#include "engines/stack_depths.hpp"
#include "stack_use.hpp"

using namespace qel;
using namespace qel_dead_stack;

namespace {

// Owns its strings, so rows measured here and rows copied from kStackDepths share one type; Block
// and Blocks are already scrub depths, not raw use.
struct TRow {
    std::string Architecture, Engine;
    std::size_t Block, Blocks;
};

// One initializer line of the table, e.g. Architecture "a", Engine "e", 320 and 0 give `    {"a",
// "e", 320, 0},` and a newline; names go in unescaped.
std::string RowText(const TRow& row) {
    return "    {\"" + row.Architecture + "\", \"" + row.Engine + "\", " +
           std::to_string(row.Block) + ", " + std::to_string(row.Blocks) + "},\n";
}

// The rows, architectures in name order, this one's engines in table order;
// the notes say which engines were not measured.
std::vector<TRow> Rows(std::vector<std::string>& notes) {
    // This architecture's rows in Engines() order, measured where the CPU runs the engine and
    // copied from the checked-in table where it does not.
    std::vector<TRow> mine;
    for (const TEngine& engine : Engines()) {
        if (EngineSupported(engine)) {
            const TStackUse used = MeasureStackUse(engine);
            // Both depths go through ScrubDepthFor, e.g. a measured use of 1000 bytes becomes
            // (1000 + 250 + 63) / 64 * 64 = 1280; an engine without a many-blocks routine measures
            // 0 and keeps 0.
            mine.push_back({std::string(kArchitecture), engine.Name, ScrubDepthFor(used.Block),
                            ScrubDepthFor(used.Blocks)});
            // A measured engine skips the lookup below, so its checked-in depths never survive.
            continue;
        }
        bool kept = false;
        // An unmeasured engine keeps every checked-in row of this architecture with its name; with
        // none it has no row at all, and the header loses it.
        for (const TStackDepth& row : kStackDepths) {
            if (row.Architecture == kArchitecture && std::string_view(row.Engine) == engine.Name) {
                mine.push_back({row.Architecture, row.Engine, row.Block, row.Blocks});
                kept = true;
            }
        }
        // Notes go to standard error in main, so they never enter the header text that --check
        // compares.
        notes.push_back(std::string(engine.Name) + ": not measured (" +
                        EngineUnsupportedReason(engine) + "); " +
                        (kept ? "its checked-in depths kept" : "no depths"));
    }
    std::vector<TRow> rows;
    bool mine_placed = false;
    // Other architectures' rows are copied in the checked-in order; this architecture's block goes
    // just before the first of them whose name sorts after kArchitecture, which keeps name order
    // when the checked-in table has it.
    for (const TStackDepth& row : kStackDepths) {
        if (row.Architecture == kArchitecture) continue;
        if (!mine_placed && std::string_view(row.Architecture) > kArchitecture) {
            rows.insert(rows.end(), mine.begin(), mine.end());
            mine_placed = true;
        }
        rows.push_back({row.Architecture, row.Engine, row.Block, row.Blocks});
    }
    // No other row sorts after this architecture, or there are none, so its rows close the table.
    if (!mine_placed) rows.insert(rows.end(), mine.begin(), mine.end());
    return rows;
}

// The fixed text around the rows is part of the comparison: changing a word of it makes every
// checked-in file differ until it is written again.
std::string HeaderText(const std::vector<TRow>& rows) {
    std::string text =
        "// SPDX-License-Identifier: MIT\n"
        "// Written by qel_stack_depths from the dead-stack measurement; not edited by\n"
        "// hand. The release test stage compares it with a fresh measurement, and\n"
        "// 'cmake --build build/release --target update_stack_depths' writes it again.\n"
        "// The bytes of stack each engine's block operation and many-blocks routine\n"
        "// use below their caller, a quarter more, rounded up to 64: the depths that\n"
        "// CipherBlock and CipherBlocks scrub.\n"
        "#pragma once\n"
        "\n"
        "#include <cstddef>\n"
        "\n"
        "namespace qel {\n"
        "\n"
        "struct TStackDepth {\n"
        "    const char* Architecture;\n"
        "    const char* Engine;\n"
        "    std::size_t Block;\n"
        "    std::size_t Blocks;\n"
        "};\n"
        "\n"
        "inline constexpr TStackDepth kStackDepths[] = {\n"
        "    // clang-format off\n";
    for (const TRow& row : rows) text += RowText(row);
    text +=
        "    // clang-format on\n"
        "};\n"
        "\n"
        "}  // namespace qel\n";
    return text;
}

bool ReadFile(const char* path, std::string& text) {
    // Binary mode keeps line endings as they are in the file, so the byte comparison in main sees
    // them; false only when the file cannot be opened.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

// The lines of one text that the other lacks, marked - (in the file) and +
// (measured).
void ReportDifference(const std::string& file, const std::string& fresh) {
    const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    const std::vector<std::string> old_lines = lines(file), new_lines = lines(fresh);
    // A linear search per line, ignoring order and count: a line that only moved, or appears a
    // different number of times, is printed by neither loop.
    const auto has = [](const std::vector<std::string>& v, const std::string& line) {
        for (const std::string& l : v)
            if (l == line) return true;
        return false;
    };
    for (const std::string& line : old_lines)
        if (!has(new_lines, line)) std::cout << "- " << line << "\n";
    for (const std::string& line : new_lines)
        if (!has(old_lines, line)) std::cout << "+ " << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument for --print and two for --check or --write; any other shape exits 2
    // before anything is measured.
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    if (!((mode == "--print" && argc == 2) ||
          ((mode == "--check" || mode == "--write") && argc == 3))) {
        std::cerr << "usage: qel_stack_depths --print | --check FILE | --write FILE\n";
        return 2;
    }
    std::vector<std::string> notes;
    // Measuring comes before the mode is looked at, so every mode measures; notes go to standard
    // error so that --print leaves only the header on standard output.
    const std::string fresh = HeaderText(Rows(notes));
    for (const std::string& note : notes) std::cerr << "qel_stack_depths: " << note << "\n";
    if (mode == "--print") {
        std::cout << fresh;
        return 0;
    }
    if (mode == "--write") {
        // Truncated before writing, so a shorter header leaves no old tail behind.
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << fresh;
        out.close();
        // The stream is tested after close, so a failed open, write or flush all end in status 2.
        if (!out) {
            std::cerr << "qel_stack_depths: cannot write " << argv[2] << "\n";
            return 2;
        }
        return 0;
    }
    std::string file;
    if (!ReadFile(argv[2], file)) {
        std::cerr << "qel_stack_depths: cannot read " << argv[2] << "\n";
        return 2;
    }
    // Byte-for-byte comparison with the fresh text, preamble included.
    if (file == fresh) {
        std::cout << "the stack depths of " << argv[2] << " are the measured ones\n";
        return 0;
    }
    std::cout << argv[2] << " differs from the measurement (- in the file, + measured):\n";
    ReportDifference(file, fresh);
    std::cout << "if the change of stack use is meant, write the file again: cmake --build "
                 "<build dir> --target update_stack_depths\n";
    // Status 1 for a difference, kept apart from 2, which means the file could not be read.
    return 1;
}
