// SPDX-License-Identifier: MIT
// A statistical check that CipherBlock's time does not depend on its inputs:
// Welch's t-test between a fixed class (one key, message and vector, the
// same for every call) and a random class (all three drawn afresh for each
// call), the classes interleaved at random, over many timed calls (the dudect
// method). |t| at or above 4.5 counts as a leak. Run as
//   qel_timing_leak [--calls N] [ENGINE...]
// (default: 1,000,000 calls for every constant-time engine this CPU runs).
// The t value is computed on all measurements and on the fastest 90, 75 and
// 50 %, which drops the calls that an interrupt or another process slowed
// down. Exit status 1 when a leak shows, 2 on a bad argument.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark_run/benchmark_run.hpp>
#include <qel/qel.hpp>

#include "block_uint128.hpp"
#include "engines/engine_procs.hpp"

using namespace qel;

namespace {

constexpr double kThreshold = 4.5;
constexpr std::size_t kBatch = 10'000;  // calls prepared, then timed, at a time

struct Welch {
    double n[2] = {0, 0}, mean[2] = {0, 0}, m2[2] = {0, 0};
    void Add(int cls, double x) {
        n[cls] += 1;
        const double d = x - mean[cls];
        mean[cls] += d / n[cls];
        m2[cls] += d * (x - mean[cls]);
    }
    double T() const {
        if (n[0] < 2 || n[1] < 2) return 0;
        const double v0 = m2[0] / (n[0] - 1), v1 = m2[1] / (n[1] - 1);
        return (mean[0] - mean[1]) / std::sqrt(v0 / n[0] + v1 / n[1]);
    }
};

struct Input {
    TBlock128 message, key, vector;
};

struct Result {
    double t_all = 0;
    double t_cropped[3] = {0, 0, 0};  // fastest 90, 75, 50 %
    double max_abs = 0;
    double median_ns[2] = {0, 0};
};

Result Measure(const TEngine& engine, std::size_t calls, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const auto block = [&random] {
        return BlockFromUInt128((TUInt128(random()) << 64) | random());
    };
    const Input fixed{block(), block(), block()};
    std::vector<Input> inputs(kBatch);
    std::vector<int> classes(kBatch);
    std::vector<double> times;
    std::vector<int> time_classes;
    times.reserve(calls);
    time_classes.reserve(calls);
    TBlock128 out{};
    // Warm-up: tables, the engine's first calls.
    for (int i = 0; i < 1000; ++i)
        CipherBlock(engine, fixed.message, fixed.key, fixed.vector, out, 1);
    while (times.size() < calls) {
        const std::size_t n = std::min(kBatch, calls - times.size());
        for (std::size_t i = 0; i < n; ++i) {
            classes[i] = int(random() & 1);
            inputs[i] = classes[i] == 0 ? fixed : Input{block(), block(), block()};
        }
        for (std::size_t i = 0; i < n; ++i) {
            const auto start = TBenchmarkClock::now();
            CipherBlock(engine, inputs[i].message, inputs[i].key, inputs[i].vector, out, 1);
            const auto stop = TBenchmarkClock::now();
            times.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
            time_classes.push_back(classes[i]);
        }
    }
    Result r;
    Welch all;
    for (std::size_t i = 0; i < times.size(); ++i) all.Add(time_classes[i], times[i]);
    r.t_all = all.T();
    r.max_abs = std::fabs(r.t_all);
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double fractions[3] = {0.90, 0.75, 0.50};
    for (int c = 0; c < 3; ++c) {
        const double limit = sorted[std::size_t(fractions[c] * double(sorted.size() - 1))];
        Welch cropped;
        for (std::size_t i = 0; i < times.size(); ++i)
            if (times[i] <= limit) cropped.Add(time_classes[i], times[i]);
        r.t_cropped[c] = cropped.T();
        r.max_abs = std::max(r.max_abs, std::fabs(r.t_cropped[c]));
    }
    for (int cls = 0; cls < 2; ++cls) {
        std::vector<double> own;
        for (std::size_t i = 0; i < times.size(); ++i)
            if (time_classes[i] == cls) own.push_back(times[i]);
        std::nth_element(own.begin(), own.begin() + std::ptrdiff_t(own.size() / 2), own.end());
        r.median_ns[cls] = own[own.size() / 2];
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t calls = 1'000'000;
    std::vector<const TEngine*> engines;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0' || n < 1000) {
                std::fprintf(stderr,
                             "qel_timing_leak: --calls needs a whole number of at least 1000\n");
                return 2;
            }
            calls = std::size_t(n);
            continue;
        }
        const TEngine* engine = FindEngine(argv[i]);
        if (engine == nullptr) {
            std::fprintf(stderr, "qel_timing_leak: unknown engine \"%s\" (expected %s)\n", argv[i],
                         EngineNameList().c_str());
            return 2;
        }
        if (!EngineSupported(*engine)) {
            std::fprintf(stderr, "qel_timing_leak: engine %s cannot run here: %s\n", engine->Name,
                         EngineUnsupportedReason(*engine).c_str());
            return 2;
        }
        engines.push_back(engine);
    }
    if (engines.empty())
        for (const TEngine& engine : Engines())
            if (engine.ConstantTime && EngineSupported(engine)) engines.push_back(&engine);

    std::printf(
        "Welch's t, fixed class against random class, %zu timed CipherBlock calls an engine, "
        "clock %s; |t| >= %.1f is a leak\n",
        calls, kBenchmarkClockName, kThreshold);
    std::printf("%-16s %10s %10s %8s %8s %8s %8s  %s\n", "engine", "fixed ns", "random ns", "t all",
                "t 90%", "t 75%", "t 50%", "verdict");
    bool leak = false;
    for (const TEngine* engine : engines) {
        const Result r = Measure(*engine, calls, 0x7E57);
        const bool leaks = r.max_abs >= kThreshold;
        leak = leak || leaks;
        std::printf("%-16s %10.1f %10.1f %8.2f %8.2f %8.2f %8.2f  %s\n", engine->Name,
                    r.median_ns[0], r.median_ns[1], r.t_all, r.t_cropped[0], r.t_cropped[1],
                    r.t_cropped[2], leaks ? "LEAK" : "no leak found");
    }
    return leak ? 1 : 0;
}
