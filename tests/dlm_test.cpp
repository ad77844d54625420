// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "gf2_poly.hpp"

using namespace qel;
using namespace qel_test;

namespace {

// DlmPower is wrapped for 128-bit numbers. The output is preset to all ones so that unwritten bits
// show, and the result is returned as a number.
u128 Power(u128 value, u128 key, int direction) {
    TBlock128 out = B(kAll);
    DlmPower(B(value), B(key), out, std::uint8_t(direction));
    return N(out);
}

// INSTANTIATE_ENGINE_TESTS runs each TEST_P below once per engine, and Engine() supplies that
// engine's Power routine.
class DlmBlockTest : public EngineTest {};
INSTANTIATE_ENGINE_TESTS(DlmBlockTest);

}  // namespace

// Key 2 squares, key 3 cubes and key 1 returns the value unchanged. The two directions give the
// same results for small values and for bit 126. They differ once a product reaches past bit 126,
// as with bit 63 squared, which gives bits 62 and 63 in direction 1 but bits 29 and 30 in
// direction 0.
TEST(DlmPower, SmallExponents) {
    struct Case {
        u128 value;
        u128 key;
        int direction;
        TBlock128 out;
    };
    const Case cases[] = {
        {1, 2, 1, Bits({0, 1})},
        {1, 2, 0, Bits({0, 1})},
        {kOne << 63, 2, 1, Bits({0, 62, 63, 126})},
        {kOne << 63, 2, 0, Bits({0, 29, 30, 126})},
        {kOne << 126, 2, 1, Bits({125, 126})},
        {kOne << 126, 2, 0, Bits({125, 126})},
        {1, 3, 1, Bits({0, 2})},
        {1, 3, 0, Bits({0, 2})},
        {2, 3, 1, Bits({3, 5})},
        {2, 3, 0, Bits({3, 5})},
        {kOne << 63, 3, 1, Bits({61, 62, 63, 64, 125})},
        {kOne << 63, 3, 0, Bits({62, 64, 92, 94})},
        {0x1234, 1, 1, B(0x1234)},
        {0x1234, 1, 0, B(0x1234)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(B(Power(c.value, c.key, c.direction)), c.out)
            << "value " << FormatBlock(B(c.value)) << " key " << unsigned(c.key) << " direction "
            << c.direction;
}

TEST(DlmPower, TrivialValuesAndTheGroupOrder) {
    RandomBlocks random;
    for (int direction : {0, 1}) {
        for (int i = 0; i < 5; ++i) {
            // Keys are forced odd. For each such key, 0 stays 0 and kM, which acts as the element
            // one, stays kM. Raising any value that has bit 1 set to the group order kM gives kM.
            const u128 key = (random.NextNumber() & kM) | 1;
            EXPECT_EQ(Power(0, key, direction), 0u);
            EXPECT_EQ(Power(kM, key, direction), kM);
            EXPECT_EQ(Power((random.NextNumber() & kM) | 2, kM, direction), kM);
        }
    }
}

// The zero exponent acts as a^0 = 1, exactly like the group order 2^127 - 1.
TEST(DlmPower, ZeroExponentGivesTheElementOne) {
    RandomBlocks random;
    for (int direction : {0, 1}) {
        for (int i = 0; i < 5; ++i) {
            const u128 value = random.NextNumber() & kM;
            EXPECT_EQ(Power(value, 0, direction), kM);
            EXPECT_EQ(Power(value, kTop, direction), value);  // 2^127 = 1 + the group order
        }
    }
}

TEST(DlmPower, MatchesIndependentFieldExponentiation) {
    RandomBlocks random;
    for (int direction : {0, 1}) {
        // MiddleDegreeOf ties each direction to its polynomial, and the opposite direction's
        // polynomial serves as the control.
        const int middle_degree = MiddleDegreeOf(direction);
        const int other_degree = MiddleDegreeOf(1 - direction);
        // The keys cover a full random key, keys confined to one word, the top bit alone, long
        // runs of ones and of zeros, the largest key below kM, and the smallest keys, which
        // exercise each exponent bit pattern's path.
        const u128 keys[] = {
            random.NextNumber() & kM,
            random.NextNumber() & 0xFFFF,                    // only word 0 nonzero
            (kOne << 126) | (random.NextNumber() & 0xFFFF),  // bit 14 of word 7
            kOne << 126,
            (kOne << 112) - 1,  // a long run of ones up to a word boundary
            (kOne << 80) | 1,   // a long run of zeros
            kM - 1,
            4,
            5,
            6,
            7,
        };
        for (u128 key : keys) {
            const u128 value = random.NextNumber() & kM;
            const u128 out = Power(value, key, direction);
            // Phi is a bijection, so comparing the images compares the values.
            EXPECT_EQ(Phi(out, middle_degree),
                      PolyPow(Phi(value, middle_degree), key, middle_degree))
                << "direction " << direction << " key " << FormatBlock(B(key));
            // Keys 0 and 1 give the same result under either polynomial, so this negative check
            // only uses keys strictly between 2 and kM - 1.
            if (key > 2 && key < kM - 1) {
                EXPECT_NE(Phi(out, middle_degree),
                          PolyPow(Phi(value, middle_degree), key, other_degree))
                    << "the other polynomial must not fit";
            }
        }
    }
}

TEST(DlmPower, KeepsTheRoutinesAndTheBaseFactorAndWipesTheAccumulator) {
    RandomBlocks random;
    const u128 value = random.NextNumber() & kM;
    const u128 key = random.NextNumber() & kM;
    for (int direction : {0, 1}) {
        TBlock128 out{};
        DlmPower(B(value), B(key), out, std::uint8_t(direction));
        // Direction 1 selects the degree-63 routines and direction 0 the degree-30 ones. The
        // selection stays set after the call.
        EXPECT_EQ(SquareFactorProc, direction ? &SquareFactor63 : &SquareFactor30);
        EXPECT_EQ(MultiplyProc, direction ? &Multiply63 : &Multiply30);
        // The base factor is left holding the value's Phi image in the bit-1 layout, while DlmAcc
        // no longer holds the shifted result.
        EXPECT_EQ(N(DlmBaseFactor), Phi(value, MiddleDegreeOf(direction)) << 1);
        EXPECT_NE(N(DlmAcc), N(out) << 1);
    }
}

TEST_P(DlmBlockTest, TrivialMessagesPassUnchangedForAnyKey) {
    // The messages 0, kTop, kM and kAll pass through unchanged under every key, including 0 and
    // all ones, in both directions.
    for (u128 message : {u128(0), kTop, kM, kAll}) {
        for (u128 key : {u128(0), u128(5), kM, kAll}) {
            for (int direction : {0, 1}) {
                TBlock128 out{};
                DlmBlockWith(Engine().Procs->Power, B(message), B(key), out,
                             std::uint8_t(direction));
                EXPECT_EQ(N(out), message);
            }
        }
    }
}

TEST_P(DlmBlockTest, ExponentOneAndTheGroupOrder) {
    RandomBlocks random;
    for (int i = 0; i < 20; ++i) {
        const TBlock128 message = random.NextNonTrivial();
        for (int direction : {0, 1}) {
            // Keys 1 and 3 leave any non-trivial message unchanged.
            for (u128 one : {u128(1), u128(3)}) {
                TBlock128 out{};
                DlmBlockWith(Engine().Procs->Power, message, B(one), out, std::uint8_t(direction));
                EXPECT_EQ(out, message);
            }
            // Each of these keys sends the message to kAll when its parity is 1 and to kM when it
            // is 0.
            for (u128 order : {kM, kAll, u128(0), kTop}) {  // split values 2^127 - 1 and 0
                TBlock128 out{};
                DlmBlockWith(Engine().Procs->Power, message, B(order), out,
                             std::uint8_t(direction));
                EXPECT_EQ(N(out), BlockParity(message) ? kAll : kM);
            }
        }
    }
}

TEST_P(DlmBlockTest, InverseKeyUndoesPerDirectionAndKeepsParity) {
    RandomBlocks random;
    for (int i = 0; i < 20; ++i) {
        const TBlock128 message = random.Next();
        const TBlock128 key = random.NextNonTrivial();
        TBlock128 inverse{};
        // InverseKey must succeed for every non-trivial key. The same inverse then undoes the key
        // in both directions, and the message's parity survives the forward step.
        ASSERT_TRUE(InverseKey(key, inverse));
        for (int direction : {0, 1}) {
            TBlock128 once{};
            DlmBlockWith(Engine().Procs->Power, message, key, once, std::uint8_t(direction));
            EXPECT_EQ(BlockParity(once), BlockParity(message));
            TBlock128 back{};
            DlmBlockWith(Engine().Procs->Power, once, inverse, back, std::uint8_t(direction));
            EXPECT_EQ(back, message);
        }
    }
}

TEST_P(DlmBlockTest, KeyParityDoesNotMatter) {
    RandomBlocks random;
    const TBlock128 message = random.NextNonTrivial();
    const TBlock128 value = B(random.NextNumber() & kM);
    TBlock128 even_key{};
    TBlock128 odd_key{};
    // Both keys are built by JoinBlock from the same value with parity arguments 1 and 0. Equal
    // outputs show that only the joined value, not the parity, affects the block result.
    JoinBlock(1, value, even_key);
    JoinBlock(0, value, odd_key);
    for (int direction : {0, 1}) {
        TBlock128 a{};
        TBlock128 b{};
        DlmBlockWith(Engine().Procs->Power, message, even_key, a, std::uint8_t(direction));
        DlmBlockWith(Engine().Procs->Power, message, odd_key, b, std::uint8_t(direction));
        EXPECT_EQ(a, b);
    }
}
