// SPDX-License-Identifier: MIT
// The x86 engines' vector fields and powers against independent polynomial
// arithmetic and against the literal DlmPower, bit for bit, on edge cases and
// random inputs, in both fields.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engines/cpu.hpp"
#include "gf2_poly.hpp"
#include "window_power_probe.hpp"

using namespace qel;
using namespace qel_test;

namespace {

// Returns true only when every feature in the set reports Usable; a feature the set lacks is not
// checked, so an empty set gives true.
bool Usable(TCpuFeatures features) {
    for (int f = 0; f < kCpuFeatureCount; ++f)
        if (features.Has(TCpuFeature(f)) &&
            CpuFeatureState(TCpuFeature(f)) != TFeatureState::Usable)
            return false;
    return true;
}

using enum TCpuFeature;

// The 512-bit probes are compiled with these instruction sets and this file is not, so each test
// checks them before it calls a probe.
bool ZmmRuns() {
    return Usable(CpuFeatures({Avx512F, Avx512Vl, Avx512Bw, Avx512Vbmi, Vpclmulqdq, Gfni}));
}
bool YmmRuns() { return Usable(CpuFeatures({Pclmulqdq, Avx2, Vpclmulqdq, Gfni})); }

// One family of vector field: the 512-bit one or the 256-bit one.
struct TFamily {
    // Used in the skip message and as the prefix of the test names.
    const char* Name;
    bool (*Runs)();
    u128 (*Mul)(u128, u128, int);
    u128 (*Sqr)(u128, int);
    u128 (*PowerTimesOnes)(u128, u128, int);
};

// Indexed by the first test parameter: 0 is the 512-bit family and 1 the 256-bit one, matching
// Values(0, 1) in the instantiation.
const TFamily kFamilies[] = {
    {"zmm", ZmmRuns, zmm_probe::Mul, zmm_probe::Sqr, zmm_probe::PowerTimesOnes},
    {"ymm", YmmRuns, ymm_probe::Mul, ymm_probe::Sqr, ymm_probe::PowerTimesOnes},
};

// Folds bit 127 back once, since x^127 = x^t + 1; for v = 2^127 and t = 63 the result is x^63 + 1.
// The result always fits in 127 bits, because t and 0 are both below 127.
u128 Reduced(u128 v, int t) {
    const u128 top = v >> 127;
    return (v & kM) ^ (top << t) ^ top;
}

// The out value of DlmPower from g^k (1 + ... + x^126).
u128 OutValue(u128 e_ones, int t) {
    // Rotates the reduced value right by t within 127 bits. For t = 63, bit 63 becomes bit 0 and
    // bit 0 becomes bit 64.
    const u128 e = Reduced(e_ones, t);
    return ((e >> t) | (e << (127 - t))) & kM;
}

std::string Hex(u128 v) { return FormatBlock(B(v)); }

// Operands at the edges of the halves, of the field's degree and of the
// 128 bits that unreduced elements may fill.
std::vector<u128> EdgeOperands() {
    return {0,
            1,
            kOne << 1,
            kOne << 30,
            kOne << 31,
            kOne << 62,
            kOne << 63,
            kOne << 64,
            kOne << 96,
            kOne << 126,
            kTop,
            kM,
            kAll,
            ~u128(0) >> 64,
            ~u128(0) << 64,
            kTop | 1,
            kTop | (kOne << 63)};
}

// (family, middle degree)
class VectorField : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
    // GTEST_SKIP in SetUp skips the body, so no probe runs on a CPU that cannot execute its
    // instructions.
    void SetUp() override {
        if (!family().Runs())
            GTEST_SKIP() << "this CPU does not run the " << family().Name << " field";
    }
    const TFamily& family() const { return kFamilies[std::get<0>(GetParam())]; }
    int t() const { return std::get<1>(GetParam()); }
};

// Engine results are unreduced 128-bit values, so both sides are compared after Reduced. The
// schoolbook side gets reduced operands, while the engine gets the raw ones, including those with
// bit 127 set.
TEST_P(VectorField, ProductsAndSquaresMatchSchoolbook) {
    const int t = this->t();
    const TFamily& f = family();
    std::vector<u128> operands = EdgeOperands();
    // The seed depends on t, so the two fields draw different operands, and each field's draws
    // repeat from run to run.
    RandomBlocks random(0xF1E1D + t);
    for (int i = 0; i < 400; ++i) operands.push_back(random.NextNumber());
    for (std::size_t i = 0; i < operands.size(); ++i) {
        const u128 a = operands[i];
        const u128 a_reduced = Reduced(a, t);
        ASSERT_EQ(Reduced(f.Sqr(a, t), t), PolyMulMod(a_reduced, a_reduced, t)) << Hex(a);
        // Every edge pair, and each random operand with its neighbour.
        const std::size_t edges = EdgeOperands().size();
        // The 17 edge operands are each paired with every edge operand, themselves included. A
        // random operand at index i is paired only with i + 1, so with 417 operands, index 20
        // meets only 21, and the last operand has no partner.
        const std::size_t last = i < edges ? edges : i + 2;
        for (std::size_t j = i < edges ? 0 : i + 1; j < last && j < operands.size(); ++j) {
            const u128 b = operands[j];
            ASSERT_EQ(Reduced(f.Mul(a, b, t), t), PolyMulMod(a_reduced, Reduced(b, t), t))
                << Hex(a) << " * " << Hex(b);
        }
    }
}

// Exponents that exercise each window and word: zero, one, each single bit,
// words of ones, the halves, 2^127 - 1 and all 128 bits.
std::vector<u128> EdgeExponents() {
    // Together with the 128 single bits added below, this gives 141 exponents.
    std::vector<u128> k = {0,
                           1,
                           2,
                           3,
                           0xFFFF,
                           0x1'0000,
                           kM,
                           kAll,
                           ~u128(0) >> 64,
                           ~u128(0) << 64,
                           (kOne << 127) | 1,
                           0x5555'5555'5555'5555,
                           u128(0xAAAA) << 112};
    for (int bit = 0; bit < 128; ++bit) k.push_back(kOne << bit);
    return k;
}

// PowerTimesOnes is checked as g^k times kM, the all-ones polynomial of degree 126. PolyPow walks
// all 128 exponent bits, so exponents with bit 127 set are covered too.
TEST_P(VectorField, PowerMatchesSquareAndMultiply) {
    const int t = this->t();
    const TFamily& f = family();
    RandomBlocks random(0xB45E + t);
    // Includes 0 and bases with bit 127 set, which the engine must treat as their reduced values.
    const std::vector<u128> bases = {0, 1, 2, kM, kTop, kAll, random.NextNumber()};
    for (u128 g : bases)
        for (u128 k : EdgeExponents())
            ASSERT_EQ(Reduced(f.PowerTimesOnes(g, k, t), t),
                      PolyMulMod(PolyPow(Reduced(g, t), k, t), kM, t))
                << Hex(g) << " ^ " << Hex(k);
    for (int i = 0; i < 300; ++i) {
        const u128 g = random.NextNumber(), k = random.NextNumber();
        ASSERT_EQ(Reduced(f.PowerTimesOnes(g, k, t), t),
                  PolyMulMod(PolyPow(Reduced(g, t), k, t), kM, t))
            << Hex(g) << " ^ " << Hex(k);
    }
}

// The literal routine works on register values, so the field side maps the value through Phi first
// and turns its result into the register form with OutValue.
TEST_P(VectorField, PowerGivesTheLiteralOutValue) {
    const int t = this->t();
    const TFamily& f = family();
    // Direction 1 selects the x^63 field and 0 the x^30 field, as MiddleDegreeOf does.
    const int direction = t == 63 ? 1 : 0;
    RandomBlocks random(0x717E + t);
    std::vector<std::pair<u128, u128>> cases = {{1, 2},           {kOne << 63, 3},
                                                {kOne << 126, 2}, {kM - 1, kM},
                                                {2, kAll},        {kOne << 100, kOne << 127 | 5}};
    for (int i = 0; i < 200; ++i)
        cases.push_back({random.NextNumber() & kM, random.NextNumber() | 1});
    for (const auto& [value, k] : cases) {
        TBlock128 literal;
        DlmPower(B(value), B(k), literal, std::uint8_t(direction));
        ASSERT_EQ(OutValue(f.PowerTimesOnes(Phi(value, t), k, t), t), N(literal))
            << Hex(value) << " ^ " << Hex(k);
    }
}

// The groups' own product gives the lane field's bits, not only its value:
// the picks and squares after it take any 128-bit operand.
TEST(GroupProduct, GivesTheLaneFieldsBits) {
    // GroupMul exists only in the 512-bit family.
    if (!ZmmRuns()) GTEST_SKIP() << "no AVX-512 field here";
    std::vector<u128> operands = EdgeOperands();
    RandomBlocks random(0x6A0B);
    for (int i = 0; i < 400; ++i) operands.push_back(random.NextNumber());
    const std::vector<u128> edges = EdgeOperands();
    for (std::size_t i = 0; i < operands.size(); ++i)
        for (std::size_t j = 0; j < edges.size(); ++j) {
            // Each lane its own pair, so that a slip in one lane shows.
            u128 a[4], b[4], out[4];
            // Lane u takes operand i + u and edge j + 3u, both wrapped around. With 17 edges and j
            // = 0, the lanes get edges 0, 3, 6 and 9, so neighbouring lanes never share a pair.
            for (int u = 0; u < 4; ++u) {
                a[u] = operands[(i + u) % operands.size()];
                b[u] = edges[(j + 3 * u) % edges.size()];
            }
            zmm_probe::GroupMul(a, b, out);
            for (int u = 0; u < 4; ++u) {
                // The first assertion asks for the same bits as the single-lane product, not just
                // the same field element; the second checks the value against the schoolbook
                // product.
                ASSERT_EQ(out[u], zmm_probe::Mul(a[u], b[u], 63))
                    << "lane " << u << ": " << Hex(a[u]) << " * " << Hex(b[u]);
                ASSERT_EQ(Reduced(out[u], 63), PolyMulMod(Reduced(a[u], 63), Reduced(b[u], 63), 63))
                    << "lane " << u << ": " << Hex(a[u]) << " * " << Hex(b[u]);
            }
        }
}

// (lanes, middle degree)
class GroupLanes : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(GroupLanes, InLockstepMatchOneByOne) {
    if (!ZmmRuns()) GTEST_SKIP() << "no AVX-512 field here";
    const auto [lanes, t] = GetParam();
    RandomBlocks random(0x0C7E + t);
    std::vector<u128> exponents = EdgeExponents();
    for (int i = 0; i < 60; ++i) exponents.push_back(random.NextNumber());
    for (u128 k : exponents) {
        // Lanes that differ in every way, the trivial elements among them.
        u128 g[8] = {
            0, 1, kAll, random.NextNumber(), random.NextNumber(), kTop, random.NextNumber(), 2};
        u128 out[8];
        zmm_probe::GroupPowerTimesOnes(g, lanes, k, t, out);
        for (int e = 0; e < lanes; ++e)
            ASSERT_EQ(Reduced(out[e], t), PolyMulMod(PolyPow(Reduced(g[e], t), k, t), kM, t))
                << "lane " << e << ": " << Hex(g[e]) << " ^ " << Hex(k);
    }
}

// Test names such as zmm_x63 and ymm_x30 come from the family's Name and the middle degree.
INSTANTIATE_TEST_SUITE_P(BothFields, VectorField,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(63, 30)),
                         [](const auto& info) {
                             return std::string(kFamilies[std::get<0>(info.param)].Name) +
                                    (std::get<1>(info.param) == 63 ? "_x63" : "_x30");
                         });
// Test names such as 4_x63 and 8_x30 come from the lane count and the middle degree.
INSTANTIATE_TEST_SUITE_P(BothFields, GroupLanes,
                         ::testing::Combine(::testing::Values(4, 8), ::testing::Values(63, 30)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == 63 ? "_x63" : "_x30");
                         });

}  // namespace
