// SPDX-License-Identifier: MIT
// The CPU features' names, the one place they are written in C++, and the
// compile-time text of a set of them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "qel/engine.hpp"

namespace qel {
namespace features {

// Indexed by TCpuFeature.
inline constexpr std::string_view kNames[] = {"pclmulqdq",  "sse4.1",   "bmi2",     "avx2",
                                              "avx512f",    "avx512vl", "avx512bw", "avx512vbmi",
                                              "vpclmulqdq", "gfni",     "pmull",    "dit"};
static_assert(std::size(kNames) == kCpuFeatureCount, "one name for each TCpuFeature");

// Room for every name, a space after each, and the terminating zero.
inline constexpr std::size_t kMaxText = [] {
    std::size_t n = 1;
    for (std::string_view name : kNames) n += name.size() + 1;
    return n;
}();

// The set's names in TCpuFeature order, space-separated, zero-terminated.
constexpr std::array<char, kMaxText> Text(TCpuFeatures features) {
    std::array<char, kMaxText> text{};
    std::size_t n = 0;
    for (int f = 0; f < kCpuFeatureCount; ++f) {
        if (!features.Has(TCpuFeature(f))) continue;
        if (n > 0) text[n++] = ' ';
        for (char c : kNames[f]) text[n++] = c;
    }
    return text;
}

// The set that space-separated names spell; throws (so a constant
// expression fails) on a name that is no feature's.
constexpr TCpuFeatures Parse(std::string_view text) {
    TCpuFeatures set;
    while (!text.empty()) {
        const std::size_t end = text.find(' ');
        const std::string_view name = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (name.empty()) continue;
        int f = 0;
        while (f < kCpuFeatureCount && kNames[f] != name) ++f;
        if (f == kCpuFeatureCount) throw "unknown CPU feature name";
        set.Bits |= CpuFeatures({TCpuFeature(f)}).Bits;
    }
    return set;
}

}  // namespace features
}  // namespace qel
