// SPDX-License-Identifier: MIT
// The portable engine: 64-bit integer code only, with tables indexed by the
// element's bits and the exponent's digits.
#include <array>

#include "engines/bench_procs.hpp"
#include "engines/common/block_steps.hpp"
#include "engines/common/vt_power.hpp"
#include "engines/engine_descriptor.hpp"

namespace qel {
namespace {

// 64 x 64 -> 128 carry-less product, 4-bit windows over b. The table holds
// the multiples of a's low 61 bits; a's top three bits are added separately.
inline TPoly128 Mul1x1(std::uint64_t a, std::uint64_t b) {
    // a1 keeps a's low 61 bits, so each table entry, a carry-less multiple of a1 by an i below 16,
    // still fits in 64 bits; bits 61 to 63 of a are added after the windows.
    const std::uint64_t a1 = a & 0x1FFF'FFFF'FFFF'FFFFull;
    std::uint64_t t[16];
    t[0] = 0;
    t[1] = a1;
    // Even entries double an earlier one and odd entries add a1, so t[i] is i times a1 carry-less:
    // t[6] = t[3] << 1 = ((a1 << 1) ^ a1) << 1.
    for (int i = 2; i < 16; i += 2) {
        t[i] = t[i / 2] << 1;
        t[i + 1] = t[i] ^ a1;
    }
    // Window 0 is taken before the loop, because the loop's v >> (64 - i) would shift by 64 at i =
    // 0.
    std::uint64_t lo = t[b & 15];
    std::uint64_t hi = 0;
    for (int i = 4; i < 64; i += 4) {
        const std::uint64_t v = t[(b >> i) & 15];
        // The window at bit i adds t[window] times x^i; the bits pushed past bit 63 go into hi.
        lo ^= v << i;
        hi ^= v >> (64 - i);
    }
    // Each of a's top three bits adds b times x^j under an all-ones or all-zero mask, so there is
    // no branch: bit 63 set adds b << 63 to lo and b >> 1 to hi.
    for (int j = 61; j < 64; ++j) {
        const std::uint64_t mask = 0 - ((a >> j) & 1);
        lo ^= (b << j) & mask;
        hi ^= (b >> (64 - j)) & mask;
    }
    return (TPoly128(hi) << 64) | lo;
}

constexpr std::array<std::uint16_t, 256> MakeSpread() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        unsigned v = 0;
        // Bit b of n moves to bit 2b, so 5 (101) becomes 17 (10001); over GF(2) a square has no
        // cross terms, so spreading the bits squares.
        for (int b = 0; b < 8; ++b) v |= ((n >> b) & 1u) << (2 * b);
        table[n] = std::uint16_t(v);
    }
    return table;
}
constexpr std::array<std::uint16_t, 256> kSpread = MakeSpread();

// The bits of w at the even positions of a 128-bit result: w(x)^2.
inline TPoly128 Spread64(std::uint64_t w) {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    // Bytes 0 to 3 of w fill lo and bytes 4 to 7 fill hi, each byte giving 16 result bits.
    for (int i = 0; i < 4; ++i) {
        lo |= std::uint64_t(kSpread[(w >> (8 * i)) & 255]) << (16 * i);
        hi |= std::uint64_t(kSpread[(w >> (8 * i + 32)) & 255]) << (16 * i);
    }
    return (TPoly128(hi) << 64) | lo;
}

// 64-bit integer pieces: products by 4-bit windows, squares by byte spreading,
// table steps by bytes.
struct PortableRep {
    using Elem = TPoly128;
    static Elem Load(TPoly128 v) { return v; }
    static TPoly128 Unreduced(Elem v) { return v; }
    static Elem Add(Elem a, Elem b) { return a ^ b; }
    static void Product(Elem a, Elem b, Elem& low, Elem& high) {
        const std::uint64_t a0 = std::uint64_t(a), a1 = std::uint64_t(a >> 64);
        const std::uint64_t b0 = std::uint64_t(b), b1 = std::uint64_t(b >> 64);
        const TPoly128 z0 = Mul1x1(a0, b0);
        const TPoly128 z2 = Mul1x1(a1, b1);
        // Karatsuba: XORing z0 and z2 out of the halves' sums' product leaves a0*b1 ^ a1*b0, so
        // three 64-bit products do the work of four.
        const TPoly128 z1 = Mul1x1(a0 ^ a1, b0 ^ b1) ^ z0 ^ z2;
        // The middle term sits at x^64: its low half goes into the top of low, its high half into
        // the bottom of high.
        low = z0 ^ (z1 << 64);
        high = z2 ^ (z1 >> 64);
    }
    static void Square(Elem a, Elem& low, Elem& high) {
        low = Spread64(std::uint64_t(a));
        high = Spread64(std::uint64_t(a >> 64));
    }
    static Elem ApplyTable(const TMultiSquareTable& table, Elem a) {
        const auto* row = reinterpret_cast<const char*>(&table.Entry[0][0]);
        const std::uint64_t half[2] = {std::uint64_t(a), std::uint64_t(a >> 64)};
        TPoly128 acc[2] = {0, 0};
        // Position p reads one entry of row p, p / 8 choosing a's half and p % 8 the part that
        // vt::EntryOffset turns into an offset, so the address depends on a.
        for (int p = 0; p < 16; ++p) {
            const char* entry =
                row + sizeof(table.Entry[0]) * p + vt::EntryOffset(half[p / 8], p % 8);
            // Alternating two accumulators gives two independent XOR chains; XOR being
            // associative, acc[0] ^ acc[1] is the same sum.
            acc[p & 1] ^= *reinterpret_cast<const TPoly128*>(entry);
        }
        return acc[0] ^ acc[1];
    }
};

template <int MiddleDegree>
struct PortableField : vt::TableField<PortableRep, field::ShiftReduction, MiddleDegree> {
    static TPoly128 PowerTimesOnes(TPoly128 g, TPoly128 exponent) {
        return vt::PowerTimesOnesByHalf<PortableField>(g, exponent);
    }
    static TPoly128 PowerOf(TPoly128 g, TPoly128 exponent) {
        return vt::PowerLeftToRight<PortableField>(g, exponent);
    }
    static TPoly128 PowerSquarings(TPoly128 a) {
        return vt::LeftToRightPowerSquarings<PortableField>(a);
    }
};

template <int MiddleDegree>
using PortableWindowLanes = vt::WindowLanes<PortableField<MiddleDegree>, 2>;

}  // namespace

// Needs no CPU feature, so EngineSupported accepts it on every CPU; ApplyTable's data-dependent
// addresses make it variable-time.
extern constexpr TEngineDescriptor kPortable = DescribeEngine({
    .Name = "portable",
    .Needs = {},
    .ConstantTime = false,
    .Procs = steps::MakeEngineProcs<steps::OnePower<PortableField>,
                                    steps::GroupPowers<PortableWindowLanes>>(
        field::MakeTableFieldBench<PortableField>()),
});

}  // namespace qel
