// SPDX-License-Identifier: MIT
// The constant-time carry-less multiply engine for 64-bit ARM, on 128-bit
// NEON registers. Compiled with the Crypto Extension enabled; nothing in it
// runs unless the operating system reports PMULL. Products and squarings by
// PMULL/PMULL2, reductions by shifts and XORs, selects by bit selects, the
// linear maps by masked rows: every instruction is one whose time does not
// depend on its operands, and no address depends on secret data. The power
// schedule and the block operation are the ones every constant-time engine
// shares.
#include <arm_neon.h>

#include <cstring>

#include "engines/bench_procs.hpp"
#include "engines/common/block_steps.hpp"
#include "engines/common/ct_power.hpp"
#include "engines/engine_descriptor.hpp"

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the jump rows are copied into vector registers as two little-endian 64-bit lanes"
#endif

namespace qel {
namespace {

// v * x^64 and v / x^64 (the lanes moved up or down, zeros shifted in).
inline uint64x2_t UpperHalf(uint64x2_t v) { return vextq_u64(vdupq_n_u64(0), v, 1); }
inline uint64x2_t LowerHalf(uint64x2_t v) { return vextq_u64(v, vdupq_n_u64(0), 1); }

// x * x^S for 1 <= S <= 63, x64 = x * x^64: each lane shifted left, the
// lower lane's top S bits inserted at the bottom of the upper lane.
template <int S>
inline uint64x2_t ShiftLeft128(uint64x2_t x, uint64x2_t x64) {
    return vsriq_n_u64(vshlq_n_u64(x, S), x64, 64 - S);
}

// The carry-less products of the lower lanes (PMULL) and of the upper lanes
// (PMULL2).
inline uint64x2_t ClmulLow(uint64x2_t a, uint64x2_t b) {
    return vreinterpretq_u64_p128(vmull_p64(vgetq_lane_p64(vreinterpretq_p64_u64(a), 0),
                                            vgetq_lane_p64(vreinterpretq_p64_u64(b), 0)));
}
inline uint64x2_t ClmulHigh(uint64x2_t a, uint64x2_t b) {
    return vreinterpretq_u64_p128(
        vmull_high_p64(vreinterpretq_p64_u64(a), vreinterpretq_p64_u64(b)));
}

// The element as one NEON register, lane 0 the coefficients of x^0 ... x^63,
// lane 1 those of x^64 ... x^127.
struct PmullCtRep {
    using Elem = uint64x2_t;
    using Mask = uint64x2_t;

    static Elem Load(TPoly128 v) {
        return vcombine_u64(vcreate_u64(std::uint64_t(v)), vcreate_u64(std::uint64_t(v >> 64)));
    }
    static TPoly128 Unreduced(Elem v) {
        return (TPoly128(vgetq_lane_u64(v, 1)) << 64) | vgetq_lane_u64(v, 0);
    }
    static Elem Add(Elem a, Elem b) { return veorq_u64(a, b); }

    // Schoolbook: four carry-less products, the middle two against b with
    // its lanes swapped.
    static void Product(Elem a, Elem b, Elem& low, Elem& high) {
        const uint64x2_t swapped = vextq_u64(b, b, 1);
        const uint64x2_t mid = veorq_u64(ClmulLow(a, swapped), ClmulHigh(a, swapped));
        low = veorq_u64(ClmulLow(a, b), UpperHalf(mid));
        high = veorq_u64(ClmulHigh(a, b), LowerHalf(mid));
    }
    static void Square(Elem a, Elem& low, Elem& high) {
        low = ClmulLow(a, a);
        high = ClmulHigh(a, a);
    }

    static Mask MaskOfBit(std::uint64_t bit) { return vdupq_n_u64(ct::MaskOf(bit)); }
    static Elem Select(Mask m, Elem a, Elem b) { return vbslq_u64(m, a, b); }

    // Row i of each map enters the sum under a mask made from bit i of a,
    // moved to the sign bit of both lanes. Four rows a round, each from its
    // own shifted copy of the half, so that the shifts form four short chains
    // instead of one long one; four sums a map, so that the XORs overlap.
    template <int N>
    static void MaskedRows(const TPoly128* const (&maps)[N], Elem a, Elem (&out)[N]) {
        uint64x2_t sum[N][4] = {};
        for (int half = 0; half < 2; ++half) {
            const uint64x2_t h = half == 0 ? vdupq_laneq_u64(a, 0) : vdupq_laneq_u64(a, 1);
            uint64x2_t bits[4] = {h, vshlq_n_u64(h, 1), vshlq_n_u64(h, 2), vshlq_n_u64(h, 3)};
            for (int i = 64 * half + 63; i >= 64 * half; i -= 4) {
#pragma GCC unroll 4
                for (int r = 0; r < 4; ++r) {
                    const uint64x2_t mask = vcltzq_s64(vreinterpretq_s64_u64(bits[r]));
                    bits[r] = vshlq_n_u64(bits[r], 4);
#pragma GCC unroll 3
                    for (int n = 0; n < N; ++n) {
                        uint64x2_t row;
                        std::memcpy(&row, &maps[n][i - r], sizeof row);
                        sum[n][r] = veorq_u64(sum[n][r], vandq_u64(row, mask));
                    }
                }
            }
        }
        for (int n = 0; n < N; ++n)
            out[n] = veorq_u64(veorq_u64(sum[n][0], sum[n][1]), veorq_u64(sum[n][2], sum[n][3]));
    }
};

// low + high * x^128 modulo x * f = x^128 + x^s + x, s = t + 1, high of
// degree <= 126 (a product of two 128-bit polynomials): x = high plus the
// part of high * x^s beyond x^127 folded back (high / x^(128 - s)), then
// low + x * x^s + x * x, the 128-bit shifts by lane shifts whose carries
// the bit inserts (SRI) bring over from x * x^64.
template <int MiddleDegree>
struct PmullReduction {
    static uint64x2_t Reduce(uint64x2_t low, uint64x2_t high) {
        constexpr int s = MiddleDegree + 1;
        uint64x2_t x;
        if constexpr (s == 64) {
            x = veorq_u64(high, LowerHalf(high));
        } else {
            x = veorq_u64(high, vshrq_n_u64(LowerHalf(high), 128 - s - 64));
        }
        const uint64x2_t x64 = UpperHalf(x);
        uint64x2_t xs;
        if constexpr (s == 64) {
            xs = x64;
        } else {
            xs = ShiftLeft128<s>(x, x64);
        }
        return veorq_u64(veorq_u64(low, xs), ShiftLeft128<1>(x, x64));
    }
};

template <int MiddleDegree>
using PmullCtField = ct::CtField<PmullCtRep, PmullReduction, MiddleDegree>;

// Two blocks in lockstep for CipherBlocks: twice the independent work in
// each step, for cores with more vector pipes than one block's two chains
// keep busy.
template <int MiddleDegree>
using PmullCtLanes = ct::LockstepField<PmullCtField<MiddleDegree>, 2>;

}  // namespace

using enum TCpuFeature;

extern constexpr TEngineDescriptor kPmullCt = DescribeEngine({
    .Name = "pmull-ct",
    .Needs = CpuFeatures({Pmull}),
    .ConstantTime = true,
    .Procs =
        steps::MakeEngineProcs<steps::OnePower<PmullCtField>, steps::GroupPowers<PmullCtLanes>>(
            field::MakeFieldBench<PmullCtField>()),
});

}  // namespace qel
