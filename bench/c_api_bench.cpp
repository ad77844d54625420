// SPDX-License-Identifier: MIT
// The C interface's cost over the C++ calls it wraps: the same operations as
// qel_bench's cipher_block and cipher_blocks_256 rows, through libqel.so.0
// (the byte <-> block copies, the checks, the wipes and the call through the
// shared library's table).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <qel/qel.h>

namespace {

constexpr std::size_t kOperands = 1024;

// Reproducible bytes: the same for every run and every engine.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint64_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15u + 1;
    for (std::uint8_t& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        byte = std::uint8_t(x >> 32);
    }
    return bytes;
}

void CipherBlock(benchmark::State& state, std::size_t engine) {
    if (qel_engine_set_active(engine) != QEL_OK) state.SkipWithError("engine refused");
    const std::vector<std::uint8_t> blocks = RandomBytes(kOperands * 16, 7);
    std::uint8_t out[16];
    std::size_t i = 0;
    for (auto _ : state) {
        qel_cipher_block(out, &blocks[16 * i], &blocks[16 * ((i + 1) % kOperands)],
                         &blocks[16 * ((i + 2) % kOperands)], 1);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kOperands;
    }
    state.SetItemsProcessed(state.iterations());
}

void CipherBlocks(benchmark::State& state, std::size_t engine) {
    const std::vector<std::uint8_t> blocks = RandomBytes(258 * 16, 9);
    std::vector<std::uint8_t> out(256 * 16);
    for (auto _ : state) {
        qel_engine_cipher_blocks(engine, out.data(), blocks.data(), 256, &blocks[256 * 16],
                                 &blocks[257 * 16], 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 256);
}

}  // namespace

int main(int argc, char** argv) {
    for (std::size_t engine = 0; engine < qel_engine_count(); ++engine) {
        const std::string name = qel_engine_name(engine);
        if (qel_engine_supported(engine) != 1 || name == "reference") continue;
        benchmark::RegisterBenchmark(("c_cipher_block/" + name).c_str(),
                                     [engine](benchmark::State& s) { CipherBlock(s, engine); });
        benchmark::RegisterBenchmark(("c_cipher_blocks_256/" + name).c_str(),
                                     [engine](benchmark::State& s) { CipherBlocks(s, engine); })
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
