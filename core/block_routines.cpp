// SPDX-License-Identifier: MIT
#include "block_routines.hpp"

#include "random.hpp"

namespace qel {

std::uint8_t BlockParity(const TBlock128& block) {
    std::uint16_t x = 0;
    for (std::uint16_t word : block.Words) x ^= word;
    // The XOR of all words is folded to one byte and then halved down, leaving in bit 0 the XOR of
    // all 128 bits, which is 1 for an odd block.
    std::uint8_t y = std::uint8_t(x) ^ std::uint8_t(x >> 8);
    y ^= y >> 4;
    y ^= y >> 2;
    y ^= y >> 1;
    return (y & 1) == 0 ? 1 : 0;
}

void ShiftRightOne(const TBlock128& source, TBlock128& target) {
    std::uint32_t carry = 0;
    // Each unit is read before it is written, so target may alias source. Unit 3's bit 0 carries
    // into unit 2's bit 31, and bit 0 of unit 0 is dropped.
    for (int unit = 3; unit >= 0; --unit) {
        const std::uint32_t u = GetUnit(source, unit);
        SetUnit(target, unit, (u >> 1) | (carry << 31));
        carry = u & 1;
    }
}

void ShiftLeftOne(const TBlock128& source, TBlock128& target) {
    std::uint32_t carry = 0;
    for (int unit = 0; unit <= 3; ++unit) {
        const std::uint32_t u = GetUnit(source, unit);
        SetUnit(target, unit, (u << 1) | carry);
        carry = u >> 31;
    }
}

void SplitBlock(const TBlock128& block, TBlock128& value, std::uint8_t& flag) {
    flag = BlockParity(block);
    if (flag == 1) {
        ShiftRightOne(block, value);
    } else {
        value = block;
        value.Words[7] &= 0x7FFF;
    }
}

void JoinBlock(std::uint8_t flag, const TBlock128& value, TBlock128& block) {
    const std::uint8_t p = BlockParity(value);
    // For example, value 1 (odd, p 0) with flag 1 shifts to 2, and bit 0 is then set to give 3, an
    // even block.
    if (flag != 0) {
        ShiftLeftOne(value, block);
        if (flag != p) block.Words[0] |= 0x0001;
    } else {
        block = value;
        if (flag != p) block.Words[7] |= 0x8000;
    }
}

bool IsNonTrivial(const TBlock128& block) {
    TBlock128 c = block;
    c.Words[7] &= 0x7FFF;

    int top = 7;
    while (top > 0 && c.Words[top] == 0) --top;
    bool result = !(top == 0 && c.Words[0] == 0);

    // With bit 127 cleared, the block is trivial when it is zero or has all 127 bits set; a top
    // word of 0x7FFF starts that all-ones test.
    if (result && c.Words[7] == 0x7FFF) {
        int i = 6;
        while (i >= 0 && c.Words[i] == 0xFFFF) --i;
        if (i < 0) result = false;
    }
    WipeBlock(c);
    return result;
}

void ComplementBlock(TBlock128& block) {
    for (std::uint16_t& word : block.Words) word = std::uint16_t(~word);
}

void WipeBlock(TBlock128& block) { WipeWords(block.Words); }

}  // namespace qel
