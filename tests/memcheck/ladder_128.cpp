// SPDX-License-Identifier: MIT
// clmul-avx512-ct's power built for 128-bit vectors, for the memcheck probe:
// the engine's ladders (dlm_ladder.hpp) and block operation (dlm_ct.hpp),
// each 512-bit register of four lanes as four 128-bit registers, the starts
// by masked rows instead of GF2P8AFFINEQB (which valgrind does not run).
// Compiled with PCLMULQDQ and SSE4.1; used only where the CPU has both.
#include "ladder_128.hpp"

#include "engines/x86/clmul_field.hpp"
#include "engines/common/ct_power.hpp"
#include "engines/common/ladder.hpp"

namespace qel {
namespace {

template <int MiddleDegree>
struct XmmLanes {
    struct Reg {
        __m128i Lane[4];
    };
    using Base = ClmulField<MiddleDegree>;

    // The field interface ct::JumpsByRows asks for.
    using Elem = __m128i;
    static Elem Load(TPoly128 v) { return Base::Load(v); }
    static Elem Add(Elem a, Elem b) { return _mm_xor_si128(a, b); }
    static __m128i MaskOfBit(std::uint64_t bit) {
        return _mm_set1_epi64x(static_cast<long long>(ct::MaskOf(bit)));
    }
    static Elem Select(__m128i m, Elem a, Elem b) { return _mm_blendv_epi8(b, a, m); }

    template <class Op>
    static Reg EachLane(Op op) {
        Reg r;
        for (int m = 0; m < 4; ++m) r.Lane[m] = op(m);
        return r;
    }
    static Reg Mul4(const Reg& a, const Reg& b) {
        return EachLane([&](int m) { return Base::Mul(a.Lane[m], b.Lane[m]); });
    }
    static Reg Sqr4(const Reg& a) {
        return EachLane([&](int m) { return Base::Sqr(a.Lane[m]); });
    }

    static void Starts(__m128i g, Reg (&s)[2]) {
        const TJumpRows& rows = JumpRows(MiddleDegree);
        __m128i all[8];
        all[0] = g;
        for (int n = 1; n < 8; ++n) {
            const TPoly128* const map[1] = {ct::Pow2To(rows, 16 * n)};
            __m128i out[1];
            ct::JumpsByRows<XmmLanes>(map, Store128(g), out);
            all[n] = out[0];
        }
        for (int r = 0; r < 2; ++r)
            for (int m = 0; m < 4; ++m) s[r].Lane[m] = all[4 * r + m];
    }

    static void Words(__m128i k, Reg (&w)[2]) {
        alignas(16) std::uint16_t words[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(words), k);
        for (int r = 0; r < 2; ++r)
            for (int m = 0; m < 4; ++m) w[r].Lane[m] = _mm_set1_epi64x(words[4 * r + m]);
    }

    static Reg Pick(const Reg& w, int j, const Reg& a, const Reg& b) {
        const __m128i bit = _mm_set1_epi64x(std::int64_t(1) << j);
        return EachLane([&](int m) {
            const __m128i set = _mm_cmpeq_epi64(_mm_and_si128(w.Lane[m], bit), bit);
            return _mm_blendv_epi8(a.Lane[m], b.Lane[m], set);
        });
    }

    static Reg Broadcast(__m128i x) {
        return EachLane([&](int) { return x; });
    }
    static Reg WithLane0(Reg r, __m128i x) {
        r.Lane[0] = x;
        return r;
    }
    static Reg SwapHalves(const Reg& r) {
        return EachLane([&](int m) { return r.Lane[(m + 2) % 4]; });
    }
    static __m128i Lane0(const Reg& r) { return r.Lane[0]; }
    static __m128i Lane1(const Reg& r) { return r.Lane[1]; }
};

template <int MiddleDegree>
struct Ladder128Field : ClmulField<MiddleDegree> {
    static __m128i PowerTimesOnes(__m128i g, TPoly128 exponent) {
        return ct::LadderPowerTimesOnes<XmmLanes<MiddleDegree>>(g, exponent);
    }
};

constexpr TEngineProcs kLadder128Procs = ct::MakeConstantTimeProcs<Ladder128Field>(4096);

}  // namespace

const TEngine kLadder128Engine = {"clmul-avx512-ct, 128-bit build", "pclmulqdq sse4.1", true,
                                  &kLadder128Procs};

}  // namespace qel
