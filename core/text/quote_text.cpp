// SPDX-License-Identifier: MIT
#include "quote_text.hpp"

namespace qel {

// Each byte is one of three cases: a quote or backslash gains a backslash, a control or non-ASCII
// byte becomes a hex escape, and any other byte is copied as it stands.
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
    // A 100-byte text shows its first 80 bytes, then ... (100 characters).
    if (text.size() > kShown) quoted += "... (" + std::to_string(text.size()) + " characters)";
    return quoted;
}

}  // namespace qel
