// SPDX-License-Identifier: MIT
// The benchmark's random test blocks, its chained run and its number format.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <benchmark_run/benchmark_run.hpp>
#include <qel/qel.hpp>

#include "random.hpp"

namespace {

// The reading the fake clock returns. Each test sets it before drawing.
std::uint32_t g_clock_reading = 0;
std::uint32_t FixedClock() { return g_clock_reading; }

class FixedClockTest : public ::testing::Test {
protected:
    // The fake clock is installed for each test and removed afterwards, so later tests read the
    // real clock.
    void SetUp() override { qel::SetTimeOfDaySourceForTesting(&FixedClock); }
    void TearDown() override { qel::SetTimeOfDaySourceForTesting(nullptr); }
};

// The generator replayed draw by draw from a seed.
struct Replay {
    // Replays qel's generator: each draw steps the state with RandomStep, then maps it below n
    // with RandomDraw, and every draw is counted.
    std::uint32_t state;
    int draws = 0;
    std::uint32_t Below(std::uint32_t n) {
        state = qel::RandomStep(state);
        ++draws;
        return qel::RandomDraw(state, n);
    }
    // 23 draws below 27, the last one kept.
    std::uint32_t Kept() {
        // Only the 23rd draw is returned. The first 22 still advance the state.
        std::uint32_t r = 0;
        for (int i = 0; i < 23; ++i) r = Below(27);
        return r;
    }
};

// The r of a word's first byte when the generator starts at seed.
std::uint32_t FirstKept(std::uint32_t seed) { return Replay{seed}.Kept(); }

// There is no upper bound: the search returns the first seed whose first kept draw is r, and ends
// only when one is found.
std::uint32_t SeedWithFirstKept(std::uint32_t r) {
    for (std::uint32_t seed = 0;; ++seed)
        if (FirstKept(seed) == r) return seed;
}

// The earlier RandomSeed call is overwritten, because FillRandomWords reseeds from the clock. The
// match with Replay{seed} shows this.
TEST_F(FixedClockTest, FillRandomWordsMatchesTheDrawSequence) {
    for (std::uint32_t seed : {0u, 1u, 43'200'000u, 86'399'999u}) {
        g_clock_reading = seed;
        qel::RandomSeed(seed ^ 0x5555u);
        std::vector<std::uint16_t> words(8);
        qel::FillRandomWords(words.data(), 8);

        Replay replay{seed};
        for (int i = 0; i < 8; ++i) {
            const int before = replay.draws;
            // Each byte costs a kept draw r, then r - 1 discarded draws below 256 (none when r is
            // 0 or 1), then the byte's own draw.
            for (std::uint32_t r = replay.Kept(), k = 1; k < r; ++k) replay.Below(256);
            const std::uint32_t low = replay.Below(256);
            for (std::uint32_t r = replay.Kept(), k = 1; k < r; ++k) replay.Below(256);
            const std::uint32_t high = replay.Below(256);
            EXPECT_EQ(words[std::size_t(i)], low + 256 * high) << "seed " << seed << " word " << i;
            // A word costs 2 * 24 = 48 draws when both kept values are at most 1, and 2 * (23 + 25
            // + 1) = 98 when both are 26.
            EXPECT_GE(replay.draws - before, 48);
            EXPECT_LE(replay.draws - before, 98);
        }
        // After eight words, the generator's state must be where the replay left it.
        EXPECT_EQ(qel::RandomState(), replay.state) << "seed " << seed;
    }
}

// kept 0 and 1 both discard none, 2 discards one, and 26 discards 25.
TEST_F(FixedClockTest, KeptDrawDecidesHowManyAreDiscarded) {
    struct Case {
        std::uint32_t kept;
        int discarded;
    };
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

// Counts of zero or less leave the buffer alone, yet the state still becomes the clock reading.
// Reseeding therefore happens regardless of the count.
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

// Each fill reseeds from the clock, so two fills in one millisecond repeat the same block, and the
// next millisecond differs.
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

// The expected chain applies CipherBlock with the previous result as both key and message and the
// same vector each time. Zero or negative counts leave the start block as it was.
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

// Ten blocks are enough to check that the result is finite and not negative.
TEST(TimeChainedRun, ReturnsAFiniteNonNegativeDuration) {
    const long double seconds = qel::TimeChainedRun(10);
    EXPECT_TRUE(std::isfinite(double(seconds)));
    EXPECT_GE(seconds, 0.0L);
}

// The precise pair of readings encloses the sentence's pair on the same
// steady clock, so it can never measure less.
TEST(MeasureChainedRun, PreciseFigureEnclosesTheSentencesFigure) {
    // The 0.5 ns slack covers the whole-nanosecond count. Twenty repetitions give a reversed pair
    // of readings more chances to show.
    for (int run = 0; run < 20; ++run) {
        const qel::TChainedRunTimes times = qel::MeasureChainedRun(qel::ActiveEngine(), 10);
        EXPECT_GE(times.Seconds, 0.0L);
        EXPECT_LE(times.Seconds * 1e9L, (long double)(times.Precise.count()) + 0.5L)
            << double(times.Seconds) << " s against " << times.Precise.count() << " ns";
    }
}

TEST(FormatSeconds, FixedPointTwoDecimalsWidthFive) {
    struct Case {
        long double seconds;
        const char* text;
    };
    // Halves round away from zero in decimal: 0.005 gives 0.01 and 2.675 gives 2.68. Negatives
    // keep their sign, even as -0.00. Five is only a minimum width, so 86400.00 is not cut.
    for (const Case c :
         {Case{0.004L, " 0.00"}, Case{0.5L, " 0.50"}, Case{9.996L, "10.00"}, Case{12.345L, "12.35"},
          Case{123.4L, "123.40"}, Case{-0.5L, "-0.50"}, Case{-0.004L, "-0.00"}, Case{0.0L, " 0.00"},
          Case{0.005L, " 0.01"}, Case{1.005L, " 1.01"}, Case{2.675L, " 2.68"},
          Case{-12.345L, "-12.35"}, Case{99.995L, "100.00"}, Case{100.0L, "100.00"},
          Case{86400.0L, "86400.00"}, Case{-123.4L, "-123.40"}, Case{0.994999L, " 0.99"}}) {
        EXPECT_EQ(qel::FormatSeconds(c.seconds), c.text) << double(c.seconds);
    }
}

TEST(TimingMessage, FramesTheNumber) {
    // The padding to five characters puts two spaces before 0.50.
    EXPECT_EQ(qel::TimingMessage(0.5L), "La temps mis est de  0.50 secondes");
    EXPECT_EQ(qel::TimingMessage(123.4L), "La temps mis est de 123.40 secondes");
}

TEST(PreciseTimingLine, MillisecondsTwoDecimalsAndWholeNanosecondsPerBlock) {
    struct Case {
        std::int32_t blocks;
        std::int64_t ns;
        const char* engine;
        const char* line;
    };
    // With kMax nanoseconds: 9223372036854775807 / 1000 = 9223372036854775.807 ns per block, which
    // rounds to ...776, and / 1e6 = 9223372036854.775807 ms, which rounds to ...78.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {1000, 520'000, "clmul-avx512-ct",
         "1000 chiffrements en 0.52 ms, soit 520 ns par bloc (moteur clmul-avx512-ct)."},
        {1000, 0, "portable",
         "1000 chiffrements en 0.00 ms, soit 0 ns par bloc (moteur portable)."},
        // Halves round away from zero, on both figures.
        {1000, 4'999, "clmul", "1000 chiffrements en 0.00 ms, soit 5 ns par bloc (moteur clmul)."},
        {1000, 5'000, "clmul", "1000 chiffrements en 0.01 ms, soit 5 ns par bloc (moteur clmul)."},
        {1000, 1'499, "clmul", "1000 chiffrements en 0.00 ms, soit 1 ns par bloc (moteur clmul)."},
        {1000, 1'500, "clmul", "1000 chiffrements en 0.00 ms, soit 2 ns par bloc (moteur clmul)."},
        {1000, 994'999, "clmul",
         "1000 chiffrements en 0.99 ms, soit 995 ns par bloc (moteur clmul)."},
        {1000, 995'000, "clmul",
         "1000 chiffrements en 1.00 ms, soit 995 ns par bloc (moteur clmul)."},
        {1000, 1'050'000, "clmul",
         "1000 chiffrements en 1.05 ms, soit 1050 ns par bloc (moteur clmul)."},
        {1000, 12'345'678, "reference",
         "1000 chiffrements en 12.35 ms, soit 12346 ns par bloc (moteur reference)."},
        // No thousands separators, however large: an hour, and the largest count.
        {1000, 3'600'000'000'000, "reference",
         "1000 chiffrements en 3600000.00 ms, soit 3600000000 ns par bloc (moteur reference)."},
        {1000, kMax, "reference",
         "1000 chiffrements en 9223372036854.78 ms, soit 9223372036854776 ns par bloc (moteur "
         "reference)."},
        {3, 10, "portable", "3 chiffrements en 0.00 ms, soit 3 ns par bloc (moteur portable)."},
        {1, 7'777, "portable",
         "1 chiffrement en 0.01 ms, soit 7777 ns par bloc (moteur portable)."},
        {0, 0, "portable", "0 chiffrement en 0.00 ms (moteur portable)."},
        // A clock that ran backwards keeps its sign.
        {1000, -520'000, "clmul",
         "1000 chiffrements en -0.52 ms, soit -520 ns par bloc (moteur clmul)."},
        {1000, -kMax, "clmul",
         "1000 chiffrements en -9223372036854.78 ms, soit -9223372036854776 ns par bloc (moteur "
         "clmul)."},
    };
    // One block reads "chiffrement" in the singular, and zero blocks drop the per-block figure.
    for (const Case& c : cases)
        EXPECT_EQ(qel::PreciseTimingLine(c.blocks, std::chrono::nanoseconds(c.ns), c.engine),
                  c.line)
            << c.blocks << " blocks, " << c.ns << " ns";
    // The minimum count is one below -kMax, and the difference disappears in the rounding, so the
    // line matches the -kMax case.
    EXPECT_EQ(qel::PreciseTimingLine(1000, std::chrono::nanoseconds::min(), "clmul"),
              "1000 chiffrements en -9223372036854.78 ms, soit -9223372036854776 ns par bloc "
              "(moteur clmul).");
}

}  // namespace
