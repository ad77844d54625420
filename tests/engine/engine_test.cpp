// SPDX-License-Identifier: MIT
// The fast engines against the literal routines: the closed-form inverse of
// the square-factor map, DlmPower's results, random and structured
// differential runs, whole benchmark chains, and the engine contract's
// promise to leave the literal routines' module state alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include <benchmark_run/benchmark_run.hpp>

#include "engines/bench_procs.hpp"
#include "engines/common/field.hpp"
#include "engines/cpu.hpp"
#include "engines/dit.hpp"
#include "engines/engine_descriptor.hpp"
#include "gf2_poly.hpp"

using namespace qel;
using namespace qel_test;

namespace {

// The engines this CPU runs that have field elements of their own: all but
// the literal routines.
std::vector<const TEngine*> FastEngines() {
    std::vector<const TEngine*> engines;
    for (const TEngine* engine : SupportedEngines())
        if (engine->FieldElements) engines.push_back(engine);
    return engines;
}

TBlock128 RunPower(TDlmPowerProc power, u128 message, u128 key, int direction) {
    TBlock128 out{};
    power(B(message), B(key), out, std::uint8_t(direction));
    return out;
}

std::string Describe(u128 message, u128 key, int direction) {
    return "message " + FormatBlock(B(message)) + " key " + FormatBlock(B(key)) + " direction " +
           std::to_string(direction);
}

// Exponents that stress the window and word logic, then random ones.
std::vector<u128> StructuredExponents() {
    std::vector<u128> keys;
    for (u128 k = 0; k <= 17; ++k) keys.push_back(k);
    for (int bit : {15, 16, 31, 32, 63, 64, 65, 111, 112, 126, 127}) {
        keys.push_back(kOne << bit);
        keys.push_back((kOne << bit) - 1);
        keys.push_back((kOne << bit) + 1);
    }
    keys.push_back(kM);
    keys.push_back(kM - 1);
    keys.push_back(kAll);
    keys.push_back(kAll - 1);
    keys.push_back(kTop | 1);
    for (int run : {8, 40, 70, 100}) {
        keys.push_back(((kOne << run) - 1) << 13);        // a run of ones
        keys.push_back(kM ^ (((kOne << run) - 1) << 9));  // a run of zeros
        keys.push_back((kOne << 126) | ((kOne << (126 - run)) - 1));
    }
    return keys;
}

std::vector<u128> StructuredMessages(RandomBlocks& random) {
    std::vector<u128> messages = {0,      1,          2,           3,        kM,  kM - 1,
                                  kM - 2, kOne << 63, kOne << 126, kTop | 5, kAll};
    for (int i = 0; i < 4; ++i) messages.push_back(random.NextNumber() & kM);
    return messages;
}

// A mix of random, sparse and dense 128-bit numbers.
u128 MixedNumber(RandomBlocks& random, int kind) {
    switch (kind % 4) {
        case 0: return random.NextNumber();
        case 1: return random.NextNumber() & random.NextNumber() & random.NextNumber();
        case 2: return random.NextNumber() | random.NextNumber() | random.NextNumber();
        default: return random.NextNumber() >> (random.NextNumber() % 128);
    }
}

}  // namespace

TEST(EngineTable, RowsAreConsistent) {
    std::set<std::string> names;
    for (const TEngine* engine : AllEngines()) {
        EXPECT_TRUE(names.insert(engine->Name).second) << "duplicate name " << engine->Name;
        EXPECT_EQ(FindEngine(engine->Name), engine);
        EXPECT_NE(EngineNameList().find(engine->Name), std::string::npos) << engine->Name;
        ASSERT_NE(engine->Procs, nullptr) << engine->Name;
        EXPECT_NE(engine->Procs->Power, nullptr) << engine->Name;
        EXPECT_NE(engine->Procs->MulMod, nullptr) << engine->Name;
        EXPECT_NE(engine->Procs->Block, nullptr) << engine->Name;
        EXPECT_EQ(engine->FieldElements, FieldBenchProcs(*engine) != nullptr) << engine->Name;
        EXPECT_EQ(EngineUnsupportedReason(*engine).empty(), EngineSupported(*engine))
            << engine->Name;
    }
    // The literal routines close the table and run everywhere.
    const TEngine& last = Engines().back();
    EXPECT_STREQ(last.Name, "reference");
    EXPECT_EQ(last.Procs->Power, &DlmPower);
    EXPECT_EQ(last.Procs->MulMod, &MulMod127);
    EXPECT_TRUE(EngineSupported(last));
    ASSERT_NE(FindEngine("portable"), nullptr);
    EXPECT_TRUE(EngineSupported(*FindEngine("portable")));
    EXPECT_STREQ(FindEngine("portable")->Features, "");
    EXPECT_EQ(FindEngine("fast"), nullptr);
    EXPECT_EQ(FindEngine("Clmul"), nullptr);
    EXPECT_EQ(FindEngine(""), nullptr);
    EXPECT_FALSE(CpuBrand().empty());
#if defined(QEL_HAVE_CLMUL)
    ASSERT_NE(FindEngine("clmul"), nullptr);
    ASSERT_NE(FindEngine("clmul-avx512"), nullptr);
    EXPECT_NE(std::string(FindEngine("clmul-avx512")->Features).find("vpclmulqdq"),
              std::string::npos);
#endif
#if defined(__aarch64__)
    // Every 64-bit ARM build has the PMULL engine, the default where it runs.
    ASSERT_NE(FindEngine("pmull-ct"), nullptr);
    EXPECT_EQ(FindEngine("pmull-ct"), &Engines().front());
    EXPECT_STREQ(FindEngine("pmull-ct")->Features, "pmull");
    EXPECT_EQ(FindEngine("pmull"), FindEngine("pmull-ct"));  // its former name
#endif
}

// The constant-time rows come first, so the default is constant-time on
// every CPU; each has its own whole-block routine (the generic one branches
// on the data).
TEST(EngineTable, ConstantTimeRowsComeFirstAndMakeTheDefault) {
    bool variable_seen = false;
    for (const TEngine* engine : AllEngines()) {
        if (engine->ConstantTime) {
            EXPECT_FALSE(variable_seen) << engine->Name << " stands after a variable-time row";
            EXPECT_NE(engine->Procs->Block, nullptr) << engine->Name;
        }
        variable_seen = variable_seen || !engine->ConstantTime;
    }
    ASSERT_NE(FindEngine("portable-ct"), nullptr);
    EXPECT_STREQ(FindEngine("portable-ct")->Features, "");
    const TEngine* first_supported = SupportedEngines().front();
    EXPECT_TRUE(first_supported->ConstantTime) << first_supported->Name;
    if (std::getenv("QEL_ENGINE") == nullptr) {
        EXPECT_EQ(&ActiveEngine(), first_supported);
    }
}

// Every feature a row needs is one the CPU probe of this target asks about
// (else the engine would be silently absent and its tests skipped), its
// text is the names of its bits, and every engine the build compiled has a
// row.
TEST(EngineTable, FeaturesAreKnownToTheProbeAndEveryBuiltEngineHasARow) {
    for (const TEngine* engine : AllEngines()) {
        EXPECT_TRUE(ProbedCpuFeatures().Contains(engine->Needs))
            << engine->Name << " needs " << engine->Features << ", the probe knows "
            << FormatCpuFeatures(ProbedCpuFeatures());
        EXPECT_EQ(FormatCpuFeatures(engine->Needs), engine->Features) << engine->Name;
        for (int f = 0; f < kCpuFeatureCount; ++f) {
            if (!engine->Needs.Has(TCpuFeature(f))) continue;
            const bool usable = CpuFeatureState(TCpuFeature(f)) == TFeatureState::Usable;
            EXPECT_TRUE(usable || !EngineSupported(*engine)) << engine->Name;
            EXPECT_EQ(EngineUnsupportedReason(*engine).find(CpuFeatureName(TCpuFeature(f))) !=
                          std::string::npos,
                      !usable)
                << engine->Name << " " << CpuFeatureName(TCpuFeature(f));
        }
    }
    std::istringstream compiled(QEL_COMPILED_ENGINES);
    int count = 0;
    for (std::string name; compiled >> name; ++count) {
        const TEngine* engine = FindEngine(name);
        ASSERT_NE(engine, nullptr) << "the build compiled " << name << ", the table lacks it";
        EXPECT_EQ(engine->Name, name);
    }
    EXPECT_EQ(count, int(AllEngines().size()));
}

TEST(EngineTable, FeatureNamesAndTheirFormat) {
    std::set<std::string> names;
    for (int f = 0; f < kCpuFeatureCount; ++f)
        EXPECT_TRUE(names.insert(CpuFeatureName(TCpuFeature(f))).second) << f;
    EXPECT_EQ(FormatCpuFeatures({}), "");
    EXPECT_EQ(FormatCpuFeatures(CpuFeatures({TCpuFeature::Gfni, TCpuFeature::Pclmulqdq})),
              "pclmulqdq gfni");
    EXPECT_EQ(FormatCpuFeatures(TCpuFeatures{(1u << kCpuFeatureCount) - 1}),
              "pclmulqdq sse4.1 bmi2 avx2 avx512f avx512vl avx512bw avx512vbmi vpclmulqdq gfni "
              "pmull dit");
}

// The descriptors' feature check reads qel_engine()'s names with Parse: it
// gives back the set FormatCpuFeatures wrote, in any order, and refuses a
// name that is no feature's.
TEST(EngineTable, FeatureNamesParseBack) {
    for (std::uint32_t bits : {0u, 1u, 0x205u, (1u << kCpuFeatureCount) - 1})
        EXPECT_EQ(features::Parse(FormatCpuFeatures(TCpuFeatures{bits})), TCpuFeatures{bits})
            << bits;
    EXPECT_EQ(features::Parse("gfni  pclmulqdq"),
              CpuFeatures({TCpuFeature::Gfni, TCpuFeature::Pclmulqdq}));
    EXPECT_THROW(features::Parse("avx2 avx3"), const char*);
    EXPECT_THROW(features::Parse("sse4"), const char*);
}

// Every engine of the table scrubs its measured depths: a row of
// stack_depths.hpp for this architecture, read by the descriptor; an engine
// without one would scrub the unmeasured default.
TEST(EngineTable, EveryEngineScrubsItsMeasuredDepths) {
    for (const TEngine* engine : AllEngines()) {
        int rows = 0;
        for (const TStackDepth& row : kStackDepths)
            if (row.Architecture == kArchitecture && std::string_view(row.Engine) == engine->Name)
                ++rows;
        EXPECT_EQ(rows, 1) << engine->Name << " has no measured stack depths for " << kArchitecture
                           << ": build the target update_stack_depths";
        const TStackDepth depth = StackDepthOf(engine->Name);
        EXPECT_EQ(engine->Procs->StackBytes, depth.Block) << engine->Name;
        EXPECT_EQ(engine->Procs->BlocksStackBytes, depth.Blocks) << engine->Name;
        EXPECT_EQ(depth.Blocks == 0, engine->Procs->Blocks == nullptr) << engine->Name;
        EXPECT_GT(engine->Procs->StackBytes, 0u) << engine->Name;
    }
}

TEST(EngineTable, SetActiveEngineTakesOnlyWhatRunsHere) {
    const TEngine& saved = ActiveEngine();
    for (const TEngine* engine : AllEngines()) {
        const TEngine& before = ActiveEngine();
        EXPECT_EQ(SetActiveEngine(*engine), EngineSupported(*engine)) << engine->Name;
        EXPECT_EQ(&ActiveEngine(), EngineSupported(*engine) ? engine : &before) << engine->Name;
    }
    SetActiveEngine(saved);
}

// Phi^-1(g) = rotate right by t of g * (1 + x + ... + x^126) mod f, checked
// against the literal square-factor routine on every unit vector, both ways.
TEST(SquareFactorInverse, ClosedFormOnEveryUnitVector) {
    for (int middle_degree : {63, 30}) {
        for (int j = 0; j < 127; ++j) {
            const u128 unit = kOne << j;
            EXPECT_EQ(SquareFactorPoly(unit, middle_degree), Phi(unit, middle_degree))
                << "middle_degree " << middle_degree << " bit " << j;
            EXPECT_EQ(PhiInverse(Phi(unit, middle_degree), middle_degree), unit)
                << "middle_degree " << middle_degree << " bit " << j;
            EXPECT_EQ(Phi(PhiInverse(unit, middle_degree), middle_degree), unit)
                << "middle_degree " << middle_degree << " bit " << j;
        }
    }
}

TEST(FastPower, MatchesTheLiteralRoutine) {
    RandomBlocks random(0xD1F);
    const std::vector<u128> keys = StructuredExponents();
    const std::vector<u128> messages = StructuredMessages(random);
    int compared = 0;
    for (const TEngine* fast : FastEngines()) {
        for (int direction : {0, 1}) {
            for (u128 key : keys) {
                for (u128 message : messages) {
                    const TBlock128 expected = RunPower(DlmPower, message, key, direction);
                    const TBlock128 got = RunPower(fast->Procs->Power, message, key, direction);
                    ASSERT_EQ(got, expected)
                        << fast->Name << ": " << Describe(message, key, direction);
                    ++compared;
                }
            }
        }
    }
    EXPECT_GE(compared, 2000 * int(FastEngines().size()));
}

TEST(FastPower, RandomAgainstTheLiteralRoutine) {
    RandomBlocks random(0xABC);
    for (int i = 0; i < 1500; ++i) {
        const u128 message = MixedNumber(random, i) & kM;
        const u128 key = MixedNumber(random, i / 4);
        const int direction = i & 1;
        const TBlock128 expected = RunPower(DlmPower, message, key, direction);
        for (const TEngine* fast : FastEngines())
            ASSERT_EQ(RunPower(fast->Procs->Power, message, key, direction), expected)
                << fast->Name << ": " << Describe(message, key, direction);
    }
}

TEST(FastPower, AllFastPowersAgreeOnManyInputs) {
    const std::vector<const TEngine*> powers = FastEngines();
    if (powers.size() < 2) GTEST_SKIP() << "only one fast engine runs here";
    RandomBlocks random(0x10E5);
    const std::vector<u128> keys = StructuredExponents();
    for (int i = 0; i < 100'000; ++i) {
        const u128 message = MixedNumber(random, i) & kM;
        const u128 key = i % 8 == 7 ? keys[(i / 8) % keys.size()] : MixedNumber(random, i / 4);
        const std::uint8_t direction = std::uint8_t(i & 1);
        TBlock128 a{};
        powers[0]->Procs->Power(B(message), B(key), a, direction);
        for (std::size_t p = 1; p < powers.size(); ++p) {
            TBlock128 b{};
            powers[p]->Procs->Power(B(message), B(key), b, direction);
            ASSERT_EQ(a, b) << powers[p]->Name << ": " << Describe(message, key, direction);
        }
    }
}

// The kernels the benchmarks time compute what their names say.
TEST(FastKernels, ChainsAgreeWithIndependentArithmetic) {
    RandomBlocks random(0xCAFE);
    for (const TEngine* engine : FastEngines()) {
        const TFieldBenchProcs* k = FieldBenchProcs(*engine);
        ASSERT_NE(k, nullptr) << engine->Name;
        for (int middle_degree : {63, 30}) {
            const u128 a = random.NextNumber() & kM;
            const u128 b = random.NextNumber() & kM;
            EXPECT_EQ(k->MultiplyChain(a, b, middle_degree, 3),
                      PolyMulMod(PolyMulMod(PolyMulMod(a, b, middle_degree), b, middle_degree), b,
                                 middle_degree));
            u128 square = a;
            for (int i = 0; i < 8; ++i) square = PolyMulMod(square, square, middle_degree);
            EXPECT_EQ(k->SquareChain(a, middle_degree, 8), square);
            u128 eight = 0;
            for (int i = 0; i < 8; ++i)
                eight ^= PolyMulMod(PolyMulMod(a ^ u128(i), b, middle_degree), b, middle_degree);
            EXPECT_EQ(k->MultiplyChains8(a, b, middle_degree, 2), eight) << engine->Name;
            if (k->MapChain != nullptr) {
                u128 jumped = square;
                for (int i = 8; i < 32; ++i) jumped = PolyMulMod(jumped, jumped, middle_degree);
                EXPECT_EQ(k->MapChain(a, middle_degree, 2), jumped) << engine->Name;
            }
            // The constant-time engines have no table step.
            if (k->TableChain == nullptr) {
                EXPECT_TRUE(engine->ConstantTime) << engine->Name;
                EXPECT_EQ(k->PowerSquarings, nullptr) << engine->Name;
                continue;
            }
            EXPECT_EQ(k->TableChain(a, middle_degree, 2), square);
            u128 power = a;
            u128 squarings = 0;
            for (int i = 1; i <= 126; ++i) {
                power = PolyMulMod(power, power, middle_degree);
                if (i == 28 || i == 60 || i == 92 || i == 126) squarings ^= power;
            }
            // portable squares in series, the carry-less engines in four chains.
            const bool serial = std::string_view(engine->Name) == "portable";
            EXPECT_EQ(k->PowerSquarings(a, middle_degree), serial ? power : squarings)
                << engine->Name;
        }
    }
}

// The window's run: 1000 chained encryptions give the same final block with
// every engine.
TEST(FastPower, BenchmarkChainsAgree) {
    RandomBlocks random(0xC4A1);
    const TBlock128 start = random.Next();
    const TBlock128 vector = random.Next();
    TBlock128 expected = start;
    RunChainedEncryptions(ReferenceEngine(), expected, vector, 1000);
    for (const TEngine* engine : FastEngines()) {
        TBlock128 got = start;
        RunChainedEncryptions(*engine, got, vector, 1000);
        EXPECT_EQ(got, expected) << engine->Name;
        TBlock128 odd = start;
        RunChainedEncryptions(*engine, odd, vector, 1001);
        TBlock128 odd_next = got;
        CipherBlock(*engine, got, got, vector, odd_next, 1);
        EXPECT_EQ(odd, odd_next) << engine->Name;
    }
}

namespace {

u128 LowHalf(const TProduct256& p) {
    TBlock128 low{};
    for (int i = 0; i < 8; ++i) low.Words[i] = p.Words[i];
    return N(low);
}

// Counts the clock readings, one per wipe.
int g_clock_reads = 0;
std::uint32_t CountingClock() {
    ++g_clock_reads;
    return 7'654'321;
}

struct ModMulRun {
    TBlock128 out;
    int wipes;
    std::uint32_t state;
    friend bool operator==(const ModMulRun&, const ModMulRun&) = default;
};

// ModMulBlockWith the given product.
ModMulRun RunModMul(TMulMod127Proc product, u128 message, u128 key) {
    SetTimeOfDaySourceForTesting(CountingClock);
    g_clock_reads = 0;
    RandomSeed(99);
    ModMulRun r{B(0xDEAD), 0, 0};
    ModMulBlockWith(product, B(message), B(key), r.out);
    r.wipes = g_clock_reads;
    r.state = RandomState();
    SetTimeOfDaySourceForTesting(nullptr);
    return r;
}

}  // namespace

// The fast modular product against the literal one: operands at and near 0,
// M and 2^128, every power of two, then random, sparse and dense operands.
TEST(FastModMul, MulMod127MatchesTheLiteralRoutine) {
    std::vector<u128> edges = {
        0,        1,        2,    3,       kM - 2,        kM - 1,         kM,           kTop,
        kTop + 1, kAll - 1, kAll, kM >> 1, (kM >> 1) + 1, ~u128(0) >> 64, u128(1) << 64};
    for (int bit = 0; bit < 128; bit += 7) edges.push_back(kOne << bit);
    RandomBlocks random(0x3A7);
    std::vector<std::pair<u128, u128>> pairs;
    for (u128 a : edges)
        for (u128 b : edges) pairs.emplace_back(a, b);
    for (int i = 0; i < 100'000; ++i) {
        u128 a = MixedNumber(random, i);
        u128 b = MixedNumber(random, i / 4);
        if (i % 2 == 0) {
            a &= kM;
            b &= kM;
        }
        if (i % 16 == 5) a = kM - (a & 0xFFFF);
        pairs.emplace_back(a, b);
    }
    for (const auto& [a, b] : pairs) {
        TProduct256 expected;
        TProduct256 got;
        for (std::uint16_t& w : got.Words) w = 0xA5A5;
        MulMod127(B(a), B(b), expected);
        MulMod127Fast(B(a), B(b), got);
        ASSERT_EQ(LowHalf(got), LowHalf(expected))
            << FormatBlock(B(a)) << " * " << FormatBlock(B(b));
        for (int i = 8; i < 16; ++i) ASSERT_EQ(got.Words[i], 0);
    }
}

// The block operation: the same Out, the same number of wipes and the same
// generator state, for trivial, near-trivial and random messages and keys.
TEST(FastModMul, ModMulBlockMatchesTheLiteralRoutine) {
    const std::vector<u128> special = {
        0, 1, 2, 3, kM, kM - 1, kTop, kTop | 1, kAll, kAll - 1, kOne << 126, (kOne << 126) | 1};
    RandomBlocks random(0x3A8);
    std::vector<std::pair<u128, u128>> pairs;
    for (u128 m : special)
        for (u128 k : special) pairs.emplace_back(m, k);
    for (int i = 0; i < 20'000; ++i)
        pairs.emplace_back(MixedNumber(random, i), MixedNumber(random, i / 4));
    for (const auto& [message, key] : pairs) {
        const ModMulRun expected = RunModMul(MulMod127, message, key);
        ASSERT_EQ(expected.wipes, 4);
        ASSERT_EQ(RunModMul(MulMod127Fast, message, key), expected)
            << FormatBlock(B(message)) << " * " << FormatBlock(B(key));
    }
}

TEST(FastModMul, ModMulBlockAgreesUnderEveryEngine) {
    const u128 message = 0x1234'5678'9ABC'DEF0ull;
    const u128 key = kM - 12345;
    const ModMulRun expected = RunModMul(MulMod127, message, key);
    for (const TEngine* engine : SupportedEngines())
        EXPECT_EQ(RunModMul(engine->Procs->MulMod, message, key), expected) << engine->Name;
}

namespace {

// The literal routines' module state, as a test sets it and reads it back.
struct ModuleState {
    TBlock128 acc, scratch, square_factor, base_factor;
    TSquareFactorProc square_proc;
    TMultiplyProc multiply_proc;
    std::uint32_t generator;
    friend bool operator==(const ModuleState&, const ModuleState&) = default;
};

ModuleState ReadModuleState() {
    return {DlmAcc,           DlmScratch,   DlmSquareFactor, DlmBaseFactor,
            SquareFactorProc, MultiplyProc, RandomState()};
}

void WriteModuleState(const ModuleState& state) {
    DlmAcc = state.acc;
    DlmScratch = state.scratch;
    DlmSquareFactor = state.square_factor;
    DlmBaseFactor = state.base_factor;
    SquareFactorProc = state.square_proc;
    MultiplyProc = state.multiply_proc;
    RandomSeed(state.generator);
}

}  // namespace

// An engine touches none of the literal routines' state: no DLM register, no
// routine reference, no wipe (which would read the clock and move the
// generator), in its power, its block operation and its many-blocks
// routine, for trivial and ordinary blocks and keys alike.
TEST(EngineContract, EnginesLeaveTheLiteralRoutinesStateAlone) {
    RandomBlocks random(0x717E);
    std::vector<TBlock128> messages = {B(0), B(kM), B(kTop), B(kAll)};
    for (int i = 0; i < 7; ++i) messages.push_back(random.Next());
    const u128 keys[] = {5, 0, kM, kAll, kTop, random.NextNumber(), random.NextNumber()};
    const ModuleState seeded = {B(0x1111), B(0x2222), B(0x3333), B(0x4444), nullptr, nullptr, 777};
    for (const TEngine* engine : FastEngines()) {
        const TEngineProcs& procs = *engine->Procs;
        for (u128 key : keys) {
            for (int direction : {0, 1}) {
                const std::string what =
                    std::string(engine->Name) + ": " + Describe(N(messages.back()), key, direction);
                SetTimeOfDaySourceForTesting(CountingClock);
                g_clock_reads = 0;
                WriteModuleState(seeded);
                TBlock128 out{};
                procs.Power(messages.back(), B(key), out, std::uint8_t(direction));
                CipherBlock(*engine, messages[0], B(key), messages.back(), out,
                            std::uint8_t(direction));
                std::vector<TBlock128> outs(messages.size());
                CipherBlocks(*engine, messages, B(key), messages[5], outs, std::uint8_t(direction));
                const int reads = g_clock_reads;
                const ModuleState left = ReadModuleState();
                SetTimeOfDaySourceForTesting(nullptr);
                EXPECT_EQ(reads, 0) << what;
                EXPECT_TRUE(left == seeded) << what;
            }
        }
    }
}

#if defined(__aarch64__)
namespace {

// What a block operation saw of DIT, recorded by a stand-in engine.
bool g_dit_seen = false;
void RecordDit(const TBlock128&, const TBlock128&, const TBlock128&, TBlock128& Out, std::uint8_t) {
    g_dit_seen = TDataIndependentTiming::IsSet();
    Out = TBlock128{};
}
void RecordDitBlocks(const TBlock128*, const TBlock128&, const TBlock128&, TBlock128*, std::size_t,
                     std::uint8_t) {
    g_dit_seen = TDataIndependentTiming::IsSet();
}

}  // namespace

// The constant-time engines run with PSTATE.DIT set where the system has it
// and give back the caller's setting, either one; the others leave it alone.
TEST(DataIndependentTiming, SetForEachConstantTimeCallAndRestored) {
    if (!DitAvailable()) GTEST_SKIP() << "no DIT on this CPU";
    const TEngineProcs procs = {
        .Power = DlmPower, .MulMod = MulMod127, .Block = RecordDit, .Blocks = RecordDitBlocks};
    for (bool constant_time : {true, false}) {
        const TEngine engine = {"dit-probe", "", {}, constant_time, false, &procs};
        for (bool before : {false, true}) {
            for (bool many : {false, true}) {
                TDataIndependentTiming::Set(before);
                g_dit_seen = !(constant_time || before);
                TBlock128 block{};
                if (many) {
                    CipherBlocks(engine, std::span<const TBlock128>(&block, 1), block, block,
                                 std::span<TBlock128>(&block, 1), 1);
                } else {
                    CipherBlock(engine, block, block, block, block, 1);
                }
                const bool after = TDataIndependentTiming::IsSet();
                TDataIndependentTiming::Set(false);
                const std::string what =
                    std::string(constant_time ? "constant-time" : "variable-time") +
                    (many ? " CipherBlocks" : " CipherBlock") + ", DIT before " +
                    (before ? "set" : "clear");
                EXPECT_EQ(g_dit_seen, constant_time || before) << what;
                EXPECT_EQ(after, before) << what;
            }
        }
    }
    // A real engine's results with DIT set are the known ones.
    const TEngine& engine = Engines().front();
    TBlock128 a{}, b{};
    CipherBlock(engine, B(12345), B(kM - 3), B(99), a, 1);
    CipherBlock(ReferenceEngine(), B(12345), B(kM - 3), B(99), b, 1);
    EXPECT_EQ(a, b);
}
#endif

// The probe's hypervisor bit against the kernel's reading of the same CPUID
// bit, the "hypervisor" flag of /proc/cpuinfo; no answer off x86.
TEST(CpuProbe, HypervisorBitAgreesWithTheKernel) {
    const std::optional<bool> hypervisor = CpuHypervisorPresent();
#if defined(__x86_64__) || defined(__i386__)
    ASSERT_TRUE(hypervisor.has_value());
    std::ifstream cpuinfo("/proc/cpuinfo");
    if (!cpuinfo) GTEST_SKIP() << "no /proc/cpuinfo";
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream flags(line.substr(line.find(':') + 1));
        bool flagged = false;
        for (std::string flag; flags >> flag;) flagged = flagged || flag == "hypervisor";
        EXPECT_EQ(*hypervisor, flagged);
        return;
    }
    GTEST_SKIP() << "no flags line in /proc/cpuinfo";
#else
    EXPECT_FALSE(hypervisor.has_value());
#endif
}
