// SPDX-License-Identifier: MIT
// The portable engine: 64-bit integer code only. Also owns the multi-squaring
// tables that both fast engines read.
#include <array>

#include "engines/common/vt_power.hpp"
#include "engines/common/ct_power.hpp"

namespace qel {
namespace {

using fast::FullReduce;
using fast::Reduce;

// 64 x 64 -> 128 carry-less product, 4-bit windows over b. The table holds
// the multiples of a's low 61 bits; a's top three bits are added separately.
inline TPoly128 Mul1x1(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a1 = a & 0x1FFF'FFFF'FFFF'FFFFull;
    std::uint64_t t[16];
    t[0] = 0;
    t[1] = a1;
    for (int i = 2; i < 16; i += 2) {
        t[i] = t[i / 2] << 1;
        t[i + 1] = t[i] ^ a1;
    }
    std::uint64_t lo = t[b & 15];
    std::uint64_t hi = 0;
    for (int i = 4; i < 64; i += 4) {
        const std::uint64_t v = t[(b >> i) & 15];
        lo ^= v << i;
        hi ^= v >> (64 - i);
    }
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
    for (int i = 0; i < 4; ++i) {
        lo |= std::uint64_t(kSpread[(w >> (8 * i)) & 255]) << (16 * i);
        hi |= std::uint64_t(kSpread[(w >> (8 * i + 32)) & 255]) << (16 * i);
    }
    return (TPoly128(hi) << 64) | lo;
}

template <int MiddleDegree>
struct PortableField {
    static constexpr int kMiddleDegree = MiddleDegree;
    using Elem = TPoly128;

    static Elem PowerOf(Elem g, TPoly128 exponent, const TFieldTables& tables) {
        return fast::PowerLeftToRight<PortableField>(g, exponent, tables);
    }
    static Elem Floor(Elem a, const TFieldTables& tables) {
        return fast::SerialSquaringFloor<PortableField>(a, tables);
    }

    static Elem Load(TPoly128 v) { return v; }
    static TPoly128 Store(Elem v) { return FullReduce<MiddleDegree>(v); }
    static Elem One() { return 1; }
    static Elem Add(Elem a, Elem b) { return a ^ b; }

    static Elem Mul(Elem a, Elem b) {
        const std::uint64_t a0 = std::uint64_t(a), a1 = std::uint64_t(a >> 64);
        const std::uint64_t b0 = std::uint64_t(b), b1 = std::uint64_t(b >> 64);
        const TPoly128 z0 = Mul1x1(a0, b0);
        const TPoly128 z2 = Mul1x1(a1, b1);
        const TPoly128 z1 = Mul1x1(a0 ^ a1, b0 ^ b1) ^ z0 ^ z2;
        return Reduce<MiddleDegree>(z0 ^ (z1 << 64), z2 ^ (z1 >> 64));
    }

    static Elem Sqr(Elem a) {
        return Reduce<MiddleDegree>(Spread64(std::uint64_t(a)), Spread64(std::uint64_t(a >> 64)));
    }

    static Elem Apply(const TMultiSquareTable& table, Elem a) {
        const auto* row = reinterpret_cast<const char*>(&table.Entry[0][0]);
        const std::uint64_t half[2] = {std::uint64_t(a), std::uint64_t(a >> 64)};
        TPoly128 acc[2] = {0, 0};
        for (int p = 0; p < 16; ++p) {
            const char* entry =
                row + sizeof(table.Entry[0]) * p + fast::EntryOffset(half[p / 8], p % 8);
            acc[p & 1] ^= *reinterpret_cast<const TPoly128*>(entry);
        }
        return acc[0] ^ acc[1];
    }
};

template <int MiddleDegree>
using PortableWindowLanes = fast::WindowLanes<PortableField<MiddleDegree>, 2>;

// Entry[p][n] = sum of the images of the bits of n at p * (width of n).
template <int MiddleDegree, class Table>
void BuildTable(Table& table, int squarings) {
    TPoly128 image[128];
    for (int i = 0; i < 128; ++i) {
        TPoly128 v = fast::kPolyOne << i;
        for (int k = 0; k < squarings; ++k) v = PortableField<MiddleDegree>::Sqr(v);
        image[i] = FullReduce<MiddleDegree>(v);
    }
    constexpr int positions = int(sizeof(table.Entry) / sizeof(table.Entry[0]));
    constexpr int entries = int(sizeof(table.Entry[0]) / sizeof(table.Entry[0][0]));
    constexpr int width = 128 / positions;
    for (int p = 0; p < positions; ++p) {
        table.Entry[p][0] = 0;
        for (int n = 1; n < entries; ++n) {
            const int low = __builtin_ctz(unsigned(n));
            table.Entry[p][n] = table.Entry[p][n & (n - 1)] ^ image[width * p + low];
        }
    }
}

template <int MiddleDegree>
const TFieldTables& TablesOf() {
    static const TFieldTables* const tables = [] {
        static TFieldTables t;
        BuildTable<MiddleDegree>(t.Pow16, 4);
        BuildTable<MiddleDegree>(t.Pow2To32, 32);
        BuildTable<MiddleDegree>(t.Pow2To64, 64);
        return &t;
    }();
    return *tables;
}

}  // namespace

const TFieldTables& FieldTables(int middle_degree) { return middle_degree == 63 ? TablesOf<63>() : TablesOf<30>(); }

TPoly128 SquareFactorPoly(TPoly128 value, int middle_degree) {
    return middle_degree == 63 ? fast::Phi<63>(value & fast::kLow127) : fast::Phi<30>(value & fast::kLow127);
}

TPoly128 PhiInverse(TPoly128 poly, int middle_degree) {
    const TPoly128 ones = fast::kLow127;
    if (middle_degree == 63)
        return fast::RotateRight127<63>(FullReduce<63>(PortableField<63>::Mul(poly, ones)));
    return fast::RotateRight127<30>(FullReduce<30>(PortableField<30>::Mul(poly, ones)));
}

const TEngineProcs kPortable =
    ct::MakeProcsWithGroups<PortableField, PortableWindowLanes>(2560, 5120);

}  // namespace qel
