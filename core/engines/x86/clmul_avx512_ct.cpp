// SPDX-License-Identifier: MIT
// The constant-time engine's AVX-512 variant. This file alone is compiled
// with AVX-512F, VL, BW, VBMI, VPCLMULQDQ and GFNI enabled; nothing in it runs
// unless the engine table finds those features usable.
//
// g^k as eight right-to-left ladders side by side (ladder.hpp), one per
// 16-bit word of k and per 128-bit lane of two 512-bit registers: a 512-bit
// carry-less multiply costs what a 128-bit one does, so the eight ladders
// cost about one. The starts g^(2^(16 m)) come from the linear maps
// x -> x^(2^16), x^(2^32), x^(2^64) as GF2P8AFFINEQB blocks, in three rounds
// (s_1; s_2, s_3; s_4 ... s_7). No table is indexed by secret data, and no
// branch or address depends on it.
#include "engines/bench_procs.hpp"
#include "engines/common/block_steps.hpp"
#include "engines/common/field_tables.hpp"
#include "engines/common/ladder.hpp"
#include "engines/x86/clmul_field.hpp"

namespace qel {
namespace {

inline __m512i Xor3(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

// A linear map of 128-bit polynomials as GF2P8AFFINEQB blocks: Block[2 i + h],
// 64-bit lane w, is the 8 x 8 block from input byte i to output byte
// 8 h + w.
struct alignas(64) TAffineMap {
    std::uint64_t Block[32][8];
};

// Pow2To[n - 1]: the map x -> x^(2^(16 n)), n = 1 ... 7.
struct TAffineMaps {
    TAffineMap Pow2To[7];
};

// GF2P8AFFINEQB computes output bit b of a byte as the parity of matrix
// byte 7 - b AND the input byte.
constexpr void BuildAffineMap(const TPoly128 (&rows)[128], TAffineMap& map) {
    for (int i = 0; i < 16; ++i) {
        for (int h = 0; h < 2; ++h) {
            for (int w = 0; w < 8; ++w) {
                const int out_byte = 8 * h + w;
                std::uint64_t q = 0;
                for (int b = 0; b < 8; ++b) {
                    std::uint64_t row = 0;
                    for (int l = 0; l < 8; ++l)
                        row |= std::uint64_t((rows[8 * i + l] >> (8 * out_byte + b)) & 1) << l;
                    q |= row << (8 * (7 - b));
                }
                map.Block[2 * i + h][w] = q;
            }
        }
    }
}

template <int MiddleDegree>
constexpr TAffineMaps MakeAffineMaps() {
    const TJumpRows rows = field::MakeJumpRows<MiddleDegree>();
    TAffineMaps maps{};
    for (int n = 0; n < 7; ++n) BuildAffineMap(rows.Rows[n], maps.Pow2To[n]);
    return maps;
}

// Constant data, like the jump rows they come from.
constinit const TAffineMaps kAffineMaps63 = MakeAffineMaps<63>();
constinit const TAffineMaps kAffineMaps30 = MakeAffineMaps<30>();

// The map x -> x^(2^Bits), Bits = 16, 32, ... 112.
template <int MiddleDegree, int Bits>
constexpr const TAffineMap& AffineMapOf() {
    static_assert(Bits % 16 == 0 && Bits >= 16 && Bits <= 112);
    return (MiddleDegree == 63 ? kAffineMaps63 : kAffineMaps30).Pow2To[Bits / 16 - 1];
}

inline __m512i BlockOf(const TAffineMap& map, int k) { return _mm512_load_si512(map.Block[k]); }

// The map applied to the elements in lanes 0 ... 3 of x. Round i gathers
// input byte i of the four elements into bytes 0 ... 3 of every 64-bit lane;
// lane w of the two products then holds the contributions to output bytes w
// and 8 + w of the four, which one byte permutation puts in place.
inline __m512i ApplyAffineMap(const TAffineMap& map, __m512i x) {
    // Byte 8 w + b of the gather takes input byte i of lane b mod 4.
    __m512i gather = _mm512_set1_epi64(0x3020'1000'3020'1000ll);
    const __m512i next_byte = _mm512_set1_epi8(1);
    __m512i low = _mm512_setzero_si512(), high = _mm512_setzero_si512();
    for (int i = 0; i < 16; i += 2) {
        const __m512i bytes0 = _mm512_permutexvar_epi8(gather, x);
        gather = _mm512_add_epi8(gather, next_byte);
        const __m512i bytes1 = _mm512_permutexvar_epi8(gather, x);
        gather = _mm512_add_epi8(gather, next_byte);
        low = Xor3(low, _mm512_gf2p8affine_epi64_epi8(bytes0, BlockOf(map, 2 * i), 0),
                   _mm512_gf2p8affine_epi64_epi8(bytes1, BlockOf(map, 2 * i + 2), 0));
        high = Xor3(high, _mm512_gf2p8affine_epi64_epi8(bytes0, BlockOf(map, 2 * i + 1), 0),
                    _mm512_gf2p8affine_epi64_epi8(bytes1, BlockOf(map, 2 * i + 3), 0));
    }
    // Output byte j of lane u: byte 8 j + u of low (j < 8), of high (j >= 8).
    alignas(64) std::uint8_t index[64];
    for (int u = 0; u < 4; ++u)
        for (int j = 0; j < 16; ++j)
            index[16 * u + j] = std::uint8_t(j < 8 ? 8 * j + u : 64 + 8 * (j - 8) + u);
    return _mm512_permutex2var_epi8(low, _mm512_load_si512(index), high);
}

// The single elements beside the registers of four: constant-time pieces.
template <int MiddleDegree>
using XmmField = field::ProductField<ClmulArith, ClmulLatencyReduction, MiddleDegree>;

// Four 128-bit lanes in one 512-bit register (see ladder.hpp).
template <int MiddleDegree>
struct ZmmLanes {
    using Reg = __m512i;
    using Base = XmmField<MiddleDegree>;

    // low + high * x^128 modulo x * f in each lane, high of degree <= 126
    // (a product of two 128-bit polynomials): x^128 = x^s + x, s = t + 1, and
    // the part of high * x^s beyond x^127, over = high >> (128 - s), folds
    // once more. The 128-bit shifts' carries across the 64-bit halves are
    // gathered into one byte shift, and the terms into three-way XORs.
    static __m512i Reduce4(__m512i low, __m512i high) {
        constexpr int s = MiddleDegree + 1;
        const __m512i top = _mm512_bsrli_epi128(high, 8);  // high's upper half
        if constexpr (s == 64) {
            // over = the upper half: over * x^64 + over * x, and high * x^64
            // leaves its lower half in the upper half.
            const __m512i carries = Xor3(_mm512_srli_epi64(high, 63), high, top);
            return _mm512_xor_si512(
                Xor3(low, _mm512_bslli_epi128(carries, 8), _mm512_slli_epi64(high, 1)),
                _mm512_slli_epi64(top, 1));
        } else {
            const __m512i carries =
                _mm512_xor_si512(_mm512_srli_epi64(high, 64 - s), _mm512_srli_epi64(high, 63));
            const __m512i over = _mm512_srli_epi64(top, 128 - s - 64);
            const __m512i shifted =
                Xor3(_mm512_slli_epi64(high, s), _mm512_slli_epi64(high, 1), _mm512_bslli_epi128(carries, 8));
            return Xor3(low, shifted,
                        _mm512_xor_si512(_mm512_slli_epi64(over, s), _mm512_slli_epi64(over, 1)));
        }
    }

    static __m512i Mul4(__m512i a, __m512i b) {
        __m512i low, high;
        ClmulProduct4(a, b, low, high);
        return Reduce4(low, high);
    }

    // The square's low half by spreading: each byte gets a nibble of the
    // element's low 64 bits (VPMULTISHIFTQB), each nibble's bits go to the
    // even positions (GF2P8AFFINEQB); the high half by one carry-less
    // multiply, which leaves the multiplier to the products.
    static __m512i Sqr4(__m512i a) {
        // Byte b of lane w: bits 4 (8 w + b) ... of the low 64 bits.
        const __m512i nibbles = _mm512_set_epi64(0x3C38'3430'2C28'2420ll, 0x1C18'1410'0C08'0400ll,
                                                 0x3C38'3430'2C28'2420ll, 0x1C18'1410'0C08'0400ll,
                                                 0x3C38'3430'2C28'2420ll, 0x1C18'1410'0C08'0400ll,
                                                 0x3C38'3430'2C28'2420ll, 0x1C18'1410'0C08'0400ll);
        // Output bit 2 l is input bit l (l < 4); matrix byte 7 - b is row b.
        const __m512i spread = _mm512_set1_epi64(0x0100'0200'0400'0800ll);
        const __m512i low = _mm512_gf2p8affine_epi64_epi8(
            _mm512_multishift_epi64_epi8(nibbles, _mm512_unpacklo_epi64(a, a)), spread, 0);
        return Reduce4(low, _mm512_clmulepi64_epi128(a, a, 0x11));
    }

    // The starts in three rounds of affine maps: s_1; s_2, s_3; s_4 ... s_7.
    static void Starts(__m128i g, __m512i (&s)[2]) {
        const __m512i x0 = _mm512_broadcast_i32x4(g);
        const __m128i s1 =
            _mm512_castsi512_si128(ApplyAffineMap(AffineMapOf<MiddleDegree, 16>(), x0));
        const __m512i x1 = _mm512_inserti32x4(x0, s1, 1);
        const __m512i s23 = ApplyAffineMap(AffineMapOf<MiddleDegree, 32>(), x1);
        s[0] = _mm512_inserti64x4(x1, _mm512_castsi512_si256(s23), 1);
        s[1] = ApplyAffineMap(AffineMapOf<MiddleDegree, 64>(), s[0]);
    }

    // Word 4 r + m in both 64-bit halves of lane m.
    static void Words(__m128i k, __m512i (&w)[2]) {
        w[0] = _mm512_cvtepu16_epi64(_mm_unpacklo_epi16(k, k));
        w[1] = _mm512_cvtepu16_epi64(_mm_unpackhi_epi16(k, k));
    }

    static __m512i Pick(__m512i w, int j, __m512i a, __m512i b) {
        const __m512i bit = _mm512_set1_epi64(std::int64_t(1) << j);
        return _mm512_mask_blend_epi64(_mm512_test_epi64_mask(w, bit), a, b);
    }

    static __m512i Broadcast(__m128i x) { return _mm512_broadcast_i32x4(x); }
    static __m512i WithLane0(__m512i r, __m128i x) { return _mm512_inserti32x4(r, x, 0); }
    static __m512i SwapHalves(__m512i r) { return _mm512_shuffle_i64x2(r, r, 0x4E); }
    static __m128i Lane0(__m512i r) { return _mm512_castsi512_si128(r); }
    static __m128i Lane1(__m512i r) { return _mm512_extracti32x4_epi32(r, 1); }
};

template <int MiddleDegree>
struct Avx512CtField : XmmField<MiddleDegree> {
    static __m128i PowerTimesOnes(__m128i g, TPoly128 exponent) {
        return ct::LadderPowerTimesOnes<ZmmLanes<MiddleDegree>>(g, exponent);
    }
};

// Four blocks' elements in the four lanes of one register, for the
// many-blocks routine: under one key the four powers take the same steps
// (ct::PowerByFourBases), one 512-bit product or square for four, the linear
// maps as GF2P8AFFINEQB blocks, the selects as mask blends by the exponent's
// bits.
template <int MiddleDegree>
struct ZmmGroupField {
    using Lanes = ZmmLanes<MiddleDegree>;
    using Base = XmmField<MiddleDegree>;
    static constexpr int kMiddleDegree = MiddleDegree;
    static constexpr int kLanes = 4;
    using Elem = __m512i;
    using Mask = __mmask8;

    static Elem LoadLanes(const TPoly128 (&v)[4]) {
        Elem r = _mm512_setzero_si512();
        r = _mm512_inserti32x4(r, Base::Load(v[0]), 0);
        r = _mm512_inserti32x4(r, Base::Load(v[1]), 1);
        r = _mm512_inserti32x4(r, Base::Load(v[2]), 2);
        return _mm512_inserti32x4(r, Base::Load(v[3]), 3);
    }
    static void StoreLanes(Elem a, TPoly128 (&out)[4]) {
        out[0] = Base::Store(_mm512_extracti32x4_epi32(a, 0));
        out[1] = Base::Store(_mm512_extracti32x4_epi32(a, 1));
        out[2] = Base::Store(_mm512_extracti32x4_epi32(a, 2));
        out[3] = Base::Store(_mm512_extracti32x4_epi32(a, 3));
    }
    static Elem Broadcast(TPoly128 v) { return _mm512_broadcast_i32x4(Base::Load(v)); }
    static Elem One() { return Broadcast(1); }
    static Elem Mul(Elem a, Elem b) { return Lanes::Mul4(a, b); }
    static Elem Sqr(Elem a) { return Lanes::Sqr4(a); }
    static Mask MaskOfBit(std::uint64_t bit) {
        return static_cast<Mask>(ct::MaskOf(bit));
    }
    static Elem Select(Mask m, Elem a, Elem b) { return _mm512_mask_blend_epi64(m, b, a); }

    template <int... Bits>
    static void Pow2To(Elem a, Elem (&out)[sizeof...(Bits)]) {
        int n = 0;
        ((out[n++] = ApplyAffineMap(AffineMapOf<MiddleDegree, Bits>(), a)), ...);
    }
    static Elem PowerOf(Elem g, TPoly128 exponent) {
        return ct::PowerByFourBases<ZmmGroupField>(g, exponent);
    }
};

}  // namespace

const TFieldBenchProcs kClmulAvx512CtBench = field::MakeFieldBench<Avx512CtField>();

const TEngineProcs kClmulAvx512Ct =
    steps::MakeEngineProcs<ct::OnePower<Avx512CtField>, steps::GroupPowers<ZmmGroupField>>(1280,
                                                                                        4096);

}  // namespace qel
