// SPDX-License-Identifier: MIT
// The block parser never crashes, accepts exactly the texts of 1 to 32 hex
// digits with an optional 0x, reads them as the number they spell, leaves the
// block alone on refusal, and everything it accepts formats back to the same
// number.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <qel/block_text.hpp>

namespace {

__extension__ typedef unsigned __int128 u128;

// Digit by digit, most significant first, independently of the parser.
std::optional<u128> ReadHex(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty() || text.size() > 32) return std::nullopt;
    u128 value = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

u128 Number(const qel::TBlock128& block) {
    u128 value = 0;
    for (int i = 7; i >= 0; --i) value = value << 16 | block.Words[i];
    return value;
}

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qel::TBlock128 untouched = {
        {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888}};
    qel::TBlock128 block = untouched;
    const bool accepted = qel::ParseBlock(text, block);
    const std::optional<u128> expected = ReadHex(text);
    Require(accepted == expected.has_value());
    if (!accepted) {
        Require(block == untouched);
        return 0;
    }
    Require(Number(block) == *expected);

    const std::string formatted = qel::FormatBlock(block);
    Require(formatted.size() == 32);
    Require(formatted.find_first_not_of("0123456789abcdef") == std::string::npos);
    qel::TBlock128 again = untouched;
    Require(qel::ParseBlock(formatted, again) && again == block);
    Require(ReadHex(formatted) == expected);
    return 0;
}
