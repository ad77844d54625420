// SPDX-License-Identifier: MIT
// Blocks as text: the 128-bit number in hexadecimal, most significant digit
// first. The one parser and the one formatter of the project.
#pragma once

#include "cxx20_required.hpp"
#if __cplusplus >= 202002L

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "block.hpp"

namespace qel {

// What ParseBlock accepts, in words for messages and help texts.
inline constexpr std::size_t kMaxBlockDigits = 32;
inline constexpr const char* kBlockTextRule =
    "1 to 32 hexadecimal digits, either case, optional 0x";

// Accepts 1 to kMaxBlockDigits hexadecimal digits of either case, with an
// optional "0x" or "0X" prefix, and nothing else (no sign, no spaces).
// Returns false and leaves block unchanged on anything else.
bool ParseBlock(std::string_view text, TBlock128& block);

// What ParseBlock makes of a text: why it refuses it, if it does. A bad
// character is reported first (its position in text, prefix included), then
// a missing digit, then too many digits (digits counts them, prefix excluded).
enum class BlockTextFault { None, NotHexDigit, NoDigits, TooManyDigits };
struct BlockTextCheck {
    BlockTextFault fault;
    std::size_t position;
    std::size_t digits;
};
BlockTextCheck CheckBlockText(std::string_view text);

// Always 32 lowercase digits; the second form writes them into the caller's
// buffer and allocates nothing.
inline constexpr std::size_t kBlockTextSize = 32;
std::string FormatBlock(const TBlock128& block);
void FormatBlock(const TBlock128& block, std::span<char, kBlockTextSize> text);

}  // namespace qel

#endif  // C++20
