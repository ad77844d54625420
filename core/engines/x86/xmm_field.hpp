// SPDX-License-Identifier: MIT
// The windowed power's lane type (windowed_power.hpp) on 128-bit registers,
// each register of four lanes as four of them, the linear maps by masked
// rows instead of GF2P8AFFINEQB: the x86 engines' power in a form that
// valgrind runs, for the memcheck probe (no engine of the table). Included
// only by files compiled with PCLMULQDQ and SSE4.1.
#pragma once

#include "engines/common/gf2_maps.hpp"
#include "engines/x86/clmul_field.hpp"
#include "engines/x86/lane_field.hpp"

namespace qel {
namespace xmm {
namespace {

// The vector operations of lanes::Field on 128-bit registers.
struct XmmOps {
    using Reg = __m128i;
    static Reg Xor(Reg a, Reg b) { return _mm_xor_si128(a, b); }
    static Reg Xor3(Reg a, Reg b, Reg c) { return Xor(Xor(a, b), c); }
    static Reg Shl(Reg a, int n) { return _mm_slli_epi64(a, n); }
    static Reg Shr(Reg a, int n) { return _mm_srli_epi64(a, n); }
    static Reg ByteShl8(Reg a) { return _mm_slli_si128(a, 8); }
    static Reg ByteShr8(Reg a) { return _mm_srli_si128(a, 8); }
    static Reg SwapHalves(Reg a) { return _mm_shuffle_epi32(a, 0x4E); }
    static Reg UpperXor(Reg a, Reg b, Reg c) { return _mm_blend_epi16(a, Xor(b, c), 0xF0); }
    static Reg LowerXor(Reg a, Reg b, Reg c) { return _mm_blend_epi16(a, Xor(b, c), 0x0F); }
    template <int Imm>
    static Reg Clmul(Reg a, Reg b) {
        return _mm_clmulepi64_si128(a, b, Imm);
    }
};

template <int MiddleDegree>
using XmmField = lanes::Field<XmmOps, MiddleDegree>;

// A map by masked rows: row i enters when bit i of v is set, every row read.
__m128i ApplyByRows(const maps::TMapRows& map, TPoly128 v) {
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < 128; ++i) {
        const __m128i mask =
            _mm_set1_epi64x(static_cast<long long>(ct::MaskOf(std::uint64_t(v >> i))));
        sum = _mm_xor_si128(sum, _mm_and_si128(Load128(map.Row[i]), mask));
    }
    return sum;
}

// The lane type of windowed_power.hpp, each 512-bit register of four lanes as
// four 128-bit registers.
template <int MiddleDegree>
struct XmmLanes {
    struct Reg {
        __m128i Lane[4];
    };
    using F = XmmField<63>;
    struct Digits {
        std::uint64_t Byte[16];
    };

    static const maps::TFieldRows& Rows() {
        static constexpr maps::TFieldRows kRows = maps::FieldRows<MiddleDegree>();
        return kRows;
    }

    template <class Op>
    static Reg EachLane(Op op) {
        Reg r;
        for (int m = 0; m < 4; ++m) r.Lane[m] = op(m);
        return r;
    }
    static Reg Mul(const Reg& a, const Reg& b) {
        return EachLane([&](int m) { return F::Mul(a.Lane[m], b.Lane[m]); });
    }
    static Reg Sqr(const Reg& a) {
        return EachLane([&](int m) { return F::Sqr(a.Lane[m]); });
    }
    static Reg One() {
        return EachLane([](int) { return _mm_set_epi64x(0, 1); });
    }

    static Reg Starts(TPoly128 g) {
        const maps::TFieldRows& rows = Rows();
        const __m128i s0 = ApplyByRows(rows.Into, g);
        const __m128i s1 = ApplyByRows(rows.IntoPow2To8, g);
        return {{s0, s1, ApplyByRows(rows.Pow2To16, Store128(s0)),
                 ApplyByRows(rows.Pow2To16, Store128(s1))}};
    }

    static Digits DigitsOf(TPoly128 k) {
        Digits d;
        for (int n = 0; n < 16; ++n) d.Byte[n] = std::uint8_t(k >> (8 * n));
        return d;
    }

    static Reg Pick(const Digits& d, int part, int j, const Reg& c0, const Reg& c1, const Reg& c2,
                    const Reg& c3) {
        return EachLane([&](int m) {
            const std::uint64_t w = d.Byte[4 * part + m];
            const __m128i b0 = _mm_set1_epi64x(static_cast<long long>(ct::MaskOf(w >> (2 * j))));
            const __m128i b1 =
                _mm_set1_epi64x(static_cast<long long>(ct::MaskOf(w >> (2 * j + 1))));
            return _mm_blendv_epi8(_mm_blendv_epi8(c0.Lane[m], c1.Lane[m], b0),
                                   _mm_blendv_epi8(c2.Lane[m], c3.Lane[m], b0), b1);
        });
    }

    static Reg Pairs01(const Reg& a, const Reg& b) {
        return {{a.Lane[0], a.Lane[1], b.Lane[0], b.Lane[1]}};
    }
    static Reg Pairs23(const Reg& a, const Reg& b) {
        return {{a.Lane[2], a.Lane[3], b.Lane[2], b.Lane[3]}};
    }
    static Reg SwapPairs(const Reg& a) { return {{a.Lane[1], a.Lane[0], a.Lane[3], a.Lane[2]}}; }

    static TPoly128 Finish(const Reg& ab, const Reg& cd) {
        const maps::TFieldRows& rows = Rows();
        const Reg c =
            EachLane([&](int m) { return ApplyByRows(rows.Pow2To64, Store128(cd.Lane[m])); });
        const Reg x = Mul(ab, c);
        const Reg ef = Mul(x, SwapPairs(x));
        const __m128i lift = ApplyByRows(rows.OutOnesPow2To32, Store128(ef.Lane[2]));
        return Store128(
            XmmField<MiddleDegree>::Mul(ApplyByRows(rows.Out, Store128(ef.Lane[0])), lift));
    }
};

}  // namespace
}  // namespace xmm
}  // namespace qel
