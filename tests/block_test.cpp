// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace qel;
using namespace qel_test;

// Words holds the number as eight 16-bit words, least significant first, and a unit is two
// adjacent words read as 32 bits. For 0x0123456789abcdef_fedcba9876543210, Words[0] is 0x3210 and
// Words[7] is 0x0123. Unit 0 is 0x76543210 and unit 3 is 0x01234567. Writing all four units into a
// zeroed block must rebuild the original exactly.
TEST(BlockLayout, WordsAreLittleEndianNumber) {
    const TBlock128 block = B((u128(0x0123456789abcdefULL) << 64) | 0xfedcba9876543210ULL);
    EXPECT_EQ(block.Words[0], 0x3210);
    EXPECT_EQ(block.Words[7], 0x0123);
    EXPECT_EQ(GetUnit(block, 0), 0x76543210u);
    EXPECT_EQ(GetUnit(block, 3), 0x01234567u);
    TBlock128 copy{};
    for (int unit = 0; unit < 4; ++unit) SetUnit(copy, unit, GetUnit(block, unit));
    EXPECT_EQ(copy, block);
}

// The 16-byte form is the number in little-endian byte order on every host.
TEST(BlockLayout, BytesAreTheNumberLittleEndian) {
    const u128 number = (u128(0x0123456789abcdefULL) << 64) | 0xfedcba9876543210ULL;
    std::uint8_t bytes[16] = {};
    BlockToBytes(B(number), bytes);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bytes[i], std::uint8_t(number >> (8 * i))) << "byte " << i;
    TBlock128 back{};
    BlockFromBytes(bytes, back);
    EXPECT_EQ(N(back), number);
}

// BlockParity gives 1 for an even count of set bits and 0 for an odd count. So 0 and kAll give 1,
// while kTop and 1 give 0. The value 3 gives 1, and bits 64 and 0 together give 1.
TEST(BlockParity, Table) {
    struct Case {
        u128 block;
        int parity;
    };
    const Case cases[] = {
        {0, 1}, {kAll, 1}, {kTop, 0}, {kM, 0}, {1, 0}, {3, 1}, {kOne << 64 | 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlockParity(B(c.block)), c.parity) << FormatBlock(B(c.block));
}

// The table's rule is checked against PopCount over 2000 random numbers, so the result cannot
// depend on which words the set bits fall in.
TEST(BlockParity, MatchesPopCountOnRandomBlocks) {
    RandomBlocks random;
    for (int i = 0; i < 2000; ++i) {
        const u128 n = random.NextNumber();
        EXPECT_EQ(BlockParity(B(n)), PopCount(n) % 2 == 0 ? 1 : 0);
    }
}

// Bits shifted out are lost and the vacated bit is zero, so kTop shifted left gives 0. Bits 32 and
// 96 move to 31 and 95 and to 33 and 97, crossing the 32-bit unit edges. The in-place calls pass
// one block as both source and target, and must give the same result as a separate target.
TEST(Shifts, OneBitBothWaysAndInPlace) {
    struct Case {
        u128 source;
        u128 right;
        u128 left;
    };
    const Case cases[] = {
        {1, 0, 2},
        {kTop, kOne << 126, 0},
        {kAll, kM, kAll - 1},
        {kOne << 32 | kOne << 96, kOne << 31 | kOne << 95, kOne << 33 | kOne << 97},
    };
    for (const Case& c : cases) {
        TBlock128 target{};
        ShiftRightOne(B(c.source), target);
        EXPECT_EQ(N(target), c.right);
        ShiftLeftOne(B(c.source), target);
        EXPECT_EQ(N(target), c.left);
        TBlock128 in_place = B(c.source);
        ShiftRightOne(in_place, in_place);
        EXPECT_EQ(N(in_place), c.right);
        in_place = B(c.source);
        ShiftLeftOne(in_place, in_place);
        EXPECT_EQ(N(in_place), c.left);
    }
}

// In every row the flag equals BlockParity of the block from the parity table. Joining the
// expected value and flag must rebuild the block. The flag starts at 9, so a SplitBlock that never
// writes it fails the check.
TEST(SplitJoin, Table) {
    struct Case {
        u128 block;
        u128 value;
        int flag;
    };
    const Case cases[] = {
        {0, 0, 1}, {1, 1, 0}, {3, 1, 1}, {kTop, 0, 0}, {kM, kM, 0}, {kAll, kM, 1},
    };
    for (const Case& c : cases) {
        TBlock128 value{};
        std::uint8_t flag = 9;
        SplitBlock(B(c.block), value, flag);
        EXPECT_EQ(N(value), c.value);
        EXPECT_EQ(flag, c.flag);
        TBlock128 joined{};
        JoinBlock(std::uint8_t(c.flag), B(c.value), joined);
        EXPECT_EQ(N(joined), c.block);
    }
}

// For random blocks the split value always has bit 127 clear, which is bit 15 of Words[7], and
// split then join is the identity. The second half goes the other way: any value masked with kM,
// joined with either flag, has parity equal to that flag and splits back unchanged.
TEST(SplitJoin, RoundTripsAndParityOnRandomBlocks) {
    RandomBlocks random;
    for (int i = 0; i < 2000; ++i) {
        const TBlock128 block = random.Next();
        TBlock128 value{};
        std::uint8_t flag = 0;
        SplitBlock(block, value, flag);
        EXPECT_EQ(value.Words[7] & 0x8000, 0);
        TBlock128 joined{};
        JoinBlock(flag, value, joined);
        EXPECT_EQ(joined, block);

        const TBlock128 v = B(random.NextNumber() & kM);
        for (std::uint8_t f : {0, 1}) {
            JoinBlock(f, v, joined);
            EXPECT_EQ(BlockParity(joined), f);
            TBlock128 back{};
            std::uint8_t back_flag = 9;
            SplitBlock(joined, back, back_flag);
            EXPECT_EQ(back, v);
            EXPECT_EQ(back_flag, f);
        }
    }
}

// The trivial blocks are exactly 0, kTop, kM and kAll, and any block one bit away from them is
// non-trivial. The copy taken before the call shows any write made through the reference.
TEST(IsNonTrivial, TableAndInputUnchanged) {
    struct Case {
        u128 block;
        bool non_trivial;
    };
    const Case cases[] = {
        {0, false},
        {kTop, false},
        {kM, false},
        {kAll, false},
        {1, true},
        {kTop + 1, true},
        {kM - 1, true},
        {kAll - 1, true},
        {kOne << 112, true},
        {kM ^ 1, true},
        {kM ^ (kOne << 126), true},
    };
    for (const Case& c : cases) {
        const TBlock128 block = B(c.block);
        const TBlock128 before = block;
        EXPECT_EQ(IsNonTrivial(block), c.non_trivial) << FormatBlock(block);
        EXPECT_EQ(block, before);
    }
}

// Complementing keeps the split flag and maps the split value v to kM - v. Applying it twice gives
// back the original block.
TEST(ComplementBlock, KeepsParityNegatesSplitValueAndInvolutes) {
    RandomBlocks random;
    for (int i = 0; i < 500; ++i) {
        const TBlock128 block = random.Next();
        TBlock128 value{};
        std::uint8_t flag = 0;
        SplitBlock(block, value, flag);

        TBlock128 complemented = block;
        ComplementBlock(complemented);
        TBlock128 complemented_value{};
        std::uint8_t complemented_flag = 0;
        SplitBlock(complemented, complemented_value, complemented_flag);
        EXPECT_EQ(complemented_flag, flag);
        EXPECT_EQ(N(complemented_value), kM - N(value));

        ComplementBlock(complemented);
        EXPECT_EQ(complemented, block);
    }
}

TEST(WipeBlock, OverwritesEveryWordWithTheGeneratorsDraws) {
    // The variable is static because the source is a lambda with no captures, so it can only read
    // state that lives outside it.
    static std::uint32_t fixed_time = 0;
    SetTimeOfDaySourceForTesting([] { return fixed_time; });
    // Each seed is fed in as the injected time. Reseeding with the same number must then reproduce
    // the eight words in order, Words[0] first, as draws below 65536. This shows that WipeBlock
    // seeds from the time source and then draws one word at a time.
    for (std::uint32_t seed : {0u, 1u, 12'345'678u, 86'399'999u}) {
        fixed_time = seed;
        TBlock128 block = B(kAll);
        WipeBlock(block);
        RandomSeed(seed);
        for (int w = 0; w < 8; ++w) EXPECT_EQ(block.Words[w], RandomBelow(65536)) << w;
    }
    // Over many wipes with distinct seeds no word keeps its old contents.
    TBlock128 seen_old{};
    // The times are 0, 1000, and so on up to 63000. A word is marked once any wipe leaves it
    // different from 0xFFFF, and every word must be marked at least once.
    for (std::uint32_t seed = 0; seed < 64; ++seed) {
        fixed_time = seed * 1000;
        TBlock128 block = B(kAll);
        WipeBlock(block);
        for (int w = 0; w < 8; ++w)
            if (block.Words[w] != 0xFFFF) seen_old.Words[w] = 1;
    }
    for (int w = 0; w < 8; ++w) EXPECT_EQ(seen_old.Words[w], 1) << w;
    SetTimeOfDaySourceForTesting(nullptr);
}

// The same seed must repeat the same 16 draws. Each bound, including 1 where the only allowed draw
// is 0, must hold on 1000 draws. Both time readings must stay below 86,400,000, the number of
// milliseconds in a day.
TEST(Random, ReseedReproducesAndDrawsStayBelowN) {
    RandomSeed(42);
    std::uint32_t first[16];
    for (std::uint32_t& x : first) x = RandomBelow(27);
    RandomSeed(42);
    for (std::uint32_t x : first) EXPECT_EQ(RandomBelow(27), x);
    for (std::uint32_t n : {1u, 2u, 27u, 256u, 65536u}) {
        for (int i = 0; i < 1000; ++i) EXPECT_LT(RandomBelow(n), n);
    }
    EXPECT_LT(TimeOfDayMilliseconds(), 86'400'000u);
    EXPECT_LT(TimeOfDayMillisecondsCoarse(), 86'400'000u);
}

TEST(BlockText, ParseAndFormat) {
    struct Case {
        const char* text;
        bool ok;
        u128 value;
    };
    // Up to 32 hex digits in either case are accepted, with an optional single 0x or 0X. An empty
    // string, a bare prefix, 33 digits, a non-hex digit, a space, a sign or a doubled prefix is
    // refused.
    const Case cases[] = {
        {"5", true, 5},
        {"0x5", true, 5},
        {"0XaBc", true, 0xabc},
        {"ffffffffffffffffffffffffffffffff", true, kAll},
        {"0x80000000000000000000000000000000", true, kTop},
        {"", false, 0},
        {"0x", false, 0},
        {"123456789012345678901234567890123", false, 0},
        {"12g", false, 0},
        {" 12", false, 0},
        {"-1", false, 0},
        {"0x0x1", false, 0},
    };
    for (const Case& c : cases) {
        TBlock128 block = B(77);
        EXPECT_EQ(ParseBlock(c.text, block), c.ok) << c.text;
        // A refused text must leave the earlier value 77 in place. CheckBlockText must agree with
        // ParseBlock on every row.
        EXPECT_EQ(N(block), c.ok ? c.value : 77) << c.text;
        EXPECT_EQ(CheckBlockText(c.text).fault == BlockTextFault::None, c.ok) << c.text;
    }
    EXPECT_EQ(FormatBlock(B(5)), "00000000000000000000000000000005");
    EXPECT_EQ(FormatBlock(B(kTop | 0xabc)), "80000000000000000000000000000abc");
    // The span form writes exactly kBlockTextSize digits and no terminator, so the '!' one past
    // the end must survive.
    char text[kBlockTextSize + 1];
    text[kBlockTextSize] = '!';
    FormatBlock(B(kAll - 1), std::span<char, kBlockTextSize>(text, kBlockTextSize));
    EXPECT_EQ(std::string_view(text, sizeof text), "fffffffffffffffffffffffffffffffe!");
}
