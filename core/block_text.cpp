// SPDX-License-Identifier: MIT
#include "qel/block_text.hpp"

#include "block_text_digits.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace qel {
namespace {

constexpr std::uint64_t kOnes = 0x0101'0101'0101'0101u;  // one a byte
constexpr std::uint64_t kHighBits = 0x80 * kOnes;

// Bit 7 of each byte of x set where that byte (below 0x80) is at least c: a
// carry into bit 7, never across bytes.
constexpr std::uint64_t AtLeast(std::uint64_t x, unsigned char c) {
    return (x + (0x80 - c) * kOnes) & kHighBits;
}

// Eight characters, one a byte: the value of each that is a hexadecimal
// digit of either case, and bit 7 of its byte in valid. Arithmetic only,
// no comparison: no branch and no address depends on a character.
struct DigitBytes {
    std::uint64_t values;
    std::uint64_t valid;
};
constexpr DigitBytes DecodeDigitBytes(std::uint64_t chars) {
    const std::uint64_t ascii = ~chars & kHighBits;  // bytes below 0x80
    const std::uint64_t low = chars & ~kHighBits;
    const std::uint64_t number = AtLeast(low, '0') & ~AtLeast(low, '9' + 1);
    const std::uint64_t lower = low | 0x20 * kOnes;  // 'A'..'F' as 'a'..'f'
    const std::uint64_t letter = AtLeast(lower, 'a') & ~AtLeast(lower, 'f' + 1) & ascii;
    // '0'..'9' and 'a'..'f' end in 0..9 and 1..6.
    return {(chars & 0x0F * kOnes) + (letter >> 7) * 9, (number | letter) & ascii};
}

// Eight characters from text, the first in the most significant byte.
std::uint64_t LoadEight(const char* text) {
    std::uint64_t chars;
    std::memcpy(&chars, text, sizeof chars);
    if constexpr (std::endian::native == std::endian::little) chars = __builtin_bswap64(chars);
    return chars;
}

// The eight digit values of a byte each, the first in the most significant
// byte, as one 32-bit number.
constexpr std::uint32_t PackEight(std::uint64_t values) {
    const std::uint64_t pairs =
        ((values >> 4) & 0x00F0'00F0'00F0'00F0u) | (values & 0x000F'000F'000F'000Fu);
    const std::uint64_t quads = (pairs | pairs >> 8) & 0x0000'FFFF'0000'FFFFu;
    return std::uint32_t(quads | quads >> 16);
}

std::size_t PrefixSize(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
}

}  // namespace

// The digits are copied right-aligned into a field of '0's, so that every
// text is read as 32 digits, eight at a time.
std::uint32_t DecodeBlockDigits(std::string_view digits, TBlock128& block) {
    char field[kMaxBlockDigits];
    std::memset(field, '0', sizeof field);
    std::memcpy(field + kMaxBlockDigits - digits.size(), digits.data(), digits.size());
    std::uint64_t valid = kHighBits;
    for (int group = 0; group < 4; ++group) {
        const DigitBytes eight = DecodeDigitBytes(LoadEight(field + 8 * group));
        valid &= eight.valid;
        const std::uint32_t value = PackEight(eight.values);
        block.Words[7 - 2 * group] = std::uint16_t(value >> 16);
        block.Words[6 - 2 * group] = std::uint16_t(value);
    }
    const std::uint64_t missing = valid ^ kHighBits;  // 0 when every byte is a digit
    return std::uint32_t(((missing - 1) & ~missing) >> 63);
}

NonDigitSearch FindNonDigit(std::string_view text) {
    std::size_t found = 0, position = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint64_t valid =
            DecodeDigitBytes(static_cast<unsigned char>(text[i])).valid >> 7 & 1;
        const std::size_t bad = std::size_t(valid) - 1;
        position |= bad & ~found & i;
        found |= bad;
    }
    return {found, position};
}

BlockTextCheck CheckBlockText(std::string_view text) {
    const std::size_t prefix = PrefixSize(text);
    const std::size_t digits = text.size() - prefix;
    const NonDigitSearch bad = FindNonDigit(text.substr(prefix));
    if (bad.found != 0) return {BlockTextFault::NotHexDigit, prefix + bad.position, digits};
    if (digits == 0) return {BlockTextFault::NoDigits, text.size(), digits};
    if (digits > kMaxBlockDigits)
        return {BlockTextFault::TooManyDigits, prefix + kMaxBlockDigits, digits};
    return {BlockTextFault::None, text.size(), digits};
}

// Accepts what CheckBlockText finds no fault in. The prefix and the length
// may be branched on (the same for every text written the same way); the
// digits are decided on once, after all of them are read.
bool ParseBlock(std::string_view text, TBlock128& block) {
    text.remove_prefix(PrefixSize(text));
    if (text.empty() || text.size() > kMaxBlockDigits) return false;
    TBlock128 parsed;
    if (DecodeBlockDigits(text, parsed) == 0) return false;
    block = parsed;
    return true;
}

// Two digits a byte, from a table of the 256 pairs.
void FormatBlock(const TBlock128& block, std::span<char, kBlockTextSize> text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    static constexpr std::array<std::array<char, 2>, 256> kPairs = [] {
        std::array<std::array<char, 2>, 256> pairs{};
        for (int c = 0; c < 256; ++c) pairs[c] = {kDigits[c >> 4], kDigits[c & 0xF]};
        return pairs;
    }();
    for (std::size_t b = 0; b < kBlockTextSize / 2; ++b) {
        const unsigned byte = (block.Words[b / 2] >> (8 * (b % 2))) & 0xFF;
        std::memcpy(text.data() + kBlockTextSize - 2 - 2 * b, kPairs[byte].data(), 2);
    }
}

std::string FormatBlock(const TBlock128& block) {
    std::string text(kBlockTextSize, '0');
    FormatBlock(block, std::span<char, kBlockTextSize>(text.data(), kBlockTextSize));
    return text;
}

}  // namespace qel
