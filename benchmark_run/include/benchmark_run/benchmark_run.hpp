// SPDX-License-Identifier: MIT
// The benchmark's chained run: its random test blocks, the timed loop and the
// report sentences. Shared by the window, the command line and the benchmark
// suite; not part of the installed library.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <qel/block.hpp>
#include <qel/engine.hpp>

namespace qel {

// The clock the chained run is timed on, and its name for reports, both
// from one spelling.
#define QEL_BENCHMARK_CLOCK_ std::chrono::steady_clock
#define QEL_STRINGIZE_(x) QEL_STRINGIZE2_(x)
#define QEL_STRINGIZE2_(x) #x
using TBenchmarkClock = QEL_BENCHMARK_CLOCK_;
inline constexpr const char* kBenchmarkClockName = QEL_STRINGIZE_(QEL_BENCHMARK_CLOCK_);
#undef QEL_STRINGIZE2_
#undef QEL_STRINGIZE_
#undef QEL_BENCHMARK_CLOCK_
static_assert(TBenchmarkClock::is_steady);

// Re-seeds the generator from the time of day (also when count <= 0), then
// fills count words, word 0 first. Each word: 23 draws below 27 of which the
// last, r, is kept; max(r - 1, 0) discarded draws below 256; the low byte;
// the same again for the high byte.
void FillRandomWords(std::uint16_t* words, std::int32_t count);

// blocks chained encryptions in direction 1: CipherBlock(A, A, B, C, 1) and
// CipherBlock(C, C, B, A, 1) in turn, so each result is the next key and
// message while the vector B stays. A holds the last result (C after an odd
// count, which is then copied to A). A count of 0 or less leaves A as it is.
// On the active engine, read once for the whole run, or on the given one.
void RunChainedEncryptions(TBlock128& A, const TBlock128& B, std::int32_t blocks);
void RunChainedEncryptions(const TEngine& engine, TBlock128& A, const TBlock128& B,
                           std::int32_t blocks);

// What one timed chained run measured, both on TBenchmarkClock.
struct TChainedRunTimes {
    // Between the two readings that enclose nothing but the run: the report
    // sentence's figure, in seconds, in extended precision.
    long double Seconds;
    // Between a reading just before the first of those and one just after
    // the second: the precise figure, in whole nanoseconds.
    std::chrono::nanoseconds Precise;
};

// Draws A and B with FillRandomWords, then times RunChainedEncryptions.
TChainedRunTimes MeasureChainedRun(const TEngine& engine, std::int32_t blocks);
// The same run's Seconds alone.
long double TimeChainedRun(std::int32_t blocks);
long double TimeChainedRun(const TEngine& engine, std::int32_t blocks);

// Fixed-point, 2 decimals, "." as separator, rounded half away from zero on
// the value's 15 significant decimal digits, a minus sign for every negative
// value (also -0.00), padded on the left with spaces to 5 characters.
std::string FormatSeconds(long double seconds);

// "La temps mis est de " + FormatSeconds(seconds) + " secondes".
std::string TimingMessage(long double seconds);

// The precise figure of a run of blocks encryptions on the named engine, in
// French: "1000 chiffrements en 0.52 ms, soit 520 ns par bloc (moteur
// clmul-avx512-ct)." The milliseconds with two decimals and the nanoseconds
// per block whole, each rounded half away from zero, "." as the decimal
// point, no thousands separators; a minus sign on a negative time. Without
// blocks (0 or fewer) there is no time per block to give, and the line says
// "0 chiffrement en 0.00 ms (moteur NAME)." for instance.
std::string PreciseTimingLine(std::int32_t blocks, std::chrono::nanoseconds elapsed,
                              std::string_view engine);

}  // namespace qel
