// SPDX-License-Identifier: MIT
// The portable constant-time engine: 64-bit integer code on any CPU and byte
// order, no table indexed by secret data. Carry-less products come from
// integer multiplications of operands whose bits are spread four apart
// (the sums at each bit position then stay below 16 and never carry into the
// next position of their class), so the engine relies on a multiplier whose
// time does not depend on its operands, as on x86-64, AArch64 and s390x.
#include "engines/bench_procs.hpp"
#include "engines/common/block_steps.hpp"
#include "engines/common/ct_power.hpp"
#include "engines/engine_descriptor.hpp"

namespace qel {
namespace {

constexpr std::uint64_t kClass0 = 0x1111'1111'1111'1111ull;

// The low 64 bits of the 64 x 64 carry-less product. In each integer product
// of a class of x by a class of y a position counts at most 16 terms, 16
// only from bit 60 up, whose carry leaves the 64 bits.
inline std::uint64_t ClmulLow(std::uint64_t x, std::uint64_t y) {
    const std::uint64_t x0 = x & kClass0, x1 = x & (kClass0 << 1);
    const std::uint64_t x2 = x & (kClass0 << 2), x3 = x & (kClass0 << 3);
    const std::uint64_t y0 = y & kClass0, y1 = y & (kClass0 << 1);
    const std::uint64_t y2 = y & (kClass0 << 2), y3 = y & (kClass0 << 3);
    const std::uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
    const std::uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
    const std::uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
    const std::uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
    return (z0 & kClass0) | (z1 & (kClass0 << 1)) | (z2 & (kClass0 << 2)) | (z3 & (kClass0 << 3));
}

inline std::uint64_t Reverse64(std::uint64_t x) {
    x = __builtin_bswap64(x);
    x = ((x >> 4) & 0x0F0F'0F0F'0F0F'0F0Full) | ((x & 0x0F0F'0F0F'0F0F'0F0Full) << 4);
    x = ((x >> 2) & 0x3333'3333'3333'3333ull) | ((x & 0x3333'3333'3333'3333ull) << 2);
    return ((x >> 1) & 0x5555'5555'5555'5555ull) | ((x & 0x5555'5555'5555'5555ull) << 1);
}

// The 64 x 64 -> 127-bit carry-less product: the low half directly, the
// high half as the low half of the bit-reversed operands' product, reversed
// (rx * ry holds bits 126 ... 63 of x * y).
inline TUInt128 Clmul(std::uint64_t x, std::uint64_t y, std::uint64_t rx, std::uint64_t ry) {
    const std::uint64_t high = Reverse64(ClmulLow(rx, ry)) >> 1;
    return (TUInt128(high) << 64) | ClmulLow(x, y);
}

// The bits of w at the even positions: w(x)^2.
inline std::uint64_t Spread32(std::uint64_t w) {
    w = (w | (w << 16)) & 0x0000'FFFF'0000'FFFFull;
    w = (w | (w << 8)) & 0x00FF'00FF'00FF'00FFull;
    w = (w | (w << 4)) & 0x0F0F'0F0F'0F0F'0F0Full;
    w = (w | (w << 2)) & 0x3333'3333'3333'3333ull;
    return (w | (w << 1)) & 0x5555'5555'5555'5555ull;
}

inline TUInt128 Spread64(std::uint64_t w) {
    return (TUInt128(Spread32(w >> 32)) << 64) | Spread32(w & 0xFFFF'FFFFull);
}

// 64-bit integer pieces: Karatsuba over 64-bit halves; bit reversal is
// linear, so the reversed middle operands are the XOR of the reversed halves.
struct PortableCtRep {
    using Elem = TUInt128;
    using Mask = std::uint64_t;

    static Elem Load(TPoly128 v) { return v; }
    static TPoly128 Unreduced(Elem v) { return v; }
    static Elem Add(Elem a, Elem b) { return a ^ b; }
    static Mask MaskOfBit(std::uint64_t bit) { return ct::MaskOf(bit); }
    static Elem Select(Mask m, Elem a, Elem b) { return ct::Select(m, a, b); }

    static void Product(Elem a, Elem b, Elem& low, Elem& high) {
        const std::uint64_t a0 = std::uint64_t(a), a1 = std::uint64_t(a >> 64);
        const std::uint64_t b0 = std::uint64_t(b), b1 = std::uint64_t(b >> 64);
        const std::uint64_t ra0 = Reverse64(a0), ra1 = Reverse64(a1);
        const std::uint64_t rb0 = Reverse64(b0), rb1 = Reverse64(b1);
        const TUInt128 z0 = Clmul(a0, b0, ra0, rb0);
        const TUInt128 z2 = Clmul(a1, b1, ra1, rb1);
        const TUInt128 z1 = Clmul(a0 ^ a1, b0 ^ b1, ra0 ^ ra1, rb0 ^ rb1) ^ z0 ^ z2;
        low = z0 ^ (z1 << 64);
        high = z2 ^ (z1 >> 64);
    }
    static void Square(Elem a, Elem& low, Elem& high) {
        low = Spread64(std::uint64_t(a));
        high = Spread64(std::uint64_t(a >> 64));
    }

    template <int N>
    static void MaskedRows(const TPoly128* const (&maps)[N], Elem a, Elem (&out)[N]) {
        ct::MaskedRowsBySelect<PortableCtRep>(maps, a, out);
    }
};

template <int MiddleDegree>
using PortableCtField = ct::CtField<PortableCtRep, field::ShiftReduction, MiddleDegree>;

template <int MiddleDegree>
using PortableCtLanes = ct::LockstepField<PortableCtField<MiddleDegree>, 2>;

}  // namespace

extern constexpr TEngineDescriptor kPortableCt = DescribeEngine({
    .Name = "portable-ct",
    .Needs = {},
    .ConstantTime = true,
    .Procs = steps::MakeEngineProcs<steps::OnePower<PortableCtField>,
                                    steps::GroupPowers<PortableCtLanes>>(
        field::MakeFieldBench<PortableCtField>()),
});

}  // namespace qel
