// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace qel;
using namespace qel_test;

namespace {

// Both operands must be below kM, so the sum stays under 2^128 without wrapping and under 2kM, and
// one conditional subtraction brings it back into range.
u128 AddMod(u128 a, u128 b) {  // a, b < M
    u128 s = a + b;            // < 2^128
    return s >= kM ? s - kM : s;
}

// Double-and-add over the bits of b: independent of the word arithmetic.
u128 PlainMulMod(u128 a, u128 b) {
    a %= kM;
    b %= kM;
    u128 r = 0;
    for (int bit = 126; bit >= 0; --bit) {
        r = AddMod(r, r);
        if ((b >> bit) & 1) r = AddMod(r, a);
    }
    return r;
}

// Every word is nonzero, so ExpectReduced catches a MulMod127 or ReduceMod127 that leaves any of
// the 16 words unwritten.
TProduct256 Garbage() {
    TProduct256 p;
    for (int i = 0; i < 16; ++i) p.Words[i] = std::uint16_t(0xA5A5 ^ (i * 0x1111));
    return p;
}

// The first listed word is the lowest. Words past the list stay zero.
TProduct256 Product(std::initializer_list<std::uint16_t> words) {
    TProduct256 p{};
    int i = 0;
    for (std::uint16_t w : words) p.Words[i++] = w;
    return p;
}

// Words 0-7 must hold the expected value and words 8-15 must be zero. A failure is streamed with
// the index of the offending high word.
void ExpectReduced(const TProduct256& p, u128 expected) {
    TBlock128 low{};
    for (int i = 0; i < 8; ++i) low.Words[i] = p.Words[i];
    EXPECT_EQ(N(low), expected);
    for (int i = 8; i < 16; ++i) EXPECT_EQ(p.Words[i], 0) << i;
}

}  // namespace

// The rows are consistent with kM = 2^127 - 1. For example, 2^126·2 = 2^127 ≡ 1, (kM-1)^2 ≡ (-1)^2
// = 1, 2^64·2^64 = 2^128 ≡ 2, 2^112·2^112 = 2^224 ≡ 2^97, and kAll = 2^128 - 1 ≡ 1, so kAll·kAll ≡
// 1.
TEST(MulMod127, EdgeCases) {
    struct Case {
        u128 a;
        u128 b;
        u128 product;
    };
    const Case cases[] = {
        {kOne << 126, 2, 1},
        {kM - 1, kM - 1, 1},
        {kM - 1, 2, kM - 2},
        {kOne << 64, kOne << 64, 2},
        {kOne << 112, kOne << 112, kOne << 97},
        {0xFFFF, 0x10001, 0xFFFFFFFF},
        {0, kM - 5, 0},
        {12345, kM, 0},
        {kM, kM, 0},
        {kAll, kAll, 1},  // operands up to 2^128 - 1 are allowed too
    };
    for (const Case& c : cases) {
        TProduct256 p = Garbage();
        MulMod127(B(c.a), B(c.b), p);
        ExpectReduced(p, c.product);
    }
}

TEST(MulMod127, MatchesPlainReferenceOnRandomAndSparseOperands) {
    RandomBlocks random;
    for (int i = 0; i < 3000; ++i) {
        // Masking with kM leaves 127 bits, so a may equal kM itself, which PlainMulMod reduces to
        // 0. Every third case moves a into kM-255..kM, and every third case sets b to a single bit
        // from 2^0 to 2^126.
        u128 a = random.NextNumber() & kM;
        u128 b = random.NextNumber() & kM;
        if (i % 3 == 1) a = kM - (a & 0xFF);  // near the modulus
        if (i % 3 == 2) b = kOne << (i % 127);
        TProduct256 p = Garbage();
        MulMod127(B(a), B(b), p);
        ExpectReduced(p, PlainMulMod(a, b));
    }
}

// count comes out as la + lb when the product's top word is nonzero, and one less otherwise, even
// for a zero product. For example, kAll·2 = 2^129 - 2 leaves word 15 at zero, giving 15, while
// kM·kM ≈ 2^254 gives 16.
TEST(MulWords, CountTestsOnlyTheTopWord) {
    struct Case {
        u128 a;
        u128 b;
        int count;
    };
    const Case cases[] = {{0, 0, 15},    {1, 1, 15},    {kM, kM, 16},
                          {kAll, 1, 15}, {kAll, 2, 15}, {kAll, kAll, 16}};
    for (const Case& c : cases) {
        const TBlock128 a = B(c.a);
        const TBlock128 b = B(c.b);
        TProduct256 p = Garbage();
        // Starting at -1 shows that count is overwritten rather than added to.
        std::int32_t count = -1;
        MulWords(a.Words, 8, b.Words, 8, p.Words, count);
        EXPECT_EQ(count, c.count);
    }
}

TEST(MulWords, ShortOperands) {
    const std::uint16_t a[] = {0xFFFF, 0xFFFF};
    const std::uint16_t b[] = {0xFFFF};
    // Nonzero starting words show that all three product words are written. The top word is
    // nonzero, so count is 2 + 1.
    std::uint16_t p[3] = {1, 2, 3};
    std::int32_t count = 0;
    MulWords(a, 2, b, 1, p, count);  // (2^32 - 1)(2^16 - 1) = 0xFFFE_FFFF_0001
    EXPECT_EQ(p[0], 0x0001);
    EXPECT_EQ(p[1], 0xFFFF);
    EXPECT_EQ(p[2], 0xFFFE);
    EXPECT_EQ(count, 3);
}

TEST(ReduceMod127, Table) {
    struct Case {
        TProduct256 w;
        std::int32_t len;
        u128 value;
        std::int32_t len_after;
    };
    // The words of kM itself, which reduce to 0. Likewise two_m = 2kM gives 0, top = 2^127 gives
    // 1, and all8 = 2^128 - 1 gives 1.
    const TProduct256 m = Product({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x7FFF});
    const TProduct256 top = Product({0, 0, 0, 0, 0, 0, 0, 0x8000});
    const TProduct256 all8 =
        Product({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
    const TProduct256 two_m =
        Product({0xFFFE, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
    const TProduct256 below = Product({7, 0, 0, 0, 0, 0, 0, 0x7FFE});
    // Word 8 set to 1 makes the value 2^129 - 1. Since 2^129 ≡ 4, it reduces to 3. all16 = 2^256 -
    // 1 also gives 3, because 2^256 ≡ 4.
    const TProduct256 nine =
        Product({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 1});
    TProduct256 all16;
    for (std::uint16_t& w : all16.Words) w = 0xFFFF;
    // In these rows, lengths of 8 or more come back as the number of words up to the highest
    // nonzero one, at least 1. So `below`, whose word 7 is 0x7FFE, keeps 8.
    const Case cases[] = {
        {m, 8, 0, 1},
        {top, 8, 1, 1},
        {all8, 8, 1, 1},
        {two_m, 8, 0, 1},
        {below, 8, (u128(0x7FFE) << 112) | 7, 8},
        {Product({5}), 1, 5, 1},
        {Product({5, 0, 0}), 3, 5, 3},  // short lengths come back as given
        {nine, 9, 3, 1},
        {all16, 16, 3, 1},
        {TProduct256{}, 16, 0, 1},
    };
    for (const Case& c : cases) {
        TProduct256 w = c.w;
        std::int32_t len = c.len;
        ReduceMod127(w, len);
        ExpectReduced(w, c.value);
        EXPECT_EQ(len, c.len_after);
    }
}

// The value is doubled before being added at its word. For example, 0xFFFF at position 2 adds
// 0x1FFFE to 0xFFFF, giving 0x2FFFD: word 2 becomes 0xFFFD and 2 carries into word 3.
TEST(AddAtWord, AddsTwiceTheValueWithCarry) {
    struct Case {
        std::uint16_t value;
        std::int32_t position;
        std::array<std::uint16_t, 4> before, after;
    };
    const Case cases[] = {
        {0x8000, 0, {0, 0, 0, 0}, {0, 1, 0, 0}},
        {0xFFFF, 0, {0, 0, 0, 0}, {0xFFFE, 1, 0, 0}},
        {1, 0, {0xFFFF, 0xFFFF, 0xFFFF, 0}, {1, 0, 0, 1}},
        {3, 1, {9, 0xFFFF, 0xFFFF, 0}, {9, 5, 0, 1}},
        {0xFFFF, 2, {0, 0, 0xFFFF, 0}, {0, 0, 0xFFFD, 2}},
    };
    for (const Case& c : cases) {
        std::array<std::uint16_t, 4> w = c.before;
        AddAtWord(w, c.value, c.position);
        EXPECT_EQ(w, c.after);
    }
    // 0x8000 doubled is 0x10000, so word 1 gets 0xFFFF + 0x10000. It keeps 0xFFFF, and the carry
    // out of the last word is dropped.
    std::array<std::uint16_t, 2> last = {0, 0xFFFF};
    AddAtWord(last, 0x8000, 1);  // the carry stops at the end of the array
    EXPECT_EQ(last, (std::array<std::uint16_t, 2>{0, 0xFFFF}));
}

TEST(IncrementWords, CarriesUp) {
    std::array<std::uint16_t, 3> w = {0xFFFF, 0xFFFF, 4};
    IncrementWords(w);
    EXPECT_EQ(w, (std::array<std::uint16_t, 3>{0, 0, 5}));
    IncrementWords(w);
    EXPECT_EQ(w, (std::array<std::uint16_t, 3>{1, 0, 5}));
}

TEST(ModMulBlock, EdgeCases) {
    struct Case {
        u128 message;
        u128 key;
        u128 out;
    };
    // Keys 1 and 3 return the message unchanged, as the next test also checks for random messages.
    const Case cases[] = {
        {5, 2, 9},       {6, 2, 12},   {7, 2, 14},      {3, 7, 15},      {1, 3, 1},
        {0, 5, 0},       {kM, 5, kM},  {kTop, 5, kTop}, {kAll, 5, kAll}, {3, kM, 0},
        {7, kAll, kTop}, {1, 0, kTop}, {6, kTop, 0},
    };
    for (const Case& c : cases) {
        // The 0xDEAD fill shows that out is written in full, including the rows whose result is 0.
        TBlock128 out = B(0xDEAD);
        ModMulBlock(B(c.message), B(c.key), out);
        EXPECT_EQ(N(out), c.out) << "message " << FormatBlock(B(c.message)) << " key "
                                 << FormatBlock(B(c.key));
    }
}

TEST(ModMulBlock, IdentityKeysParityAndInverse) {
    RandomBlocks random;
    for (int i = 0; i < 300; ++i) {
        const TBlock128 message = random.Next();
        for (u128 identity : {u128(1), u128(3)}) {
            TBlock128 out{};
            ModMulBlock(message, B(identity), out);
            EXPECT_EQ(out, message);
        }
        // Besides the round trip through InverseKey, the product must keep the message's
        // BlockParity.
        const TBlock128 key = random.NextNonTrivial();
        TBlock128 inverse{};
        ASSERT_TRUE(InverseKey(key, inverse));
        TBlock128 product{};
        ModMulBlock(message, key, product);
        EXPECT_EQ(BlockParity(product), BlockParity(message));
        TBlock128 back{};
        ModMulBlock(product, inverse, back);
        EXPECT_EQ(back, message);
    }
}

// The result must be the same when out is the very object passed as the message or as the key.
TEST(ModMulBlock, OutMayAliasMessageOrKey) {
    RandomBlocks random;
    const TBlock128 message = random.NextNonTrivial();
    const TBlock128 key = random.NextNonTrivial();
    TBlock128 expected{};
    ModMulBlock(message, key, expected);
    TBlock128 a = message;
    ModMulBlock(a, key, a);
    EXPECT_EQ(a, expected);
    TBlock128 k = key;
    ModMulBlock(message, k, k);
    EXPECT_EQ(k, expected);
}
