// SPDX-License-Identifier: MIT
#include "random.hpp"

#include <ctime>

namespace qel {
namespace {

// Per thread: each thread draws from its own generator, re-seeded from the
// clock like the others, so no thread waits for another and no result
// depends on how the threads interleave.
thread_local constinit std::uint32_t g_state = 0;
thread_local constinit TimeOfDaySource g_time_source = nullptr;

constexpr std::uint32_t kMillisecondsPerDay = 86'400'000;
static_assert(86'399u * 1000 + 999 < kMillisecondsPerDay);

std::uint32_t ReadClock(clockid_t clock) {
    if (g_time_source != nullptr) return g_time_source();
    timespec ts{};
    clock_gettime(clock, &ts);
    // tv_nsec < 10^9: at most 86'399 * 1000 + 999, no final reduction needed.
    const auto seconds_of_day = std::uint32_t(std::uint64_t(ts.tv_sec) % 86'400);
    return seconds_of_day * 1000 + std::uint32_t(std::uint64_t(ts.tv_nsec) / 1'000'000);
}

}  // namespace

std::uint32_t TimeOfDayMilliseconds() { return ReadClock(CLOCK_REALTIME); }

std::uint32_t TimeOfDayMillisecondsCoarse() {
#ifdef CLOCK_REALTIME_COARSE
    return ReadClock(CLOCK_REALTIME_COARSE);
#else
    return ReadClock(CLOCK_REALTIME);
#endif
}

namespace {

// The clock calls bound and made once when the library is loaded, so that a
// wipe inside a keyed call is never the first to resolve them.
[[maybe_unused]] const std::uint32_t g_clock_bound_at_load =
    TimeOfDayMilliseconds() ^ TimeOfDayMillisecondsCoarse();

}  // namespace

void SetTimeOfDaySourceForTesting(TimeOfDaySource source) { g_time_source = source; }

void RandomSeed(std::uint32_t seed) { g_state = seed; }

void RandomSeedFromClock() { g_state = TimeOfDayMilliseconds(); }

std::uint32_t RandomBelow(std::uint32_t n) {
    g_state = RandomStep(g_state);
    return RandomDraw(g_state, n);
}

std::uint32_t RandomState() { return g_state; }

namespace {

// RandomStep applied n times is state * Multiplier[n] + Increment[n] (mod
// 2^32): the eight states of a wipe computed side by side, not in series.
struct TJumps {
    std::uint32_t Multiplier[9];
    std::uint32_t Increment[9];
};

constexpr TJumps MakeJumps() {
    TJumps jumps{};
    jumps.Multiplier[0] = 1;
    jumps.Increment[0] = 0;
    for (int n = 1; n <= 8; ++n) {
        jumps.Multiplier[n] = RandomStep(jumps.Multiplier[n - 1]) - RandomStep(0);
        jumps.Increment[n] = RandomStep(jumps.Increment[n - 1]);
    }
    return jumps;
}
constexpr TJumps kJumps = MakeJumps();
static_assert(kJumps.Multiplier[1] == 1664525u && kJumps.Increment[1] == 1013904223u);

}  // namespace

void WipeWords(std::span<std::uint16_t, 8> words) {
    const std::uint32_t seed = TimeOfDayMillisecondsCoarse();
    // Volatile stores: the compiler may not drop them even when the words are
    // never read again, so no secret outlives its owner in memory.
    volatile std::uint16_t* out = words.data();
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t state = seed * kJumps.Multiplier[i + 1] + kJumps.Increment[i + 1];
        out[i] = std::uint16_t(RandomDraw(state, 65536));
    }
    g_state = seed * kJumps.Multiplier[8] + kJumps.Increment[8];
}

}  // namespace qel
