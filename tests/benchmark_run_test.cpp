// SPDX-License-Identifier: MIT
// The benchmark's random test blocks, its chained run and its number format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <qel/qel.hpp>

#include "random.hpp"

namespace {

std::uint32_t g_clock_reading = 0;
std::uint32_t FixedClock() { return g_clock_reading; }

class FixedClockTest : public ::testing::Test {
protected:
    void SetUp() override { qel::SetTimeOfDaySourceForTesting(&FixedClock); }
    void TearDown() override { qel::SetTimeOfDaySourceForTesting(nullptr); }
};

// The generator replayed draw by draw from a seed.
struct Replay {
    std::uint32_t state;
    int draws = 0;
    std::uint32_t Below(std::uint32_t n) {
        state = qel::RandomStep(state);
        ++draws;
        return qel::RandomDraw(state, n);
    }
    // 23 draws below 27, the last one kept.
    std::uint32_t Kept() {
        std::uint32_t r = 0;
        for (int i = 0; i < 23; ++i) r = Below(27);
        return r;
    }
};

// The r of a word's first byte when the generator starts at seed.
std::uint32_t FirstKept(std::uint32_t seed) { return Replay{seed}.Kept(); }

std::uint32_t SeedWithFirstKept(std::uint32_t r) {
    for (std::uint32_t seed = 0;; ++seed)
        if (FirstKept(seed) == r) return seed;
}

TEST_F(FixedClockTest, FillRandomWordsMatchesTheDrawSequence) {
    for (std::uint32_t seed : {0u, 1u, 43'200'000u, 86'399'999u}) {
        g_clock_reading = seed;
        qel::RandomSeed(seed ^ 0x5555u);
        std::vector<std::uint16_t> words(8);
        qel::FillRandomWords(words.data(), 8);

        Replay replay{seed};
        for (int i = 0; i < 8; ++i) {
            const int before = replay.draws;
            for (std::uint32_t r = replay.Kept(), k = 1; k < r; ++k) replay.Below(256);
            const std::uint32_t low = replay.Below(256);
            for (std::uint32_t r = replay.Kept(), k = 1; k < r; ++k) replay.Below(256);
            const std::uint32_t high = replay.Below(256);
            EXPECT_EQ(words[std::size_t(i)], low + 256 * high) << "seed " << seed << " word " << i;
            EXPECT_GE(replay.draws - before, 48);
            EXPECT_LE(replay.draws - before, 98);
        }
        EXPECT_EQ(qel::RandomState(), replay.state) << "seed " << seed;
    }
}

TEST_F(FixedClockTest, KeptDrawDecidesHowManyAreDiscarded) {
    struct Case { std::uint32_t kept; int discarded; };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{26, 25}}) {
        const std::uint32_t seed = SeedWithFirstKept(c.kept);
        g_clock_reading = seed;
        std::uint16_t word = 0;
        qel::FillRandomWords(&word, 1);

        // The low byte is draw number 24 + discarded after the seed.
        Replay replay{seed};
        for (int i = 0; i < 23 + c.discarded; ++i) replay.Below(256);
        EXPECT_EQ(word & 0xFF, replay.Below(256)) << "kept " << c.kept;
    }
}

TEST_F(FixedClockTest, NonPositiveCountWritesNothingButReseeds) {
    for (std::int32_t count : {0, -1, -8, INT32_MIN}) {
        g_clock_reading = 777;
        qel::RandomSeed(12345);
        std::uint16_t words[2] = {0xAAAA, 0xBBBB};
        qel::FillRandomWords(words, count);
        EXPECT_EQ(words[0], 0xAAAA);
        EXPECT_EQ(words[1], 0xBBBB);
        EXPECT_EQ(qel::RandomState(), 777u) << "count " << count;
    }
}

TEST_F(FixedClockTest, SameMillisecondGivesSameWords) {
    g_clock_reading = 5'000;
    qel::TBlock128 a{};
    qel::TBlock128 b{};
    qel::FillRandomWords(a.Words, 8);
    qel::FillRandomWords(b.Words, 8);
    EXPECT_EQ(a, b);
    g_clock_reading = 5'001;
    qel::FillRandomWords(b.Words, 8);
    EXPECT_NE(a, b);
}

TEST_F(FixedClockTest, ChainFeedsEachResultBackAsKeyAndMessage) {
    g_clock_reading = 1'234;
    qel::TBlock128 start{};
    qel::TBlock128 vector{};
    for (int i = 0; i < 8; ++i) {
        start.Words[i] = std::uint16_t(0x1111 * (i + 1));
        vector.Words[i] = std::uint16_t(0x0F0F + i);
    }
    for (std::int32_t blocks : {-3, -1, 0, 1, 2, 3, 4}) {
        qel::TBlock128 expected = start;
        for (std::int32_t i = 0; i < blocks; ++i) {
            qel::TBlock128 out;
            qel::CipherBlock(expected, expected, vector, out, 1);
            expected = out;
        }
        qel::TBlock128 chained = start;
        qel::RunChainedEncryptions(chained, vector, blocks);
        EXPECT_EQ(chained, expected) << blocks << " blocks";
    }
}

TEST(TimeChainedRun, ReturnsAFiniteNonNegativeDuration) {
    const long double seconds = qel::TimeChainedRun(10);
    EXPECT_TRUE(std::isfinite(double(seconds)));
    EXPECT_GE(seconds, 0.0L);
}

TEST(FormatSeconds, FixedPointTwoDecimalsWidthFive) {
    struct Case { long double seconds; const char* text; };
    for (const Case c : {
             Case{0.004L, " 0.00"}, Case{0.5L, " 0.50"}, Case{9.996L, "10.00"},
             Case{12.345L, "12.35"}, Case{123.4L, "123.40"}, Case{-0.5L, "-0.50"},
             Case{-0.004L, "-0.00"}, Case{0.0L, " 0.00"}, Case{0.005L, " 0.01"},
             Case{1.005L, " 1.01"}, Case{2.675L, " 2.68"}, Case{-12.345L, "-12.35"},
             Case{99.995L, "100.00"}, Case{100.0L, "100.00"}, Case{86400.0L, "86400.00"},
             Case{-123.4L, "-123.40"}, Case{0.994999L, " 0.99"}}) {
        EXPECT_EQ(qel::FormatSeconds(c.seconds), c.text) << double(c.seconds);
    }
}

TEST(TimingMessage, FramesTheNumber) {
    EXPECT_EQ(qel::TimingMessage(0.5L), "La temps mis est de  0.50 secondes");
    EXPECT_EQ(qel::TimingMessage(123.4L), "La temps mis est de 123.40 secondes");
}

}  // namespace
