// SPDX-License-Identifier: MIT
// A statistical check that the block operations' time does not depend on
// their inputs: Welch's t-test between a fixed class and a random class
// that differ in one input only (the key, the message or the vector; the
// other two are the same fixed values in both), the classes interleaved at
// random, over many timed calls (the dudect method). The fixed value is a
// small one (split value below 2^16), which a loop over the value's length
// or a shortcut for small numbers would run through faster. Each engine is
// measured on CipherBlock and on CipherBlocks of 9 blocks (a full group of
// eight lanes and a single block on the widest engine), in both directions;
// InverseKey, which runs on no engine, on its key. A variable-time engine is
// measured the same way as the positive control: its t must show a leak, or
// the run was too noisy to see one. |t| at or above 4.5 counts as a leak.
// Run as
//   qel_timing_leak [--calls N] [--control ENGINE] [ENGINE...]
// (default: 200,000 calls a row, every constant-time engine this CPU runs,
// and clmul, or portable where clmul cannot run, as the control). t is
// computed on all measurements and on the fastest 90, 75 and 50 %, which
// drops the calls that an interrupt or another process slowed down. Exit
// status 1 when a constant-time row leaks or the control shows no leak, 2 on
// a bad argument.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark_run/benchmark_run.hpp>
#include <qel/qel.hpp>

#include "block_uint128.hpp"

using namespace qel;

namespace {

constexpr double kThreshold = 4.5;
constexpr std::size_t kBatch = 10'000;  // calls prepared, then timed, at a time
constexpr std::size_t kBlocks = 9;      // CipherBlocks' block count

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

enum class TOperation { Block, Blocks, Inverse };
enum class TVaried { Key, Message, Vector };

const char* Name(TOperation operation) {
    switch (operation) {
        case TOperation::Block: return "CipherBlock";
        case TOperation::Blocks: return "CipherBlocks";
        case TOperation::Inverse: return "InverseKey";
    }
    return "";
}

const char* Name(TVaried varied) {
    switch (varied) {
        case TVaried::Key: return "key";
        case TVaried::Message: return "message";
        case TVaried::Vector: return "vector";
    }
    return "";
}

struct TRow {
    const TEngine* Engine;  // nullptr for InverseKey
    TOperation Operation;
    std::uint8_t Direction;
    TVaried Varied;
    bool Control;
};

struct Input {
    TBlock128 Key, Vector;
    TBlock128 Messages[kBlocks];
};

struct Result {
    std::size_t calls[2] = {0, 0};
    double t_all = 0;
    double t_cropped[3] = {0, 0, 0};  // fastest 90, 75, 50 %
    double max_abs = 0;
    double median_ns[2] = {0, 0};
};

Result Analyse(const std::vector<double>& times, const std::vector<int>& classes) {
    Result r;
    Welch all;
    for (std::size_t i = 0; i < times.size(); ++i) {
        all.Add(classes[i], times[i]);
        ++r.calls[classes[i]];
    }
    r.t_all = all.T();
    r.max_abs = std::fabs(r.t_all);
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const double fractions[3] = {0.90, 0.75, 0.50};
    for (int c = 0; c < 3; ++c) {
        const double limit = sorted[std::size_t(fractions[c] * double(sorted.size() - 1))];
        Welch cropped;
        for (std::size_t i = 0; i < times.size(); ++i)
            if (times[i] <= limit) cropped.Add(classes[i], times[i]);
        r.t_cropped[c] = cropped.T();
        r.max_abs = std::max(r.max_abs, std::fabs(r.t_cropped[c]));
    }
    for (int cls = 0; cls < 2; ++cls) {
        std::vector<double> own;
        for (std::size_t i = 0; i < times.size(); ++i)
            if (classes[i] == cls) own.push_back(times[i]);
        if (own.empty()) continue;
        std::nth_element(own.begin(), own.begin() + std::ptrdiff_t(own.size() / 2), own.end());
        r.median_ns[cls] = own[own.size() / 2];
    }
    return r;
}

// One call of the row's operation; out is where the results go.
inline void Call(const TRow& row, const Input& in, TBlock128 (&out)[kBlocks]) {
    switch (row.Operation) {
        case TOperation::Block:
            CipherBlock(*row.Engine, in.Messages[0], in.Key, in.Vector, out[0], row.Direction);
            break;
        case TOperation::Blocks:
            CipherBlocks(*row.Engine, in.Messages, in.Key, in.Vector, out, row.Direction);
            break;
        case TOperation::Inverse: InverseKey(in.Key, out[0]); break;
    }
}

Result Measure(const TRow& row, std::size_t calls, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const auto block = [&random] {
        return BlockFromUInt128((TUInt128(random()) << 64) | random());
    };
    // The fixed class: random blocks, and the varied input small.
    Input fixed{block(), block(), {}};
    for (TBlock128& m : fixed.Messages) m = block();
    const auto small = [&random] { return BlockFromUInt128(1 + random() % 0xFFFF); };
    switch (row.Varied) {
        case TVaried::Key: fixed.Key = small(); break;
        case TVaried::Message:
            for (TBlock128& m : fixed.Messages) m = small();
            break;
        case TVaried::Vector: fixed.Vector = small(); break;
    }
    std::vector<Input> inputs(kBatch, fixed);
    std::vector<int> batch_classes(kBatch);
    std::vector<double> times;
    std::vector<int> classes;
    times.reserve(calls);
    classes.reserve(calls);
    TBlock128 out[kBlocks] = {};
    // Warm-up: tables, the engine's first calls.
    for (int i = 0; i < 1000; ++i) Call(row, fixed, out);
    while (times.size() < calls) {
        const std::size_t n = std::min(kBatch, calls - times.size());
        for (std::size_t i = 0; i < n; ++i) {
            batch_classes[i] = int(random() & 1);
            inputs[i] = fixed;
            if (batch_classes[i] == 0) continue;
            switch (row.Varied) {
                case TVaried::Key: inputs[i].Key = block(); break;
                case TVaried::Message:
                    for (TBlock128& m : inputs[i].Messages) m = block();
                    break;
                case TVaried::Vector: inputs[i].Vector = block(); break;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            const auto start = TBenchmarkClock::now();
            Call(row, inputs[i], out);
            const auto stop = TBenchmarkClock::now();
            times.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
            classes.push_back(batch_classes[i]);
        }
    }
    return Analyse(times, classes);
}

// The rows of one engine: each operation, direction and varied input.
void AddEngineRows(const TEngine* engine, bool control, std::vector<TRow>& rows) {
    for (TOperation operation : {TOperation::Block, TOperation::Blocks})
        for (std::uint8_t direction : {1, 0})
            for (TVaried varied : {TVaried::Key, TVaried::Message, TVaried::Vector})
                rows.push_back({engine, operation, direction, varied, control});
}

const TEngine* FindSupportedEngine(std::string_view name, const char* what) {
    const TEngine* engine = FindEngine(name);
    if (engine == nullptr) {
        std::fprintf(stderr, "qel_timing_leak: unknown %s \"%.*s\" (expected %s)\n", what,
                     int(name.size()), name.data(), EngineNameList().c_str());
        return nullptr;
    }
    if (!EngineSupported(*engine)) {
        std::fprintf(stderr, "qel_timing_leak: engine %s cannot run here: %s\n", engine->Name,
                     EngineUnsupportedReason(*engine).c_str());
        return nullptr;
    }
    return engine;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t calls = 200'000;
    std::vector<const TEngine*> engines;
    const TEngine* control = nullptr;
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
        if (std::strcmp(argv[i], "--control") == 0 && i + 1 < argc) {
            control = FindSupportedEngine(argv[++i], "control engine");
            if (control == nullptr) return 2;
            if (control->ConstantTime) {
                std::fprintf(stderr,
                             "qel_timing_leak: the control must be a variable-time engine, not "
                             "%s\n",
                             control->Name);
                return 2;
            }
            continue;
        }
        const TEngine* engine = FindSupportedEngine(argv[i], "engine");
        if (engine == nullptr) return 2;
        engines.push_back(engine);
    }
    if (engines.empty())
        for (const TEngine& engine : Engines())
            if (engine.ConstantTime && EngineSupported(engine)) engines.push_back(&engine);
    if (control == nullptr)
        for (const char* name : {"clmul", "portable"}) {
            const TEngine* engine = FindEngine(name);
            if (engine != nullptr && EngineSupported(*engine)) {
                control = engine;
                break;
            }
        }

    std::vector<TRow> rows;
    for (const TEngine* engine : engines) AddEngineRows(engine, !engine->ConstantTime, rows);
    rows.push_back({nullptr, TOperation::Inverse, 0, TVaried::Key, false});
    if (control != nullptr) AddEngineRows(control, true, rows);

    std::printf(
        "Welch's t, a fixed small input against a random one, the other inputs fixed; %zu timed "
        "calls a row (CipherBlocks of %zu blocks), clock %s; |t| >= %.1f is a leak; the "
        "control, variable-time, must leak\n",
        calls, kBlocks, kBenchmarkClockName, kThreshold);
    std::printf("%-16s %-13s %3s %-8s %7s %7s %10s %10s %8s %8s %8s %8s  %s\n", "engine",
                "operation", "dir", "varied", "fixed", "random", "fixed ns", "random ns", "t all",
                "t 90%", "t 75%", "t 50%", "verdict");
    bool fail = false;
    std::uint64_t seed = 0x7E57;
    for (const TRow& row : rows) {
        const Result r = Measure(row, calls, seed++);
        const bool leaks = r.max_abs >= kThreshold;
        const char* verdict = row.Control ? (leaks ? "leak (control)" : "NO LEAK IN THE CONTROL")
                                          : (leaks ? "LEAK" : "no leak found");
        fail = fail || leaks != row.Control;
        const char* direction = row.Operation == TOperation::Inverse ? "-"
                                : row.Direction != 0                 ? "1"
                                                                     : "0";
        std::printf("%-16s %-13s %3s %-8s %7zu %7zu %10.1f %10.1f %8.2f %8.2f %8.2f %8.2f  %s\n",
                    row.Engine != nullptr ? row.Engine->Name : "-", Name(row.Operation), direction,
                    Name(row.Varied), r.calls[0], r.calls[1], r.median_ns[0], r.median_ns[1],
                    r.t_all, r.t_cropped[0], r.t_cropped[1], r.t_cropped[2], verdict);
        std::fflush(stdout);
    }
    return fail ? 1 : 0;
}
