// SPDX-License-Identifier: MIT
// A figure with a fixed number of decimals, as every report of the timing
// programs writes them: "%.*f" of any size, without a fixed buffer.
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

}  // namespace qel_support
