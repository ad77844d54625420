// SPDX-License-Identifier: MIT
#include "benchmark_run/benchmark_run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <qel/cipher.hpp>

#include "random.hpp"

namespace qel {
namespace {

// Keeps only the last of the 23 draws, r, then discards r - 1 draws below 256 (none when r is 0 or
// 1); r = 5 discards 4.
void SkipDraws() {
    std::uint32_t r = 0;
    for (int i = 0; i < 23; ++i) r = RandomBelow(27);
    for (std::uint32_t i = 1; i < r; ++i) RandomBelow(256);
}

// magnitude / divisor rounded half away from zero; divisor > 0.
std::uint64_t RoundedQuotient(std::uint64_t magnitude, std::uint64_t divisor) {
    // Testing remainder >= divisor - remainder rounds a half up without computing 2 * remainder,
    // which could overflow: 15 / 10 has remainder 5 and gives 2, while 14 / 10 gives 1.
    const std::uint64_t remainder = magnitude % divisor;
    return magnitude / divisor + (remainder >= divisor - remainder ? 1 : 0);
}

}  // namespace

// The generator is reseeded once per call, and each byte is preceded by its own SkipDraws.
void FillRandomWords(std::uint16_t* words, std::int32_t count) {
    RandomSeedFromClock();
    for (std::int32_t i = 0; i < count; ++i) {
        SkipDraws();
        const std::uint32_t low = RandomBelow(256);
        SkipDraws();
        const std::uint32_t high = RandomBelow(256);
        words[i] = std::uint16_t(low + 256 * high);
    }
}

void RunChainedEncryptions(const TEngine& engine, TBlock128& A, const TBlock128& B,
                           std::int32_t blocks) {
    TBlock128 C;
    // Each pair swaps the roles of A and C, so no copy is needed inside the loop; with 3 blocks
    // the loop runs once and the odd tail runs once.
    for (std::int32_t i = 0; i + 1 < blocks; i += 2) {
        CipherBlock(engine, A, A, B, C, 1);
        CipherBlock(engine, C, C, B, A, 1);
    }
    // The blocks > 0 test is needed because a negative odd count such as -1 has -1 % 2 == -1,
    // which would otherwise encrypt once.
    if (blocks > 0 && blocks % 2 != 0) {
        CipherBlock(engine, A, A, B, C, 1);
        A = C;
    }
}

void RunChainedEncryptions(TBlock128& A, const TBlock128& B, std::int32_t blocks) {
    RunChainedEncryptions(ActiveEngine(), A, B, blocks);
}

TChainedRunTimes MeasureChainedRun(const TEngine& engine, std::int32_t blocks) {
    TBlock128 A;
    TBlock128 B;
    // Filling A and B before the first clock reading keeps the random draws out of both figures.
    FillRandomWords(A.Words, 8);
    FillRandomWords(B.Words, 8);
    // The precise pair encloses the sentence's pair, so that nothing but the
    // run lies between t0 and t1.
    const auto before = TBenchmarkClock::now();
    const auto t0 = TBenchmarkClock::now();
    RunChainedEncryptions(engine, A, B, blocks);
    const auto t1 = TBenchmarkClock::now();
    const auto after = TBenchmarkClock::now();
    // duration_cast to nanoseconds truncates toward zero.
    return {std::chrono::duration<long double>(t1 - t0).count(),
            std::chrono::duration_cast<std::chrono::nanoseconds>(after - before)};
}

long double TimeChainedRun(std::int32_t blocks) { return TimeChainedRun(ActiveEngine(), blocks); }

long double TimeChainedRun(const TEngine& engine, std::int32_t blocks) {
    return MeasureChainedRun(engine, blocks).Seconds;
}

std::string FormatSeconds(long double seconds) {
    const bool negative = seconds < 0;
    const long double magnitude = negative ? -seconds : seconds;

    // 15 significant digits d0.d1...d14 and the decimal exponent: the value
    // is read as the decimal it was meant to be, so that 12.345 is a tie.
    char scientific[64];
    // "%.14Le" gives one digit before the point and 14 after, so 12.345 becomes
    // "1.23450000000000e+01".
    std::snprintf(scientific, sizeof scientific, "%.14Le", magnitude);
    if (std::strchr(scientific, 'e') == nullptr) return scientific;  // inf or nan
    std::string digits;
    for (const char* p = scientific; *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    const int exponent = std::atoi(std::strchr(scientific, 'e') + 1);

    // The digits from 10^top down to 10^-2, then rounding on the 10^-3 digit.
    auto digit_at = [&](int position) {
        // The digit for 10^position is digits[exponent - position], and it is '0' outside the 15
        // digits; with exponent 1, position -2 reads index 3.
        const int index = exponent - position;
        return index >= 0 && index < int(digits.size()) ? digits[std::size_t(index)] : '0';
    };
    // top is at least 0, so a value below 1 still gets its units digit; 12.345 yields "1234", and
    // its 10^-3 digit '5' rounds this to "1235", giving "12.35".
    const int top = exponent > 0 ? exponent : 0;
    std::string hundredths;
    for (int position = top; position >= -2; --position) hundredths += digit_at(position);
    if (digit_at(-3) >= '5') {
        std::size_t i = hundredths.size();
        while (i > 0 && hundredths[i - 1] == '9') hundredths[--i] = '0';
        if (i == 0)
            hundredths = "1" + hundredths;
        else
            ++hundredths[i - 1];
    }

    std::string text = negative ? "-" : "";
    text += std::string_view(hundredths).substr(0, hundredths.size() - 2);
    text += '.';
    text += std::string_view(hundredths).substr(hundredths.size() - 2);
    // Pads to 5 characters, so "1.23" becomes " 1.23".
    if (text.size() < 5) text = std::string(5 - text.size(), ' ') + text;
    return text;
}

std::string TimingMessage(long double seconds) {
    return "La temps mis est de " + FormatSeconds(seconds) + " secondes";
}

std::string PreciseTimingLine(std::int32_t blocks, std::chrono::nanoseconds elapsed,
                              std::string_view engine) {
    const std::int64_t ns = elapsed.count();
    const std::string sign = ns < 0 ? "-" : "";
    // Negating through unsigned arithmetic also handles the most negative count without signed
    // overflow.
    const std::uint64_t magnitude = ns < 0 ? 0 - std::uint64_t(ns) : std::uint64_t(ns);
    // One hundredth of a millisecond is 10,000 ns; 523,456 ns gives 52, so the line reads 0.52 ms.
    const std::uint64_t hundredths_of_ms = RoundedQuotient(magnitude, 10'000);
    // Cents below 10 get a leading zero, so 5 prints as ".05".
    const std::uint64_t cents = hundredths_of_ms % 100;
    std::string line = std::to_string(blocks) + (blocks > 1 ? " chiffrements" : " chiffrement") +
                       " en " + sign + std::to_string(hundredths_of_ms / 100) +
                       (cents < 10 ? ".0" : ".") + std::to_string(cents) + " ms";
    // Only a positive block count gives a per-block figure, which also keeps the divisor above
    // zero.
    if (blocks > 0)
        line += ", soit " + sign +
                std::to_string(RoundedQuotient(magnitude, std::uint64_t(blocks))) + " ns par bloc";
    return line + " (moteur " + std::string(engine) + ").";
}

}  // namespace qel
