// SPDX-License-Identifier: MIT
// The constant-time core of the block text parser, which ParseBlock and
// CheckBlockText decide on and which probes can run on undefined digits:
// no branch and no memory address depends on a character's value, and
// validity is gathered in masks, left to the caller to decide once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qel/block.hpp"

namespace qel {

// digits: 1 to kMaxBlockDigits characters, no prefix. Writes their value to
// block and returns 1 when every one is a hexadecimal digit; otherwise
// returns 0 and block holds no meaning.
std::uint32_t DecodeBlockDigits(std::string_view digits, TBlock128& block);

// Where the first character of text that is not a hexadecimal digit is:
// found is all ones and position its index when there is one, both 0 when
// there is none. Reads every character, whatever the text's length.
struct NonDigitSearch {
    std::size_t found;
    std::size_t position;
};
NonDigitSearch FindNonDigit(std::string_view text);

}  // namespace qel
