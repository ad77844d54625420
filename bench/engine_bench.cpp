// SPDX-License-Identifier: MIT
// The cipher's costs per engine: field operations as dependent chains, the
// DLM power with a fresh random key each iteration, CipherBlock, the
// window's 1000-block chain, and the engine-independent block operations.
// Rows are named operation/engine. The field rows time a chain of 1000
// operations an iteration: their "per_op" counter is the time of one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <benchmark_run/benchmark_run.hpp>

#include "bench_support.hpp"
#include "block_routines.hpp"
#include "cpu_placement.hpp"
#include "engines/bench_procs.hpp"
#include "engines/engine_procs.hpp"

using namespace qel;
using namespace qel_bench;

namespace {

constexpr int kChain = 1000;
constexpr double kReferenceMinTime = 0.05;  // seconds; the literal rows are slow

// The engine's field chains, or nullptr for the literal routines.
const TFieldBenchProcs* FieldProcsOf(const TEngine& engine) { return FieldBenchProcs(engine); }

void SetPerOp(benchmark::State& state, int ops_per_iteration) {
    state.counters["per_op"] =
        benchmark::Counter(double(state.iterations()) * ops_per_iteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The literal field routines on the DLM registers, variant 63.
void LoadReference(u128 acc, u128 factor) {
    DlmAcc = ToBlock((acc & kLow127) << 1);
    DlmBaseFactor = ToBlock((factor & kLow127) << 1);
    SquareFactorProc = SquareFactor63;
    MultiplyProc = Multiply63;
}

void Multiply(benchmark::State& state, const TEngine& engine) {
    const std::vector<u128> x = RandomNumbers(1, kLow127);
    u128 a = x[0];
    for (auto _ : state) {
        if (const TFieldBenchProcs* k = FieldProcsOf(engine)) {
            a = k->MultiplyChain(a, x[1], 63, kChain);
        } else {
            LoadReference(a, x[1]);
            for (int i = 0; i < kChain; ++i) MultiplyProc(DlmBaseFactor);
            a = u128(DlmAcc.Words[0]) + x[0];
        }
        benchmark::DoNotOptimize(a);
    }
    SetPerOp(state, kChain);
}

void Square(benchmark::State& state, const TEngine& engine) {
    const std::vector<u128> x = RandomNumbers(2, kLow127);
    u128 a = x[0];
    for (auto _ : state) {
        if (const TFieldBenchProcs* k = FieldProcsOf(engine)) {
            a = k->SquareChain(a, 63, kChain);
        } else {
            LoadReference(a, 0);
            for (int i = 0; i < kChain; ++i) {
                SquareFactorProc();
                MultiplyProc(DlmSquareFactor);
            }
            a = u128(DlmAcc.Words[0]) + x[0];
        }
        benchmark::DoNotOptimize(a);
    }
    SetPerOp(state, kChain);
}

// Eight independent product chains: per_op is one product's share of the
// time when eight are in flight.
void MultiplyEight(benchmark::State& state, const TEngine& engine) {
    const TFieldBenchProcs* k = FieldProcsOf(engine);
    const std::vector<u128> x = RandomNumbers(8, kLow127);
    u128 a = x[0];
    for (auto _ : state) {
        a = k->MultiplyChains8(a, x[1], 63, kChain) & kLow127;
        benchmark::DoNotOptimize(a);
    }
    SetPerOp(state, 8 * kChain);
}

// A chain of one engine step a -> step(a) (TableChain, MapChain), from a
// random start of the given seed.
template <TUInt128 (*TFieldBenchProcs::*Chain)(TUInt128, int, int), std::uint64_t Seed>
void StepChain(benchmark::State& state, const TEngine& engine) {
    const TFieldBenchProcs* k = FieldProcsOf(engine);
    u128 a = RandomNumbers(Seed, kLow127)[0];
    for (auto _ : state) {
        a = (k->*Chain)(a, 63, kChain);
        benchmark::DoNotOptimize(a);
    }
    SetPerOp(state, kChain);
}

// x -> x^(2^16) by one round of linear maps (constant-time engines with maps).
constexpr auto MapRound = StepChain<&TFieldBenchProcs::MapChain, 9>;
// x -> x^16 by one table lookup (fast engines only).
constexpr auto MultiSquare = StepChain<&TFieldBenchProcs::TableChain, 3>;

// The squarings of one exponentiation alone: x -> x^(2^126) in series.
void PowerSquarings(benchmark::State& state, const TEngine& engine) {
    u128 a = RandomNumbers(4, kLow127)[0];
    for (auto _ : state) {
        if (const TFieldBenchProcs* k = FieldProcsOf(engine)) {
            a = k->PowerSquarings(a, 63);
        } else {
            LoadReference(a, 0);
            for (int i = 0; i < 126; ++i) {
                SquareFactorProc();
                MultiplyProc(DlmSquareFactor);
            }
            a = u128(DlmAcc.Words[0]) + 2;
        }
        benchmark::DoNotOptimize(a);
    }
}

// DlmPower's contract in the field the direction selects (1: x^63, 0: x^30),
// 127-bit keys.
template <std::uint8_t Direction>
void Power(benchmark::State& state, const TEngine& engine) {
    const TDlmPowerProc power = engine.Procs->Power;
    const std::vector<TBlock128> m = RandomBlocks(5, kLow127);
    const std::vector<TBlock128> k = RandomBlocks(6, kLow127);
    TBlock128 out{};
    std::size_t i = 0;
    for (auto _ : state) {
        power(m[i], k[i], out, Direction);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kOperands;
    }
}

void Cipher(benchmark::State& state, const TEngine& engine) {
    // Each thread its own operands.
    const std::vector<TBlock128> blocks = RandomBlocks(7 + std::uint64_t(state.thread_index()));
    TBlock128 out{};
    std::size_t i = 0;
    for (auto _ : state) {
        CipherBlock(engine, blocks[i], blocks[(i + 1) % kOperands], blocks[(i + 2) % kOperands],
                    out, 1);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kOperands;
    }
    state.SetItemsProcessed(state.iterations());
}

// Cipher with each thread on its own CPU of cpus, placed as qel speed places
// its threads; thread 0 is the main thread, which gets its CPUs back after.
void PlacedCipher(benchmark::State& state, const TEngine& engine, const std::vector<int>& cpus) {
    std::optional<qel_placement::ScopedPin> pinned;
    if (!cpus.empty()) pinned.emplace(qel_placement::CpuOfThread(cpus, state.thread_index()));
    Cipher(state, engine);
}

// Independent blocks through the engine's batch path: one CipherBlocks call
// of 256 blocks under one key, as qel encrypt makes them.
void CipherMany(benchmark::State& state, const TEngine& engine) {
    const std::vector<TBlock128> blocks = RandomBlocks(9);
    const std::span<const TBlock128> messages(blocks.data(), 256);
    std::vector<TBlock128> out(messages.size());
    for (auto _ : state) {
        CipherBlocks(engine, messages, blocks[256], blocks[257], out, 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(messages.size()));
}

// The window's run: 1000 chained encryptions, the vector fixed.
void Chain(benchmark::State& state, const TEngine& engine) {
    TBlock128 a{};
    TBlock128 b{};
    FillRandomWords(a.Words, 8);
    FillRandomWords(b.Words, 8);
    for (auto _ : state) {
        RunChainedEncryptions(engine, a, b, 1000);
        benchmark::DoNotOptimize(a);
    }
}

// The engine's product modulo 2^127 - 1 alone, as its block operation uses it.
void MulMod(benchmark::State& state, const TEngine& engine) {
    const TMulMod127Proc multiply = engine.Procs->MulMod;
    const std::vector<TBlock128> blocks = RandomBlocks(10, kLow127);
    TProduct256 product{};
    std::size_t i = 0;
    for (auto _ : state) {
        multiply(blocks[i], blocks[(i + 1) % kOperands], product);
        benchmark::DoNotOptimize(product);
        i = (i + 1) % kOperands;
    }
}

// The literal block operation (split, trivial-message checks, join, wipes)
// around the engine's modular product: several times mul_mod's time.
void ModMul(benchmark::State& state, const TEngine& engine) {
    const std::vector<TBlock128> blocks = RandomBlocks(8);
    TBlock128 out{};
    std::size_t i = 0;
    for (auto _ : state) {
        ModMulBlockWith(engine.Procs->MulMod, blocks[i], blocks[(i + 1) % kOperands], out);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kOperands;
    }
}

void Wipe(benchmark::State& state) {
    TBlock128 block{};
    for (auto _ : state) {
        WipeBlock(block);
        benchmark::ClobberMemory();
    }
}

benchmark::internal::Benchmark* Register(
    const char* operation, const TEngine& engine,
    std::function<void(benchmark::State&, const TEngine&)> fn) {
    const std::string name = std::string(operation) + "/" + engine.Name;
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
        name.c_str(), [fn, &engine](benchmark::State& state) { fn(state, engine); });
    if (FieldProcsOf(engine) == nullptr) b->MinTime(kReferenceMinTime);
    if (std::string(operation) == "chain_1000")
        b->Unit(benchmark::kMillisecond);
    else if (std::string(operation) == "cipher_blocks_256")
        b->Unit(benchmark::kMicrosecond);
    else if (std::string(operation).rfind("cipher_block", 0) != 0)
        b->Unit(benchmark::kNanosecond);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string error = EngineEnvironmentError();
    if (!error.empty()) {
        std::fprintf(stderr, "qel_bench: %s\n", error.c_str());
        return 2;
    }
    const std::vector<int> cpus = qel_placement::AllowedCpus();
    const auto placed_cipher = [&cpus](benchmark::State& state, const TEngine& engine) {
        PlacedCipher(state, engine, cpus);
    };
    for (const TEngine& engine : Engines()) {
        if (!EngineSupported(engine)) continue;
        Register("field_multiply", engine, Multiply);
        Register("field_square", engine, Square);
        // The constant-time engines have neither a table step nor their squarings alone.
        const TFieldBenchProcs* k = FieldProcsOf(engine);
        if (k != nullptr) Register("field_multiply_8", engine, MultiplyEight);
        if (k != nullptr && k->MapChain != nullptr) Register("field_map_round", engine, MapRound);
        if (k != nullptr && k->TableChain != nullptr)
            Register("multi_square_16", engine, MultiSquare);
        if (k == nullptr || k->PowerSquarings != nullptr)
            Register("squaring_floor", engine, PowerSquarings);
        Register("power", engine, Power<1>);
        Register("power_x30", engine, Power<0>);
        Register("cipher_block", engine, Cipher);
        // Independent blocks on one and on two threads: items_per_second is
        // the blocks of all threads together, over wall time.
        if (FieldProcsOf(engine) != nullptr)
            Register("cipher_block_threads", engine, placed_cipher)
                ->Threads(1)
                ->Threads(2)
                ->UseRealTime();
        if (FieldProcsOf(engine) != nullptr) Register("cipher_blocks_256", engine, CipherMany);
        Register("chain_1000", engine, Chain);
        Register("mul_mod", engine, MulMod);
        Register("mod_mul_block", engine, ModMul);
    }
    benchmark::RegisterBenchmark("wipe_block", Wipe);
    benchmark::AddCustomContext("cpu_brand", CpuBrand());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
