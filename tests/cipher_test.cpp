// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "test_support.hpp"

using namespace qel;
using namespace qel_test;

namespace {

// Runs CipherBlock on one block and returns the result. out starts from a filler value rather than
// zero, so a call that never wrote out cannot pass a check that expects a zero result.
TBlock128 Encrypt(const TEngine& engine, const TBlock128& message, const TBlock128& key,
                  const TBlock128& vector, int direction) {
    TBlock128 out = B(0xBAD);
    CipherBlock(engine, message, key, vector, out, std::uint8_t(direction));
    return out;
}

// Key blocks of a given split value, both parities.
TBlock128 KeyWithValue(u128 value, std::uint8_t flag) {
    // JoinBlock takes the flag first and the value second and writes the joined block into key.
    // Callers pass flag 1 and then flag 0 for one value.
    TBlock128 key{};
    JoinBlock(flag, B(value), key);
    return key;
}

// INSTANTIATE_ENGINE_TESTS instantiates this fixture, so each TEST_P below runs against the engine
// that Engine() gives in every instantiation.
class CipherBlockTest : public EngineTest {};
INSTANTIATE_ENGINE_TESTS(CipherBlockTest);

}  // namespace

TEST(InverseKey, TrivialKeysHaveNoInverse) {
    // The four key blocks whose split value is 0 or 2^127 - 1. InverseKey must return false for
    // each and must leave its output exactly as it was preset.
    for (u128 key : {u128(0), kTop, kM, kAll}) {
        TBlock128 inverse = B(0x77);
        EXPECT_FALSE(InverseKey(B(key), inverse));
        EXPECT_EQ(N(inverse), 0x77u);
    }
}

TEST(InverseKey, InvertsTheSplitValueAndKeepsTheFlag) {
    RandomBlocks random;
    // In the first two iterations the random draw is replaced by keys 1 and 2, so the smallest
    // split values run whatever the generator yields.
    for (int i = 0; i < 200; ++i) {
        TBlock128 key = random.NextNonTrivial();
        if (i == 0) key = B(1);
        if (i == 1) key = B(2);  // odd block, split value 2
        TBlock128 inverse{};
        ASSERT_TRUE(InverseKey(key, inverse));
        TBlock128 k{}, k_inverse{};
        std::uint8_t flag = 0, inverse_flag = 0;
        SplitBlock(key, k, flag);
        SplitBlock(inverse, k_inverse, inverse_flag);
        EXPECT_EQ(inverse_flag, flag);
        TProduct256 product;
        // The 256-bit product has sixteen 16-bit words. An inverse means the product is exactly 1:
        // word 0 is 1 and words 1 to 15 are zero.
        MulMod127(k, k_inverse, product);
        EXPECT_EQ(product.Words[0], 1);
        for (int w = 1; w < 16; ++w) EXPECT_EQ(product.Words[w], 0);
        TBlock128 back{};
        // Inverting the inverse must give back the original block, flag included.
        ASSERT_TRUE(InverseKey(inverse, back));
        EXPECT_EQ(back, key);
    }
    // With one block as both input and output, InverseKey must give what it gives into a separate
    // block, so it cannot overwrite the key before it has read all of it.
    TBlock128 in_place = B(12345);
    TBlock128 expected{};
    InverseKey(in_place, expected);
    InverseKey(in_place, in_place);
    EXPECT_EQ(in_place, expected);
}

TEST_P(CipherBlockTest, TrivialMessagesWithZeroVector) {
    struct Case {
        u128 message;
        u128 out;
    };
    // With a zero vector the key plays no part here: 0 and kAll map to themselves and kTop and kM
    // swap, in both directions, for three random keys.
    const Case cases[] = {{0, 0}, {kAll, kAll}, {kTop, kM}, {kM, kTop}};
    RandomBlocks random;
    for (int i = 0; i < 3; ++i) {
        const TBlock128 key = random.NextNonTrivial();
        for (int direction : {0, 1})
            for (const Case& c : cases)
                EXPECT_EQ(N(Encrypt(Engine(), B(c.message), key, TBlock128{}, direction)), c.out);
    }
}

TEST_P(CipherBlockTest, RoundTripsInBothOrdersWithTheInverseKey) {
    RandomBlocks random;
    // Split values 1, 2 and kM - 1, each with flag 1 and flag 0, then six random non-trivial keys.
    // Each key must have an inverse.
    std::vector<TBlock128> keys = {KeyWithValue(1, 1),      KeyWithValue(1, 0),
                                   KeyWithValue(2, 1),      KeyWithValue(2, 0),
                                   KeyWithValue(kM - 1, 1), KeyWithValue(kM - 1, 0)};
    for (int i = 0; i < 6; ++i) keys.push_back(random.NextNonTrivial());
    for (const TBlock128& key : keys) {
        TBlock128 inverse{};
        ASSERT_TRUE(InverseKey(key, inverse));
        for (int i = 0; i < 4; ++i) {
            const TBlock128 message = random.Next();
            // The vectors are random, zero, and the message itself, so the case where vector and
            // message coincide runs too.
            const TBlock128 vectors[] = {random.Next(), TBlock128{}, message};
            for (const TBlock128& vector : vectors) {
                for (int direction : {1, 0}) {
                    const TBlock128 out = Encrypt(Engine(), message, key, vector, direction);
                    // The key in one direction, then the inverse key in the other (1 - direction),
                    // must restore the message, in both orders.
                    EXPECT_EQ(Encrypt(Engine(), out, inverse, vector, 1 - direction), message)
                        << "key " << FormatBlock(key) << " direction " << direction;
                }
            }
        }
    }
}

TEST_P(CipherBlockTest, SameKeyOtherDirectionDoesNotUndo) {
    RandomBlocks random;
    // Counts how many of twenty messages come back when the same key is used the other way. The
    // test requires none.
    int undone = 0;
    for (int i = 0; i < 20; ++i) {
        const TBlock128 key = random.NextNonTrivial();
        const TBlock128 message = random.Next();
        const TBlock128 vector = random.Next();
        if (Encrypt(Engine(), Encrypt(Engine(), message, key, vector, 1), key, vector, 0) ==
            message)
            ++undone;
    }
    EXPECT_EQ(undone, 0);
}

TEST_P(CipherBlockTest, OutputParityFollowsMessageAndVector) {
    RandomBlocks random;
    for (int i = 0; i < 40; ++i) {
        const TBlock128 message = random.Next();
        const TBlock128 vector = random.Next();
        const TBlock128 key = random.Next();
        for (int direction : {0, 1}) {
            // The result's parity is 1 exactly when message and vector have equal parity. The key
            // comes from Next, not NextNonTrivial.
            const int expected = BlockParity(message) == BlockParity(vector) ? 1 : 0;
            EXPECT_EQ(BlockParity(Encrypt(Engine(), message, key, vector, direction)), expected);
        }
    }
}

TEST_P(CipherBlockTest, MessageMayBeTheKeyAndInputsStayUnchanged) {
    RandomBlocks random;
    for (int direction : {0, 1}) {
        // One variable serves as both message and key. The call must leave it unchanged and must
        // give what separate copies give.
        const TBlock128 a = random.NextNonTrivial();
        const TBlock128 vector = random.Next();
        const TBlock128 copy = a;
        TBlock128 shared = a;
        TBlock128 out_shared{};
        CipherBlock(Engine(), shared, shared, vector, out_shared, std::uint8_t(direction));
        EXPECT_EQ(shared, a);
        const TBlock128 vector_before = vector;
        EXPECT_EQ(Encrypt(Engine(), copy, a, vector, direction), out_shared);
        EXPECT_EQ(vector, vector_before);
    }
}

// Split values 0 and 2^127 - 1 both stand for 0 modulo 2^127 - 1: all four
// such key blocks give identical results, in both directions.
TEST_P(CipherBlockTest, KeysOfSplitValueZeroAndModulusAgree) {
    RandomBlocks random;
    for (int i = 0; i < 20; ++i) {
        const TBlock128 message = random.Next();
        // Even iterations use the zero vector and odd ones a random vector. Key 0 gives the
        // reference result for the other three.
        const TBlock128 vector = i % 2 ? random.Next() : TBlock128{};
        for (int direction : {0, 1}) {
            const TBlock128 expected = Encrypt(Engine(), message, B(0), vector, direction);
            for (u128 key : {kTop, kM, kAll})
                EXPECT_EQ(Encrypt(Engine(), message, B(key), vector, direction), expected);
        }
    }
}

// Many blocks at once give what CipherBlock gives each, for batch sizes
// around every lane count, trivial messages among random ones, both
// directions, separate and in place.
TEST_P(CipherBlockTest, CipherBlocksMatchesCipherBlockForEverySize) {
    RandomBlocks random(0xB10C);
    // Each size is at or next to a multiple of 4, 8, 16 or 32, so full groups and every leftover
    // count run. Size 0 covers an empty batch.
    std::vector<std::size_t> sizes = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 20, 31, 32, 33};
    // The largest batch is added only when the engine is not the reference one.
    if (!IsReference(Engine())) sizes.push_back(1000);
    const u128 trivial[] = {0, kTop, kM, kAll};
    for (std::size_t size : sizes) {
        for (int direction : {0, 1}) {
            const TBlock128 key = random.NextNonTrivial();
            const TBlock128 vector = random.Next();
            std::vector<TBlock128> messages(size);
            // The block at index i is trivial when i % 5 == 3, and then it is trivial[i % 4].
            // Indices 3, 8, 13 and 18 give trivial[3], [0], [1] and [2].
            for (std::size_t i = 0; i < size; ++i)
                messages[i] = i % 5 == 3 ? B(trivial[i % 4]) : random.Next();
            std::vector<TBlock128> expected(size);
            for (std::size_t i = 0; i < size; ++i)
                expected[i] = Encrypt(Engine(), messages[i], key, vector, direction);

            // Filled with a filler value, so a block that CipherBlocks skipped would differ from
            // its expected result.
            std::vector<TBlock128> out(size, B(0xBAD));
            CipherBlocks(Engine(), messages, key, vector, out, std::uint8_t(direction));
            EXPECT_EQ(out, expected) << "size " << size << " direction " << direction;

            std::vector<TBlock128> in_place = messages;
            // The same vector is passed as both messages and out. The results must still match the
            // separate-output run.
            CipherBlocks(Engine(), in_place, key, vector, in_place, std::uint8_t(direction));
            EXPECT_EQ(in_place, expected)
                << "in place, size " << size << " direction " << direction;
        }
    }
}

// Key and Vector may lie inside Out: CipherBlocks reads both before it
// writes a block, so a key or a vector that is also the first message and
// the first result gives what separate copies give, on nine blocks (two
// groups of four and a last one, or nine single blocks).
TEST_P(CipherBlockTest, CipherBlocksKeyOrVectorInsideOut) {
    RandomBlocks random(0xA11A5);
    for (int direction : {0, 1}) {
        std::vector<TBlock128> blocks(9);
        for (TBlock128& b : blocks) b = random.NextNonTrivial();
        const TBlock128 vector = random.Next();
        const TBlock128 key = random.NextNonTrivial();
        struct Case {
            const char* name;
            bool key_is_first, vector_is_first;
        };
        for (const Case& c :
             {Case{"key at Out[0]", true, false}, Case{"vector at Out[0]", false, true},
              Case{"both at Out[0]", true, true}}) {
            // Each case uses a fresh copy of the nine blocks, since the call overwrites b.
            std::vector<TBlock128> b = blocks;
            // These copies hold b[0]'s value from before the call, and the expected results are
            // built from them.
            const TBlock128 key_copy = c.key_is_first ? b[0] : key;
            const TBlock128 vector_copy = c.vector_is_first ? b[0] : vector;
            std::vector<TBlock128> expected(b.size());
            for (std::size_t i = 0; i < b.size(); ++i)
                expected[i] = Encrypt(Engine(), b[i], key_copy, vector_copy, direction);
            // Both branches of each conditional are lvalues, so when the flag is set the argument
            // names b[0] itself. The key or vector then aliases the first message and the first
            // output block.
            CipherBlocks(Engine(), b, c.key_is_first ? b[0] : key,
                         c.vector_is_first ? b[0] : vector, b, std::uint8_t(direction));
            EXPECT_EQ(b, expected) << c.name << ", direction " << direction;
        }
    }
}
