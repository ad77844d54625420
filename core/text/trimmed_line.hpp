// SPDX-License-Identifier: MIT
// One rule for the white space around a line of text, for every reader of
// lines: blocks, keys and the known-answer file. Not an installed header.
#pragma once

#include <string_view>

namespace qel {

// The line without the spaces, tabs, CRs, vertical tabs and form feeds
// around it.
inline std::string_view TrimmedLine(std::string_view line) {
    constexpr std::string_view kSpaces = " \t\r\v\f";
    const std::size_t first = line.find_first_not_of(kSpaces);
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(kSpaces) - first + 1);
}

}  // namespace qel
