// Blocks as text: the 128-bit number in hexadecimal, most significant digit
// first. The one parser and the one formatter of the project.
#pragma once

#include <string>
#include <string_view>

#include "block.hpp"

namespace qel {

// Accepts 1 to 32 hexadecimal digits of either case, with an optional "0x"
// or "0X" prefix, and nothing else (no sign, no spaces). Returns false and
// leaves block unchanged on anything else.
bool ParseBlock(std::string_view text, TBlock128& block);

// Always 32 lowercase digits.
std::string FormatBlock(const TBlock128& block);

}  // namespace qel
