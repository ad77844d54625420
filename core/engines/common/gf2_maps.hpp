// SPDX-License-Identifier: MIT
// The GF(2)-linear maps of 128-bit polynomials that the constant-time powers
// apply, computed by the compiler: a map as its 128 rows, composition, the
// jump maps x -> x^(2^bits), the isomorphism between the x^30 and the x^63
// fields, and the set of maps a power in the x^63 field needs, in any
// engine's own form of a map. Plain integer code, for every target.
//
// In an unnamed namespace, as field.hpp.
#pragma once

#include <utility>

#include "block_uint128.hpp"
#include "engines/common/field.hpp"
#include "engines/common/field_tables.hpp"

namespace qel {
namespace maps {
namespace {

// a * b mod x^127 + x^t + 1, below x^127, bit by bit: for the compiler's
// tables only.
template <int MiddleDegree>
constexpr TUInt128 MulModSlow(TUInt128 a, TUInt128 b) {
    a = field::FullReduce<MiddleDegree>(a);
    TUInt128 r = 0;
    for (int bit = 127; bit >= 0; --bit) {
        r = field::FullReduce<MiddleDegree>(r << 1);
        if ((b >> bit) & 1) r ^= a;
    }
    return r;
}

// A linear map of 128-bit polynomials: Row[i] is the image of x^i.
struct TMapRows {
    TUInt128 Row[128];
};

constexpr TUInt128 ApplyRows(const TMapRows& map, TUInt128 v) {
    TUInt128 r = 0;
    for (int i = 0; i < 128; ++i)
        if ((v >> i) & 1) r ^= map.Row[i];
    return r;
}

// outer after inner.
constexpr TMapRows Compose(const TMapRows& outer, const TMapRows& inner) {
    TMapRows rows{};
    for (int i = 0; i < 128; ++i) rows.Row[i] = ApplyRows(outer, inner.Row[i]);
    return rows;
}

// v -> v^(2^bits), bits = 16, 32, ... 112, from the jump rows.
constexpr TMapRows JumpMap(const TJumpRows& jumps, int bits) {
    TMapRows rows{};
    for (int i = 0; i < 128; ++i) rows.Row[i] = jumps.Rows[bits / 16 - 1][i];
    return rows;
}

// v -> factor * v modulo x^127 + x^t + 1: row i+1 is row i times x.
template <int MiddleDegree>
constexpr TMapRows TimesMap(TUInt128 factor) {
    TMapRows rows{};
    rows.Row[0] = field::FullReduce<MiddleDegree>(factor);
    for (int i = 1; i < 128; ++i)
        rows.Row[i] = field::FullReduce<MiddleDegree>(rows.Row[i - 1] << 1);
    return rows;
}

// Both polynomials are irreducible of degree 127, so both quotients are the
// field of 2^127 elements, and a(x) -> a(r), r a root of x^127 + x^30 + 1 in
// GF(2)[x]/(x^127 + x^63 + 1), is a field isomorphism: linear and
// multiplicative. Computing in the x^63 field, whose reduction is cheaper,
// costs two such maps, which fold into the maps a power applies anyway.
constexpr TUInt128 kRootOf30In63 =
    (TUInt128(0x051c'5b32'6c81'38e4ull) << 64) | 0x274e'78c4'5c7e'c9a6ull;

// a(x) -> a(r), from the x^30 field into the x^63 field.
constexpr TMapRows Into63From30() {
    TMapRows rows{};
    TUInt128 ri = 1;
    for (int i = 0; i < 128; ++i) {
        rows.Row[i] = ri;
        ri = MulModSlow<63>(ri, kRootOf30In63);
    }
    return rows;
}

// Its inverse, by elimination on the images of 1, x ... x^126; x^127 is
// x^63 + 1 in the x^63 field.
constexpr TMapRows Into30From63() {
    const TMapRows into = Into63From30();
    TUInt128 image[127]{}, source[127]{};
    for (int i = 0; i < 127; ++i) {
        image[i] = into.Row[i];
        source[i] = TUInt128(1) << i;
    }
    for (int bit = 0; bit < 127; ++bit) {
        int pivot = bit;
        while (((image[pivot] >> bit) & 1) == 0) ++pivot;
        std::swap(image[pivot], image[bit]);
        std::swap(source[pivot], source[bit]);
        for (int i = 0; i < 127; ++i) {
            if (i != bit && ((image[i] >> bit) & 1)) {
                image[i] ^= image[bit];
                source[i] ^= source[bit];
            }
        }
    }
    TMapRows rows{};
    for (int i = 0; i < 127; ++i) rows.Row[i] = source[i];
    rows.Row[127] = rows.Row[63] ^ rows.Row[0];
    return rows;
}

// The linear maps of the powers of elements of the x^t field, computed in
// the x^63 field: Into carries an element there and Out back (both the
// identity for t = 63); IntoPow2To[n] is Into, then v -> v^(2^(16 n)), for
// the n = 0, 2, 4 and 6 that the powers use, IntoPow2To8 the same with
// v^(2^8); OutOnesPow2To16 and 32 are Out, then v -> (1 + ... + x^126)
// v^(2^16 or 32).
struct TFieldRows {
    TMapRows Into, Out;
    TMapRows IntoPow2To[7];
    TMapRows IntoPow2To8;
    TMapRows Pow2To16, Pow2To64;  // in the x^63 field
    TMapRows OutOnesPow2To16, OutOnesPow2To32;
};

template <int MiddleDegree>
constexpr TFieldRows FieldRows() {
    static_assert(MiddleDegree == 63 || MiddleDegree == 30);
    TFieldRows f{};
    if constexpr (MiddleDegree == 30) {
        f.Into = Into63From30();
        f.Out = Into30From63();
    } else {
        for (int i = 0; i < 128; ++i) f.Into.Row[i] = f.Out.Row[i] = TUInt128(1) << i;
    }
    const TJumpRows jumps63 = field::MakeJumpRows<63>();
    f.IntoPow2To[0] = f.Into;
    for (int n : {2, 4, 6}) {
        f.IntoPow2To[n] = JumpMap(jumps63, 16 * n);
        if constexpr (MiddleDegree == 30) f.IntoPow2To[n] = Compose(f.IntoPow2To[n], f.Into);
    }
    field::Images<63>(8, f.IntoPow2To8.Row);
    f.IntoPow2To8 = Compose(f.IntoPow2To8, f.Into);
    f.Pow2To16 = JumpMap(jumps63, 16);
    f.Pow2To64 = JumpMap(jumps63, 64);
    const TJumpRows jumps = MiddleDegree == 63 ? jumps63 : field::MakeJumpRows<MiddleDegree>();
    const TMapRows ones = TimesMap<MiddleDegree>(kLow127);
    f.OutOnesPow2To16 = Compose(ones, JumpMap(jumps, 16));
    f.OutOnesPow2To32 = Compose(ones, JumpMap(jumps, 32));
    if constexpr (MiddleDegree == 30) {
        f.OutOnesPow2To16 = Compose(f.OutOnesPow2To16, f.Out);
        f.OutOnesPow2To32 = Compose(f.OutOnesPow2To32, f.Out);
    }
    return f;
}

// The maps of FieldRows in an engine's own form Map, as Build writes them:
// constant data, computed by the compiler.
template <class Map>
struct TFieldMaps {
    Map Into, IntoPow2To8, IntoPow2To32, IntoPow2To64, IntoPow2To96;
    Map Pow2To16, Pow2To64;
    Map Out, OutOnesPow2To16, OutOnesPow2To32;
};

template <class Map, int MiddleDegree, void (*Build)(const TMapRows&, Map&)>
constexpr TFieldMaps<Map> MakeFieldMaps() {
    TFieldMaps<Map> m{};
    const TFieldRows rows = FieldRows<MiddleDegree>();
    Build(rows.Into, m.Into);
    Build(rows.IntoPow2To8, m.IntoPow2To8);
    Build(rows.IntoPow2To[2], m.IntoPow2To32);
    Build(rows.IntoPow2To[4], m.IntoPow2To64);
    Build(rows.IntoPow2To[6], m.IntoPow2To96);
    Build(rows.Pow2To16, m.Pow2To16);
    Build(rows.Pow2To64, m.Pow2To64);
    Build(rows.Out, m.Out);
    Build(rows.OutOnesPow2To16, m.OutOnesPow2To16);
    Build(rows.OutOnesPow2To32, m.OutOnesPow2To32);
    return m;
}

// The jump maps x -> x^(2^bits) of the x^t field itself, bits = 16, 32, 64
// and 96, in the form Map.
template <class Map>
struct TJumpMaps {
    Map Pow2To[4];
};

template <class Map, int MiddleDegree, void (*Build)(const TMapRows&, Map&)>
constexpr TJumpMaps<Map> MakeJumpMaps() {
    const TJumpRows jumps = field::MakeJumpRows<MiddleDegree>();
    TJumpMaps<Map> m{};
    const int bits[4] = {16, 32, 64, 96};
    for (int n = 0; n < 4; ++n) Build(JumpMap(jumps, bits[n]), m.Pow2To[n]);
    return m;
}

// Both fields' maps in the form Map, as Build writes them: constant data,
// one copy for each form.
template <class Map, void (*Build)(const TMapRows&, Map&)>
struct MapTables {
    static constexpr TFieldMaps<Map> kField63 = MakeFieldMaps<Map, 63, Build>();
    static constexpr TFieldMaps<Map> kField30 = MakeFieldMaps<Map, 30, Build>();
    static constexpr TJumpMaps<Map> kJumps63 = MakeJumpMaps<Map, 63, Build>();
    static constexpr TJumpMaps<Map> kJumps30 = MakeJumpMaps<Map, 30, Build>();

    template <int MiddleDegree>
    static constexpr const TFieldMaps<Map>& Field() {
        static_assert(MiddleDegree == 63 || MiddleDegree == 30);
        return MiddleDegree == 63 ? kField63 : kField30;
    }
    // x -> x^(2^Bits) in the x^t field itself.
    template <int MiddleDegree, int Bits>
    static constexpr const Map& Jump() {
        static_assert(Bits == 16 || Bits == 32 || Bits == 64 || Bits == 96);
        constexpr int n = Bits == 16 ? 0 : Bits == 32 ? 1 : Bits == 64 ? 2 : 3;
        return (MiddleDegree == 63 ? kJumps63 : kJumps30).Pow2To[n];
    }
};

}  // namespace
}  // namespace maps
}  // namespace qel
