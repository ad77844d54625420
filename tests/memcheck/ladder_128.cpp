// SPDX-License-Identifier: MIT
// clmul-avx512-ct's power built for 128-bit vectors, for the memcheck probe:
// the engine's ladders (ladder.hpp) and block operation (block_steps.hpp),
// each 512-bit register of four lanes as four 128-bit registers, the starts
// by masked rows instead of GF2P8AFFINEQB (which valgrind does not run).
// Compiled with PCLMULQDQ and SSE4.1; used only where the CPU has both.
#include "ladder_128.hpp"

#include "engines/common/block_steps.hpp"
#include "engines/common/ladder.hpp"
#include "engines/x86/clmul_field.hpp"

namespace qel {
namespace {

template <int MiddleDegree>
struct XmmLanes {
    struct Reg {
        __m128i Lane[4];
    };
    using Base = field::ProductField<ClmulArith, ClmulLatencyReduction, MiddleDegree>;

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
        __m128i jumps[7];
        ClmulCtField<MiddleDegree>::template Pow2To<16, 32, 48, 64, 80, 96, 112>(g, jumps);
        s[0].Lane[0] = g;
        for (int n = 1; n < 8; ++n) s[n / 4].Lane[n % 4] = jumps[n - 1];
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
struct Ladder128Field : field::ProductField<ClmulArith, ClmulLatencyReduction, MiddleDegree> {
    static __m128i PowerTimesOnes(__m128i g, TPoly128 exponent) {
        return ct::LadderPowerTimesOnes<XmmLanes<MiddleDegree>>(g, exponent);
    }
};

constexpr TEngineProcs kLadder128Procs =
    steps::MakeEngineProcs<ct::OnePower<Ladder128Field>, ct::OnePower<Ladder128Field>>(4096, 4096);

}  // namespace

const TEngine kLadder128Engine = {
    "clmul-avx512-ct, 128-bit build", "pclmulqdq sse4.1",
    CpuFeatures({TCpuFeature::Pclmulqdq, TCpuFeature::Sse41}), true, true, &kLadder128Procs};

}  // namespace qel
