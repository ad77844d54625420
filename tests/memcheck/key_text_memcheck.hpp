// SPDX-License-Identifier: MIT
// Under valgrind's memcheck: key texts are decoded with their digits marked
// undefined, so that memcheck reports every branch and memory address that
// depends on them, up to the one decision on the gathered validity, which
// the parser's callers take (its outcome is marked defined here). The
// characters that the "0x" prefix test reads stay defined: that test may
// branch, its outcome the same for every key written the same way.
#pragma once

#include <valgrind/memcheck.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <qel/block_text.hpp>

#include "block_text_digits.hpp"
#include "quote_text.hpp"

namespace qel_memcheck {

// The number of texts decoded wrongly.
inline int CheckKeyTextDecoding() {
    struct Case {
        const char* text;
        bool valid;
        std::size_t first_bad;  // in the digits, when not valid
    };
    const Case cases[] = {
        {"2319abcdd98d0dbb80806f3994b84956", true, 0},
        {"0x2319ABCDD98D0DBB80806F3994B84956", true, 0},
        {"0X7fffffffffffffffffffffffffffffff", true, 0},
        {"00000000000000000000000000000001", true, 0},
        {"5", true, 0},
        {"0x1f", true, 0},
        {"2319abcdd98d0dbb80806f3994b8495g", false, 31},
        {"23:9abcdd98d0dbb80806f3994b84956", false, 2},
        {"0x23 9abcdd98d0dbb80806f3994b84956", false, 2},
        {"2319abcdd98d0dbb\xff"
         "0806f3994b84956",
         false, 16},
    };
    int wrong = 0;
    for (const Case& c : cases) {
        std::string text = c.text;
        const std::size_t prefix =
            text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
        // The prefix test reads the first two characters, whatever they are.
        if (text.size() > 2) VALGRIND_MAKE_MEM_UNDEFINED(text.data() + 2, text.size() - 2);
        const std::string_view digits = std::string_view(text).substr(prefix);

        qel::TBlock128 block{};
        std::uint32_t valid = qel::DecodeBlockDigits(digits, block);
        qel::NonDigitSearch bad = qel::FindNonDigit(digits);
        VALGRIND_MAKE_MEM_DEFINED(&valid, sizeof valid);
        VALGRIND_MAKE_MEM_DEFINED(&bad, sizeof bad);
        VALGRIND_MAKE_MEM_DEFINED(&block, sizeof block);
        VALGRIND_MAKE_MEM_DEFINED(text.data(), text.size());

        qel::TBlock128 expected{};
        const bool parsed = qel::ParseBlock(text, expected);
        const bool right = (valid == 1) == c.valid && parsed == c.valid &&
                           (!c.valid || block == expected) && (bad.found != 0) == !c.valid &&
                           (c.valid || bad.position == c.first_bad);
        if (!right) {
            std::fprintf(stderr, "key text %s: decoded wrongly\n", qel::QuoteText(text).c_str());
            ++wrong;
        }
    }
    std::printf("%-30s %zu key texts decoded: %s\n", "key text", std::size(cases),
                wrong == 0 ? "results correct" : "WRONG RESULTS");
    return wrong;
}

}  // namespace qel_memcheck
