// SPDX-License-Identifier: MIT
// InverseKey, computed in the same steps for every key, against the literal
// routine it replaced: the edge cases of the split value in both parities,
// the trivial keys, then random keys.
#include <gtest/gtest.h>

#include <vector>

#include "inverse_key.hpp"
#include "test_support.hpp"

using namespace qel;
using namespace qel_test;

namespace {

// The key block of split value v and parity flag f, both flags.
std::vector<TBlock128> KeysOfValue(u128 value) {
    std::vector<TBlock128> keys;
    for (std::uint8_t flag : {0, 1}) {
        TBlock128 key{};
        JoinBlock(flag, B(value), key);
        keys.push_back(key);
    }
    return keys;
}

void ExpectSameAsReference(const TBlock128& key) {
    TBlock128 expected = B(0x5151), inverse = B(0x5151);
    const bool expected_invertible = ReferenceInverseKey(key, expected);
    EXPECT_EQ(InverseKey(key, inverse), expected_invertible) << FormatBlock(key);
    EXPECT_EQ(inverse, expected) << FormatBlock(key);
}

}  // namespace

TEST(InverseKey, MatchesTheLiteralRoutineOnTheEdgeCases) {
    std::vector<u128> values = {0,
                                1,
                                2,
                                3,
                                kM - 1,
                                kM - 2,
                                kM,
                                kOne << 126,
                                (kOne << 126) - 1,
                                (kOne << 126) + 1,
                                kOne << 64,
                                (kOne << 64) - 1,
                                0xFFFF,
                                kM ^ 1,
                                kM ^ (kOne << 126)};
    for (int bit = 0; bit < 127; bit += 9) values.push_back(kOne << bit);
    for (u128 value : values)
        for (const TBlock128& key : KeysOfValue(value)) ExpectSameAsReference(key);
    for (u128 block : {u128(0), kTop, kM, kAll}) ExpectSameAsReference(B(block));
}

TEST(InverseKey, MatchesTheLiteralRoutineOnRandomKeys) {
    RandomBlocks random(0x1A7E);
    for (int i = 0; i < 2000; ++i) ExpectSameAsReference(random.Next());
    // Short split values, which took the literal routine less time.
    for (int i = 0; i < 200; ++i) ExpectSameAsReference(B(random.NextNumber() >> (64 + i % 60)));
}

TEST(InverseKey, MayWriteOverItsKey) {
    RandomBlocks random(0xA11A5);
    for (int i = 0; i < 50; ++i) {
        const TBlock128 key = i == 0 ? B(kM) : random.Next();
        TBlock128 expected = key;
        const bool invertible = ReferenceInverseKey(key, expected);
        TBlock128 in_place = key;
        EXPECT_EQ(InverseKey(in_place, in_place), invertible);
        EXPECT_EQ(in_place, expected);
    }
}
