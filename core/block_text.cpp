// SPDX-License-Identifier: MIT
#include "qel/block_text.hpp"

namespace qel {
namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

BlockTextCheck CheckBlockText(std::string_view text) {
    std::size_t prefix = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) prefix = 2;
    const std::size_t digits = text.size() - prefix;
    for (std::size_t i = prefix; i < text.size(); ++i)
        if (HexDigitValue(text[i]) < 0) return {BlockTextFault::NotHexDigit, i, digits};
    if (digits == 0) return {BlockTextFault::NoDigits, text.size(), digits};
    if (digits > kMaxBlockDigits)
        return {BlockTextFault::TooManyDigits, prefix + kMaxBlockDigits, digits};
    return {BlockTextFault::None, text.size(), digits};
}

bool ParseBlock(std::string_view text, TBlock128& block) {
    const BlockTextCheck check = CheckBlockText(text);
    if (check.fault != BlockTextFault::None) return false;
    text.remove_prefix(text.size() - check.digits);
    TBlock128 parsed{};
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int digit = HexDigitValue(text[text.size() - 1 - i]);
        parsed.Words[i / 4] |= std::uint16_t(digit << (4 * (i % 4)));
    }
    block = parsed;
    return true;
}

std::string FormatBlock(const TBlock128& block) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (std::size_t i = 0; i < 32; ++i)
        text[31 - i] = kDigits[(block.Words[i / 4] >> (4 * (i % 4))) & 0xF];
    return text;
}

std::string QuoteText(std::string_view text) {
    constexpr std::size_t kShown = 80;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            quoted += "\\x";
            quoted += kHex[c >> 4];
            quoted += kHex[c & 0xF];
        } else {
            quoted += char(c);
        }
    }
    quoted += '"';
    if (text.size() > kShown) quoted += "... (" + std::to_string(text.size()) + " characters)";
    return quoted;
}

}  // namespace qel
