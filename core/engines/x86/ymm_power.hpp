// SPDX-License-Identifier: MIT
// One block's power on 256-bit registers (ymm_field.hpp, for CPUs with AVX2,
// VPCLMULQDQ and GFNI but no AVX-512), computing in the x^63 field: one
// chain of squares that all eight 16-bit words of the exponent share, and the
// words' powers joined at the end through a normal basis.
//
// With s_j = g^(4^j), the accumulator of word m collects, window j by window
// j, s_j^d for its 2-bit digit d, so that after the eight windows it holds
// A_m = g^(word m): 15 serial squarings, and the picks' candidates
// 1, s_j, s_j^2, s_j^3 are the same for every word. g^k is then the product
// of the A_m^(2^(16 m)). In coordinates over a normal basis
// b, b^2, b^4, ... b^(2^126), x -> x^(2^16 m) is a rotation of the 127
// coordinates, so that all eight raisings take one round
// of maps into the basis, eight rotations, and one round of maps back, and
// not one map for each word.
//
// Same instructions and addresses for every key and element: the picks are
// masks of the digits' bits, the maps GF2P8AFFINEQB blocks applied to every
// byte; no table is indexed and no branch taken by secret data.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "block_uint128.hpp"
#include "engines/common/block_steps.hpp"
#include "engines/common/field.hpp"
#include "engines/common/gf2_maps.hpp"
#include "engines/x86/gfni_map.hpp"
#include "engines/x86/xmm_value.hpp"
#include "engines/x86/ymm_field.hpp"

namespace qel {
namespace ymm {
namespace {

// The normal basis b^(2^i), i = 0 ... 126, of the x^63 field, b the element
// 1 + x + ... + x^126: its conjugates are linearly independent (else the
// elimination of maps::Inverse127 would run past its rows and fail to
// compile).
constexpr maps::TMapRows FromNormalRows() {
    maps::TMapRows rows{};
    TUInt128 conjugate = kLow127;
    for (int i = 0; i < 127; ++i) {
        rows.Row[i] = conjugate;
        conjugate = maps::MulModSlow<63>(conjugate, conjugate);
    }
    return rows;
}

// A map for RowRound: Block[q][r][c], 64-bit lane w, is the block from input
// byte 4 q + (w ^ r) to output byte 4 c + w.
struct alignas(32) TRowMap {
    std::uint64_t Block[4][4][4][4];
};

constexpr TRowMap BuildRowMap(const maps::TMapRows& rows) {
    TRowMap map{};
    for (int q = 0; q < 4; ++q)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                for (int w = 0; w < 4; ++w)
                    map.Block[q][r][c][w] = gfni::AffineBlock(rows, 4 * q + (w ^ r), 4 * c + w);
    return map;
}

// Into the basis; out of it into the x^t field (through Out for t = 30).
struct TNormalMaps {
    TRowMap ToNormal, FromNormal;
};

inline constexpr TNormalMaps kNormalMaps63 = [] {
    const maps::TMapRows from = FromNormalRows();
    return TNormalMaps{BuildRowMap(maps::Inverse127(from)), BuildRowMap(from)};
}();
inline constexpr TNormalMaps kNormalMaps30 = {
    kNormalMaps63.ToNormal, BuildRowMap(maps::Compose(maps::Into30From63(), FromNormalRows()))};

// The element 1 + ... + x^126 of the x^30 field, in the x^63 field.
inline constexpr TUInt128 kOnes30In63 = maps::ApplyRows(maps::Into63From30(), kLow127);

// 32 bytes for a constant vector.
struct alignas(32) TIndex32 {
    std::int8_t Byte[32];
};

// Eight elements, e[r] holding element 2 r in its lower 128 bits and
// 2 r + 1 in its upper, as rows: row o (byte o of each element) in 64-bit
// lane o mod 4 of rows[o / 4], the elements 0, 2, 4, 6, 1, 3, 5, 7 in its
// bytes.
inline void ToRows(const __m256i (&e)[4], __m256i (&rows)[4]) {
    const __m256i across = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i lo01 = _mm256_unpacklo_epi8(e[0], e[1]), lo23 = _mm256_unpacklo_epi8(e[2], e[3]);
    const __m256i hi01 = _mm256_unpackhi_epi8(e[0], e[1]), hi23 = _mm256_unpackhi_epi8(e[2], e[3]);
    rows[0] = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi16(lo01, lo23), across);
    rows[1] = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi16(lo01, lo23), across);
    rows[2] = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi16(hi01, hi23), across);
    rows[3] = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi16(hi01, hi23), across);
}

// The inverse of ToRows.
inline void FromRows(const __m256i (&rows)[4], __m256i (&e)[4]) {
    static constexpr TIndex32 kWords = {{0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15,
                                         0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15}};
    static constexpr TIndex32 kBytes = {{0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
                                         0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15}};
    const __m256i back = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i words = _mm256_load_si256(reinterpret_cast<const __m256i*>(kWords.Byte));
    const __m256i bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(kBytes.Byte));
    __m256i w[4];
    for (int q = 0; q < 4; ++q)
        w[q] = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(rows[q], back), words);
    const __m256i even_lo = _mm256_shuffle_epi8(_mm256_unpacklo_epi64(w[0], w[1]), bytes);
    const __m256i even_hi = _mm256_shuffle_epi8(_mm256_unpacklo_epi64(w[2], w[3]), bytes);
    const __m256i odd_lo = _mm256_shuffle_epi8(_mm256_unpackhi_epi64(w[0], w[1]), bytes);
    const __m256i odd_hi = _mm256_shuffle_epi8(_mm256_unpackhi_epi64(w[2], w[3]), bytes);
    e[0] = _mm256_unpacklo_epi64(even_lo, even_hi);
    e[1] = _mm256_unpackhi_epi64(even_lo, even_hi);
    e[2] = _mm256_unpacklo_epi64(odd_lo, odd_hi);
    e[3] = _mm256_unpackhi_epi64(odd_lo, odd_hi);
}

// One map applied to the eight elements in rows: 64 GF2P8AFFINEQB, each on
// eight elements' bytes at once.
inline void RowRound(const TRowMap& map, const __m256i (&in)[4], __m256i (&out)[4]) {
    __m256i sum[4];
    for (__m256i& s : sum) s = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            // Step after step: left free, the compiler computes every
            // step's products first and spills them, secret-derived, to the
            // stack.
            for (__m256i& s : sum) __asm__ volatile("" : "+x"(s));
            // Lane w: row 4 q + (w ^ r).
            const __m256i rows = r == 0   ? in[q]
                                 : r == 1 ? _mm256_shuffle_epi32(in[q], 0x4E)
                                 : r == 2 ? _mm256_permute4x64_epi64(in[q], 0x4E)
                                          : _mm256_permute4x64_epi64(in[q], 0x1B);
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c)
                sum[c] = _mm256_xor_si256(
                    sum[c],
                    _mm256_gf2p8affine_epi64_epi8(
                        rows,
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(map.Block[q][r][c])),
                        0));
        }
    }
    for (int c = 0; c < 4; ++c) out[c] = sum[c];
}

// The byte shuffles of RotateWords: element m = 2 r + l (l the 128-bit half)
// moved up by 2 m bytes, and the 2 m bytes that leave at the top.
struct TRotateIndex {
    TIndex32 Up[4], Wrap[4];
};

inline constexpr TRotateIndex kRotateIndex = [] {
    TRotateIndex t{};
    for (int r = 0; r < 4; ++r)
        for (int l = 0; l < 2; ++l) {
            const int shift = 2 * (2 * r + l);
            for (int b = 0; b < 16; ++b) {
                t.Up[r].Byte[16 * l + b] = std::int8_t(b >= shift ? b - shift : -128);
                t.Wrap[r].Byte[16 * l + b] = std::int8_t(b < shift ? b + 16 - shift : -128);
            }
        }
    return t;
}();

// The coordinates of element m (of e[r], m = 2 r + l) rotated up by 16 m
// places over 127: coordinate i to i + 16 m, the ones past 126 to
// i + 16 m - 127, which the wrapped bytes take from v shifted up by one.
inline __m256i RotateWords(__m256i v, int r) {
    const __m256i up = _mm256_shuffle_epi8(
        v, _mm256_load_si256(reinterpret_cast<const __m256i*>(kRotateIndex.Up[r].Byte)));
    const __m256i v1 =
        _mm256_or_si256(_mm256_slli_epi64(v, 1), _mm256_slli_si256(_mm256_srli_epi64(v, 63), 8));
    const __m256i wrap = _mm256_shuffle_epi8(
        v1, _mm256_load_si256(reinterpret_cast<const __m256i*>(kRotateIndex.Wrap[r].Byte)));
    const __m256i low127 =
        _mm256_set_epi64x(0x7FFF'FFFF'FFFF'FFFFll, -1, 0x7FFF'FFFF'FFFF'FFFFll, -1);
    return _mm256_or_si256(_mm256_and_si256(up, low127), wrap);
}

// Bytes of the digits: in each 128-bit half l of the result, byte b is all
// ones when bit b of word 2 r + l of k is set.
inline __m256i DigitMasks(__m256i k, int r) {
    static constexpr auto kSpread = [] {
        TIndex32 t[4]{};
        for (int rr = 0; rr < 4; ++rr)
            for (int l = 0; l < 2; ++l)
                for (int b = 0; b < 16; ++b)
                    t[rr].Byte[16 * l + b] = std::int8_t(2 * (2 * rr + l) + b / 8);
        return std::to_array(t);
    }();
    const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x8040'2010'0804'0201ull));
    const __m256i spread = _mm256_shuffle_epi8(
        k, _mm256_load_si256(reinterpret_cast<const __m256i*>(kSpread[r].Byte)));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bits), bits);
}

// The shuffles that set every byte of a 128-bit half to its byte b.
struct TByteSelectors {
    TIndex32 Of[16];
};

inline constexpr TByteSelectors kByteSelectors = [] {
    TByteSelectors t{};
    for (int b = 0; b < 16; ++b)
        for (auto& byte : t.Of[b].Byte) byte = std::int8_t(b);
    return t;
}();

// g^k * (1 + x + ... + x^126) in the x^t field, degree <= 127, for g of
// degree <= 127.
template <int MiddleDegree>
inline TUInt128 PowerTimesOnes(TUInt128 g, TUInt128 k) {
    using F = Field<63>;
    // g in the x^63 field.
    __m256i x;
    if constexpr (MiddleDegree == 63) {
        x = Broadcast(Load128(g));
    } else {
        const TMap256* const into[1] = {&Maps::Field<30>().Into};
        __m128i s[1], copy[1];
        ApplyMaps2(into, Load128(g), Load128(g), s, copy);
        x = Broadcast(s[0]);
    }
    // The chain's register: s_j in the lower half, s_j^3 in the upper; two
    // squarings make the next window's.
    __m256i chain = _mm256_blend_epi32(x, F::Mul(x, F::Sqr(x)), 0xF0);
    // 1 + ... + x^126 of the x^t field rides on word 0's accumulator.
    constexpr TUInt128 kOnes = MiddleDegree == 63 ? kLow127 : kOnes30In63;
    const __m256i exponent = Broadcast(Load128(k));
    __m256i digits[4];
    for (int r = 0; r < 4; ++r) digits[r] = DigitMasks(exponent, r);
    const __m256i one = Broadcast(Load128(1));
    // Read as shuffle operands from memory: else the compiler builds each
    // selector with two more shuffles.
    const TByteSelectors* selectors = &kByteSelectors;
    __asm__("" : "+r"(selectors));
    __m256i acc[4];
    __m256i squares = F::Sqr(chain);  // s_j^2, s_j^6
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        const __m256i s = _mm256_permute4x64_epi64(chain, 0x44);
        const __m256i s3 = _mm256_permute4x64_epi64(chain, 0xEE);
        const __m256i s2 = _mm256_permute4x64_epi64(squares, 0x44);
        if (j < 7) {
            chain = F::Sqr(squares);
            squares = F::Sqr(chain);
        }
        // The pick of digit d = d0 + 2 d1: 1 + d0 (1 + s) + d1 (1 + s^2) +
        // d0 d1 (1 + s + s^2 + s^3).
        const __m256i by_d0 = _mm256_xor_si256(one, s);
        const __m256i by_d1 = _mm256_xor_si256(one, s2);
        const __m256i by_both = _mm256_xor_si256(by_d0, _mm256_xor_si256(s2, s3));
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            const __m256i d0 = _mm256_shuffle_epi8(
                digits[r],
                _mm256_load_si256(reinterpret_cast<const __m256i*>(selectors->Of[2 * j].Byte)));
            const __m256i d1 = _mm256_shuffle_epi8(
                digits[r],
                _mm256_load_si256(reinterpret_cast<const __m256i*>(selectors->Of[2 * j + 1].Byte)));
            const __m256i pick = _mm256_xor_si256(
                _mm256_xor_si256(one, _mm256_and_si256(d0, by_d0)),
                _mm256_xor_si256(_mm256_and_si256(d1, by_d1),
                                 _mm256_and_si256(_mm256_and_si256(d0, d1), by_both)));
            if (j == 0)
                acc[r] = r == 0 ? F::Mul(pick, _mm256_set_m128i(Load128(1), Load128(kOnes))) : pick;
            else
                acc[r] = F::Mul(acc[r], pick);
        }
    }
    // A_m^(2^(16 m)) for all m: into the basis, rotated, back.
    __m256i rows[4], images[4], words[4];
    ToRows(acc, rows);
    const TNormalMaps& normal = MiddleDegree == 63 ? kNormalMaps63 : kNormalMaps30;
    RowRound(normal.ToNormal, rows, images);
    FromRows(images, words);
    for (int r = 0; r < 4; ++r) words[r] = RotateWords(words[r], r);
    ToRows(words, rows);
    RowRound(normal.FromNormal, rows, images);
    FromRows(images, words);
    // The words' powers, now in the x^t field, multiplied together.
    using Ft = Field<MiddleDegree>;
    const __m256i half = Ft::Mul(Ft::Mul(words[0], words[1]), Ft::Mul(words[2], words[3]));
    return Store128(_mm256_castsi256_si128(Ft::Mul(half, _mm256_permute4x64_epi64(half, 0x4E))));
}

// The shared chain, for steps::ElementPower.
struct SharedChain {
    template <int MiddleDegree>
    static TUInt128 PowerTimesOnes(TUInt128 g, TUInt128 exponent) {
        return ymm::PowerTimesOnes<MiddleDegree>(g, exponent);
    }
};

// One block's power (a power type of block_steps.hpp).
using SharedChainPower = steps::ElementPower<SharedChain>;

}  // namespace
}  // namespace ymm
}  // namespace qel
