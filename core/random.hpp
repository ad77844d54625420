// SPDX-License-Identifier: MIT
// The pseudo-random generator behind the wipes and the benchmark's test
// blocks: a 32-bit state, reproducible from its seed, one per thread.
#pragma once

#include <cstdint>
#include <span>

namespace qel {

// Milliseconds since midnight UTC, 0 ... 86'399'999. The coarse reading is
// cheaper and may lag the precise one by a few milliseconds.
std::uint32_t TimeOfDayMilliseconds();
std::uint32_t TimeOfDayMillisecondsCoarse();

// Replaces both time-of-day readings of the calling thread by a fixed
// source, so that tests can reproduce clock-seeded draws; nullptr restores
// the system clock.
using TimeOfDaySource = std::uint32_t (*)();
void SetTimeOfDaySourceForTesting(TimeOfDaySource source);

// Sets the calling thread's generator state.
void RandomSeed(std::uint32_t seed);

// Re-seeds from TimeOfDayMilliseconds().
void RandomSeedFromClock();

// The next draw, uniform in 0 ... n - 1; n must be at least 1.
std::uint32_t RandomBelow(std::uint32_t n);

// The generator's current state (for tests that count draws).
std::uint32_t RandomState();

// One step of the generator's recurrence, and how a state maps to a draw.
constexpr std::uint32_t RandomStep(std::uint32_t state) { return state * 1664525u + 1013904223u; }
constexpr std::uint32_t RandomDraw(std::uint32_t state, std::uint32_t n) {
    return std::uint32_t((std::uint64_t(state) * n) >> 32);
}

// Re-seeds from the coarse time of day and overwrites the eight words with
// draws below 65536, word 0 first, through stores the optimiser must keep.
void WipeWords(std::span<std::uint16_t, 8> words);

}  // namespace qel
