// SPDX-License-Identifier: MIT
// The peer: x^k in GF(2)[x]/(x^127 + x^63 + 1) with NTL's GF2E, a fresh
// random 127-bit exponent each iteration.
#include <NTL/GF2E.h>
#include <NTL/GF2X.h>
#include <NTL/ZZ.h>
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

using namespace qel_bench;

namespace {

// Writes the value into 16 bytes, least significant byte first, which is the order ZZFromBytes
// reads, so the ZZ equals the unsigned value; 0x0102, for instance, gives bytes 0x02, 0x01 and
// comes back as 258.
NTL::ZZ ToZZ(u128 value) {
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    return NTL::ZZFromBytes(bytes, 16);
}

// Bit i becomes the coefficient of x^i for i below 127 only, so bit 127 is dropped; the conversion
// to GF2E uses whatever modulus GF2E::init last installed.
NTL::GF2E ToGF2E(u128 value) {
    NTL::GF2X poly;
    for (int i = 0; i < 127; ++i)
        if ((value >> i) & 1) NTL::SetCoeff(poly, i);
    return NTL::conv<NTL::GF2E>(poly);
}

void BM_NtlGF2EPower(benchmark::State& state) {
    NTL::GF2X modulus;
    NTL::SetCoeff(modulus, 127);
    NTL::SetCoeff(modulus, 63);
    NTL::SetCoeff(modulus, 0);
    // Must come before the ToGF2E calls and the power calls below, since both work modulo the
    // modulus installed here.
    NTL::GF2E::init(modulus);
    const std::vector<u128> bases = RandomNumbers(11, kLow127);
    const std::vector<u128> keys = RandomNumbers(12, kLow127);
    std::vector<NTL::GF2E> base(kOperands);
    std::vector<NTL::ZZ> exponent(kOperands);
    // Converting ahead of the timed loop keeps the conversions out of the measured time.
    for (std::size_t i = 0; i < kOperands; ++i) {
        base[i] = ToGF2E(bases[i]);
        exponent[i] = ToZZ(keys[i]);
    }
    NTL::GF2E result;
    std::size_t i = 0;
    for (auto _ : state) {
        NTL::power(result, base[i], exponent[i]);
        benchmark::DoNotOptimize(result);
        // Cycles through the kOperands prepared pairs, wrapping back to 0.
        i = (i + 1) % kOperands;
    }
}

}  // namespace

BENCHMARK(BM_NtlGF2EPower)->Name("power/ntl_gf2e");
