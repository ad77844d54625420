// SPDX-License-Identifier: MIT
// The figures and cells of the timing programs' reports: a number with a
// fixed number of decimals ("%.*f" of any size, without a fixed buffer),
// and text padded to a column's width.
#pragma once

#include <cstdio>
#include <string>

namespace qel_support {

inline std::string Fixed(double value, int decimals) {
    const int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    if (length <= 0) return {};
    std::string text(std::size_t(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
    text.resize(std::size_t(length));
    return text;
}

// text followed, or preceded, by spaces up to width; longer text as it is.
inline std::string PadRight(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}
inline std::string PadLeft(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

}  // namespace qel_support
