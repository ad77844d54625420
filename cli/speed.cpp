// SPDX-License-Identifier: MIT
#include "speed.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include <benchmark_run/benchmark_run.hpp>
#include <benchmark_run/machine_state.hpp>
#include <qel/qel.hpp>
#include "build_info.hpp"
#include "check.hpp"
#include "compare.hpp"
#include "cpu_placement.hpp"
#include "output.hpp"
#include "quote_text.hpp"
#include "run_loop.hpp"
#include "stats.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define QEL_HAVE_TSC 1
#endif

namespace qel_cli {
namespace {

using qel::TBlock128;
using qel::TEngine;
using Clock = qel::TBenchmarkClock;

constexpr int kDefaultRuns = 11;
constexpr int kReferenceRuns = 3;  // about half a millisecond a block
constexpr double kBytesPerBlock = 16;
constexpr int kWarmUpBlocks = 100;           // a warm-up run's length, at most
constexpr std::size_t kVerifiedBlocks = 16;  // independent mode: the sample checked
constexpr double kMaxSeconds = 86400;
constexpr double kBusyOthers = 0.1;      // CPUs' worth used by others
constexpr double kBusyLoadPerCpu = 0.5;  // 1-minute load average before the run
constexpr double kNoisyIqr = 0.05;       // interquartile range over the median

// Set only by the tests: the timed output is altered before it is checked,
// as a faulty engine's would be, so that the mismatch path can be tried.
constexpr const char* kWrongOutputHook = "QEL_SPEED_TEST_WRONG_OUTPUT";

constexpr const char* kTscName =
    "TSC ticks per byte (time-stamp counter; on a virtual machine not core cycles)";

// Empty when the engine gives every known answer, else what it gave: through
// CipherBlock for the chain, through CipherBlocks for independent blocks,
// the calls each mode times.
std::string KnownAnswerMismatch(const TEngine& engine, SpeedMode mode) {
    const std::span<const qel::TKnownAnswer> rows = qel::BuiltInKnownAnswers();
    std::vector<TBlock128> got(rows.size());
    if (mode == SpeedMode::Independent) {
        CipherRows(engine, rows, got);
    } else {
        for (std::size_t i = 0; i < rows.size(); ++i)
            qel::CipherBlock(engine, rows[i].Message, rows[i].Key, rows[i].Vector, got[i],
                             rows[i].Direction);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const qel::TKnownAnswer& row = rows[i];
        if (got[i] == row.Out) continue;
        return "direction " + std::to_string(row.Direction) + ", key " + qel::FormatBlock(row.Key) +
               ", vector " + qel::FormatBlock(row.Vector) + ", message " +
               qel::FormatBlock(row.Message) + ": expected " + qel::FormatBlock(row.Out) +
               ", got " + qel::FormatBlock(got[i]);
    }
    return {};
}

const char* ModeName(SpeedMode mode) { return mode == SpeedMode::Chain ? "chain" : "independent"; }

std::string Threads(int count) {
    return std::to_string(count) + (count == 1 ? " thread" : " threads");
}

// Fresh blocks for every run, from a generator of their own: the one behind
// FillRandomWords re-seeds from the millisecond clock, and would give the
// same block many times over.
class RandomBlocks {
public:
    void Fill(std::span<TBlock128> blocks) {
        for (TBlock128& block : blocks)
            for (std::uint16_t& word : block.Words) word = std::uint16_t(random_());
    }
    TBlock128 Next() {
        TBlock128 block;
        Fill(std::span(&block, 1));
        return block;
    }

private:
    std::mt19937_64 random_{std::random_device{}()};
};

// blocks chained operations in direction: each result the next key and
// message, B the vector, A the last result. Direction 1 is the window's run.
void RunChain(const TEngine& engine, TBlock128& A, const TBlock128& B, int blocks,
              std::uint8_t direction) {
    if (direction == 1) return qel::RunChainedEncryptions(engine, A, B, blocks);
    TBlock128 C;
    for (int i = 0; i < blocks; ++i) {
        qel::CipherBlock(engine, A, A, B, C, direction);
        std::swap(A, C);
    }
}

// Seconds of wall time for CipherBlocks on every block, split into one
// slice a thread, each thread on its own CPU of cpus (in turn when there
// are more threads). The other threads have started, run one block each
// (their per-thread state is set up) and wait before the clock is read; the
// calling thread takes the first slice. Nothing when the clock did not
// advance.
std::optional<long double> TimeIndependentRun(const TEngine& engine, std::span<TBlock128> blocks,
                                              const TBlock128& key, const TBlock128& vector,
                                              std::uint8_t direction, int threads,
                                              const std::vector<int>& cpus) {
    const auto slice = [&](int t) {
        const std::size_t n = blocks.size(), count = std::size_t(threads);
        return blocks.subspan(n * std::size_t(t) / count,
                              n * std::size_t(t + 1) / count - n * std::size_t(t) / count);
    };
    std::optional<qel_placement::ScopedPin> pinned;
    if (!cpus.empty()) pinned.emplace(qel_placement::CpuOfThread(cpus, 0));
    std::latch ready(threads - 1), go(1), done(threads - 1);
    std::atomic<bool> cancelled{false};
    std::vector<std::thread> workers;
    const auto stop = [&] {
        cancelled = true;
        go.count_down();
        for (std::thread& worker : workers) worker.join();
    };
    for (int t = 1; t < threads; ++t) {
        try {
            workers.emplace_back([&, t] {
                if (!cpus.empty())
                    qel_placement::PinThisThread(qel_placement::CpuOfThread(cpus, t));
                TBlock128 warm{};
                qel::CipherBlocks(engine, std::span(&warm, 1), key, vector, std::span(&warm, 1),
                                  direction);
                ready.count_down();
                go.wait();
                if (cancelled) return;
                const std::span<TBlock128> mine = slice(t);
                qel::CipherBlocks(engine, mine, key, vector, mine, direction);
                done.count_down();
            });
        } catch (const std::system_error& error) {
            stop();
            Fail(kExitFailure, "cannot start thread " + std::to_string(t + 1) + " of " +
                                   std::to_string(threads) + ": " + error.what());
        }
    }
    ready.wait();
    const auto start = Clock::now();
    go.count_down();
    const std::span<TBlock128> mine = slice(0);
    qel::CipherBlocks(engine, mine, key, vector, mine, direction);
    done.wait();
    const auto end = Clock::now();
    for (std::thread& worker : workers) worker.join();
    return RunSeconds(end - start);
}

bool IsReference(const TEngine& engine) { return std::string_view(engine.Name) == "reference"; }

std::string ConstantTimeText(const TEngine& engine) {
    return engine.ConstantTime ? "constant-time" : "variable-time";
}

std::uint64_t ReadTsc() {
#ifdef QEL_HAVE_TSC
    return __rdtsc();
#else
    return 0;
#endif
}

// The fastest engine other than this one that the CPU runs: the first of
// the table's priority order.
const TEngine* Verifier(const TEngine& timed) {
    for (const TEngine& engine : qel::Engines())
        if (&engine != &timed && qel::EngineSupported(engine)) return &engine;
    return nullptr;
}

// The last timed run's inputs and outputs, recomputed by another engine.
struct RunCheck {
    TBlock128 key, vector;             // chain: the starting A and B
    std::vector<std::size_t> indices;  // independent: which blocks of the run
    std::vector<TBlock128> inputs, outputs;
};

struct Row {
    const TEngine* engine;
    int direction, threads;
    int runs;
    bool fewer_runs;
    std::vector<double> samples;  // ns per block, in run order
    double median, q1, q3, median_seconds;
    double tsc_per_ns;  // 0 when no counter can be read
    std::optional<double> cycles_per_byte;
    WarmUpSummary warm_up;
    double timed_seconds;  // from the first timed run's start to the last one's end
    const TEngine* verifier;
};

class Progress {
public:
    Progress() : enabled_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}
    ~Progress() {
        if (shown_) std::fprintf(stderr, "\r%*s\r", 60, "");
    }
    void Show(const char* name, const char* stage, int done) {
        if (!enabled_ || Clock::now() - start_ < std::chrono::seconds(1)) return;
        std::fprintf(stderr, "\rqel speed: %s: %s %d...   ", name, stage, done);
        std::fflush(stderr);
        shown_ = true;
    }

private:
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_;
};

// Recomputes the checked blocks of the last run under verifier; a Failure
// with status 1 naming both engines, the blocks and both results when they
// differ.
void Verify(const Row& row, const RunCheck& check, SpeedMode mode, int blocks) {
    if (row.verifier == nullptr) return;
    const TEngine& other = *row.verifier;
    const auto direction = std::uint8_t(row.direction);
    const auto mismatch = [&](const std::string& what, const TBlock128& got,
                              const TBlock128& expected) {
        Fail(kExitFailure, std::string("the timed output of ") + row.engine->Name +
                               " differs from " + other.Name + "'s, direction " +
                               std::to_string(row.direction) + ": " + what + ": " +
                               row.engine->Name + " gave " + qel::FormatBlock(got) + ", " +
                               other.Name + " gives " + qel::FormatBlock(expected));
    };
    if (mode == SpeedMode::Chain) {
        TBlock128 A = check.key;
        RunChain(other, A, check.vector, blocks, direction);
        if (A != check.outputs[0])
            mismatch("the chain of " + std::to_string(blocks) + " blocks from A " +
                         qel::FormatBlock(check.key) + ", B " + qel::FormatBlock(check.vector),
                     check.outputs[0], A);
        return;
    }
    for (std::size_t k = 0; k < check.indices.size(); ++k) {
        TBlock128 expected;
        qel::CipherBlock(other, check.inputs[k], check.key, check.vector, expected, direction);
        if (expected != check.outputs[k])
            mismatch("block " + std::to_string(check.indices[k] + 1) + " of the run, " +
                         qel::FormatBlock(check.inputs[k]) + " under key " +
                         qel::FormatBlock(check.key) + ", vector " + qel::FormatBlock(check.vector),
                     check.outputs[k], expected);
    }
}

Row Measure(const TEngine& engine, int direction, int threads, const SpeedOptions& options,
            const std::vector<int>& cpus, const CycleCounter& cycles) {
    const char* name = engine.Name;
    Row row{};
    row.engine = &engine;
    row.direction = direction;
    row.threads = threads;
    row.verifier = Verifier(engine);
    int min_runs = options.runs.value_or(kDefaultRuns);
    if (!options.runs && IsReference(engine)) {
        min_runs = kReferenceRuns;
        row.fewer_runs = true;
    }
    Progress progress;

    const bool chain = options.mode == SpeedMode::Chain;
    const auto dir = std::uint8_t(direction);
    RandomBlocks random;
    std::vector<TBlock128> blocks(chain ? 0 : std::size_t(options.blocks));
    // Independent blocks in direction 0 decrypt: under the inverse of the
    // random key, which the key must have.
    const auto draw_key = [&] {
        for (;;) {
            TBlock128 key = random.Next(), inverse;
            if (direction == 1) return key;
            if (qel::InverseKey(key, inverse)) return inverse;
        }
    };
    TBlock128 A = random.Next(), B = random.Next();
    row.warm_up = WarmUp(Clock::now, [&] {
        if (chain) {
            RunChain(engine, A, B, std::min(options.blocks, kWarmUpBlocks), dir);
        } else {
            const auto some =
                std::span(blocks).first(std::min(blocks.size(), std::size_t(kWarmUpBlocks)));
            qel::CipherBlocks(engine, some, A, B, some, dir);
        }
        progress.Show(name, "warm-up", 0);
    });

    RunCheck check;
    if (!chain) {
        const std::size_t count = std::min(kVerifiedBlocks, blocks.size());
        // Spread over the run, the first block and the last among them.
        for (std::size_t k = 0; k < count; ++k)
            check.indices.push_back(count == 1 ? 0 : k * (blocks.size() - 1) / (count - 1));
        check.inputs.resize(count);
        check.outputs.resize(count);
    } else {
        check.outputs.resize(1);
    }
    const bool wrong_output_hook = std::getenv(kWrongOutputHook) != nullptr;

    // Counted around each timed run only, not the drawing of its blocks.
    std::uint64_t counted = 0;
    bool every_run_counted = cycles.Available();
    const auto count_cycles = [&](const std::optional<std::uint64_t>& before) {
        const std::optional<std::uint64_t> after = cycles.Read();
        if (!before || !after || *after < *before)
            every_run_counted = false;
        else
            counted += *after - *before;
    };
    const auto clock0 = Clock::now();
    const std::uint64_t tsc0 = ReadTsc();
    std::vector<long double> seconds;
    double elapsed = 0;
    while (MoreRuns(int(seconds.size()), min_runs, options.seconds, elapsed)) {
        progress.Show(name, "run", int(seconds.size()) + 1);
        std::optional<long double> run;
        if (chain) {
            A = random.Next();
            B = random.Next();
            check.key = A;
            check.vector = B;
            const std::optional<std::uint64_t> before = cycles.Read();
            const auto start = Clock::now();
            RunChain(engine, A, B, options.blocks, dir);
            const auto end = Clock::now();
            count_cycles(before);
            run = RunSeconds(end - start);
            check.outputs[0] = A;
        } else {
            random.Fill(blocks);
            check.key = draw_key();
            check.vector = random.Next();
            for (std::size_t k = 0; k < check.indices.size(); ++k)
                check.inputs[k] = blocks[check.indices[k]];
            const std::optional<std::uint64_t> before = cycles.Read();
            run = TimeIndependentRun(engine, blocks, check.key, check.vector, dir, threads, cpus);
            count_cycles(before);
            for (std::size_t k = 0; k < check.indices.size(); ++k)
                check.outputs[k] = blocks[check.indices[k]];
        }
        if (!run)
            Fail(kExitFailure, std::string("the clock did not advance during run ") +
                                   std::to_string(seconds.size() + 1) + " of " + name + " (" +
                                   qel::kBenchmarkClockName +
                                   " stands still or was stepped back): no figure to report");
        seconds.push_back(*run);
        elapsed = std::chrono::duration<double>(Clock::now() - clock0).count();
    }
    const std::uint64_t tsc1 = ReadTsc();
    const auto clock1 = Clock::now();
    row.timed_seconds = std::chrono::duration<double>(clock1 - clock0).count();
    const double elapsed_ns = row.timed_seconds * 1e9;
    if (tsc1 > tsc0 && elapsed_ns > 0) row.tsc_per_ns = double(tsc1 - tsc0) / elapsed_ns;
    row.runs = int(seconds.size());
    if (every_run_counted && counted > 0)
        row.cycles_per_byte =
            double(counted) / (double(row.runs) * options.blocks * kBytesPerBlock);

    for (long double s : seconds) row.samples.push_back(double(s) * 1e9 / options.blocks);
    row.median = Quantile(row.samples, 0.5);
    row.q1 = Quantile(row.samples, 0.25);
    row.q3 = Quantile(row.samples, 0.75);
    row.median_seconds = row.median * options.blocks / 1e9;

    if (wrong_output_hook) check.outputs.back().Words[0] ^= 1;
    Verify(row, check, options.mode, options.blocks);
    return row;
}

double BlocksPerSecond(const Row& r) { return r.median > 0 ? 1e9 / r.median : 0; }
double MegabytesPerSecond(const Row& r) { return BlocksPerSecond(r) * kBytesPerBlock / 1e6; }
double TscPerByte(const Row& r) { return r.median * r.tsc_per_ns / kBytesPerBlock; }

// The row of the same engine and direction at one thread, or nullptr.
const Row* OneThread(const std::vector<Row>& rows, const Row& row) {
    for (const Row& r : rows)
        if (r.engine == row.engine && r.direction == row.direction && r.threads == 1) return &r;
    return nullptr;
}

// The row of the same engine and thread count in direction 1, or nullptr.
const Row* DirectionOne(const std::vector<Row>& rows, const Row& row) {
    for (const Row& r : rows)
        if (r.engine == row.engine && r.threads == row.threads && r.direction == 1) return &r;
    return nullptr;
}

std::vector<std::string> BuildWarnings() {
    std::vector<std::string> warnings;
    const std::string flags = kCompilerFlags;
    bool optimised = false;
    for (std::size_t at = flags.find("-O"); at != std::string::npos; at = flags.find("-O", at + 2))
        optimised = flags.compare(at, 3, "-O0") != 0;
    bool debug = !optimised;
#ifndef NDEBUG
    debug = true;
#endif
    if (debug)
        warnings.push_back(
            "debug build (no NDEBUG or no optimisation): the timings say little "
            "about the cipher's speed; build with -DCMAKE_BUILD_TYPE=Release");
    if (flags.find("-fsanitize") != std::string::npos)
        warnings.push_back(
            "built with sanitizers: the timings are far slower than a release build");
    return warnings;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// What the machine was doing around the timed work.
struct MachineState {
    MachineFacts facts;
    std::optional<double> load_before, load_after, others_cpu_use;
    std::string date;
    std::string cycles;  // how core cycles were counted, or why not
};

std::vector<std::string> MachineWarnings(const MachineState& machine,
                                         const std::vector<Row>& rows) {
    std::vector<std::string> warnings;
    if (machine.others_cpu_use && *machine.others_cpu_use > kBusyOthers)
        warnings.push_back("the machine was busy: other processes used " +
                           Fixed(*machine.others_cpu_use, 2) +
                           " CPUs during the run; stop them, or time again when it is idle");
    else if (machine.load_before &&
             *machine.load_before >= kBusyLoadPerCpu * machine.facts.logical_cpus)
        warnings.push_back("the machine was busy: the load average was " +
                           Fixed(*machine.load_before, 2) + " before the run, on " +
                           std::to_string(machine.facts.logical_cpus) +
                           " logical CPUs; time again when it is idle");
    for (const Row& r : rows)
        if (r.median > 0 && (r.q3 - r.q1) > kNoisyIqr * r.median)
            warnings.push_back("noisy runs of " + std::string(r.engine->Name) + ", direction " +
                               std::to_string(r.direction) + ", " + Threads(r.threads) +
                               ": the interquartile range is " +
                               Fixed(100 * (r.q3 - r.q1) / r.median, 1) +
                               " % of the median; give more runs (--runs, --seconds) or quiet "
                               "the machine");
    return warnings;
}

std::string OptionalFixed(const std::optional<double>& value, int decimals) {
    return value ? Fixed(*value, decimals) : "unknown";
}

std::string DirectionText(const SpeedOptions& options) {
    if (options.directions.size() == 2) return "both, 1 then 0";
    return options.directions[0] == 1 ? "1 (encryption's steps)" : "0 (the mirrored steps)";
}

std::string TextHeader(const SpeedOptions& options, const TEngine& in_use,
                       const MachineState& machine, const std::vector<std::string>& warnings) {
    const std::string blocks = std::to_string(options.blocks);
    const bool chain = options.mode == SpeedMode::Chain;
    std::string text = chain ? "qel speed: chained operations, " + blocks +
                                   " blocks a run (each result is the next key and message)\n"
                             : "qel speed: independent blocks, " + blocks +
                                   " fresh random blocks a run under one random key and vector\n";
    if (chain && options.directions == std::vector<int>{1})
        text = "qel speed: chained encryptions, " + blocks +
               " blocks a run (each result is the next key and message)\n";
    text += "mode:        " + std::string(ModeName(options.mode));
    if (chain) {
        text += " (CipherBlock, one block after the other)\n";
    } else {
        text += " (CipherBlocks), ";
        if (options.threads.size() == 1) {
            text += Threads(options.threads[0]);
        } else {
            text += "threads";
            for (std::size_t i = 0; i < options.threads.size(); ++i)
                text += (i ? ", " : " ") + std::to_string(options.threads[i]);
        }
        text += ", each on its own CPU of the allowed set\n";
    }
    text += "direction:   " + DirectionText(options) + "\n";
    text += "engine:      " + std::string(in_use.Name) + " (" + ConstantTimeText(in_use) +
            "), the engine in use\n";
    text += "CPU:         " + qel::CpuBrand() + "\n";
    const MachineFacts& facts = machine.facts;
    text += "machine:     " + std::to_string(facts.logical_cpus) + " logical CPUs, " +
            (!facts.hypervisor   ? "hypervisor unknown"
             : *facts.hypervisor ? "under a hypervisor"
                                 : "no hypervisor") +
            "; frequency governor " + facts.governor + ", boost " + facts.boost + "\n";
    text += "load:        1-minute load average " + OptionalFixed(machine.load_before, 2) +
            " before, " + OptionalFixed(machine.load_after, 2) + " after; other processes used " +
            OptionalFixed(machine.others_cpu_use, 2) + " CPUs during the run\n";
    text += "qel:         " + std::string(kVersion) + ", " + machine.date + "\n";
    text += "compiler:    " + std::string(kCompiler) + "\n";
    text += "flags:       " + std::string(kCompilerFlags) + "\n";
    text += "build type:  " + std::string(*kBuildType ? kBuildType : "(none)") + "\n";
    text += "clock:       " + std::string(qel::kBenchmarkClockName) + "\n";
    text += "cycles:      " + machine.cycles + "\n";
    for (const std::string& warning : warnings) text += "warning:     " + warning + "\n";
    return text;
}

std::string TextRow(const Row& r, const std::vector<Row>& rows, const SpeedOptions& options) {
    const std::string features = r.engine->Features;
    std::string text = "\n";
    text += std::string(r.engine->Name) + " (" + ConstantTimeText(*r.engine) +
            "; features in use: " + (features.empty() ? "none" : features) +
            "), known answers correct, direction " + std::to_string(r.direction) + ", ";
    if (options.mode == SpeedMode::Independent) text += Threads(r.threads) + ", ";
    text += std::to_string(r.runs) + " runs";
    if (r.fewer_runs)
        text += " (fewer than " + std::to_string(kDefaultRuns) +
                " because the reference is slow; --runs sets the count)";
    text += "\n";
    text += "  warm-up:            " + Fixed(double(r.warm_up.elapsed.count()) / 1e9, 3) + " s (" +
            std::to_string(r.warm_up.runs) + " runs" +
            (r.warm_up.clock_stalled ? ", ended because the clock stood still" : "") + "), then " +
            std::to_string(r.runs) + " timed runs in " + Fixed(r.timed_seconds, 3) + " s\n";
    text += "  ns per block:       median " + Fixed(r.median, 1) + ", q1 " + Fixed(r.q1, 1) +
            ", q3 " + Fixed(r.q3, 1) + "\n";
    text += "  blocks per second:  " + Fixed(BlocksPerSecond(r), 1) + "\n";
    if (r.threads > 1) {
        if (const Row* one = OneThread(rows, r))
            text += "  speed-up:           " + Fixed(one->median / r.median, 2) +
                    " over 1 thread, parallel efficiency " +
                    Fixed(100 * one->median / r.median / r.threads, 1) + " %\n";
        else
            text += "  speed-up:           not measured (put 1 in the --threads list)\n";
    }
    text += "  MB/s:               " + Fixed(MegabytesPerSecond(r), 3) + "\n";
    if (r.tsc_per_ns > 0)
        text += "  " + std::string(kTscName) + ": " + Fixed(TscPerByte(r), 1) + "\n";
    if (r.cycles_per_byte)
        text += "  core cycles per byte (every thread's, over the timed runs): " +
                Fixed(*r.cycles_per_byte, 1) + "\n";
    if (r.direction == 0)
        if (const Row* one = DirectionOne(rows, r))
            text += "  direction 0 / direction 1: " + Fixed(r.median / one->median, 3) +
                    " (median ns per block)\n";
    if (options.mode == SpeedMode::Chain && r.direction == 1)
        text += "  " + qel::TimingMessage(r.median_seconds) + "\n";
    text += r.verifier ? std::string("  timed output verified against ") + r.verifier->Name + "\n"
                       : std::string("  timed output not verified: no other engine runs here\n");
    return text;
}

// A number as JSON, null when it is not finite.
Json Number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }
Json Number(const std::optional<double>& value) { return value ? Number(*value) : Json(); }

Json JsonRecord(const SpeedOptions& options, const TEngine& in_use, const MachineState& machine,
                const std::vector<Row>& rows, const std::vector<SkippedEngine>& skipped,
                const std::vector<std::string>& warnings) {
    Json json = {{"mode", ModeName(options.mode)},
                 {"threads", options.threads[0]},
                 {"blocks", options.blocks}};
    if (options.runs) json["runs"] = *options.runs;
    if (options.seconds) json["seconds"] = *options.seconds;
    json["engine"] = {{"name", in_use.Name}, {"constant_time", in_use.ConstantTime}};
    json["cpu"] = qel::CpuBrand();
    json["compiler"] = kCompiler;
    json["compiler_flags"] = kCompilerFlags;
    json["build_type"] = kBuildType;
    json["clock"] = qel::kBenchmarkClockName;
    json["warnings"] = warnings;
    json["version"] = kVersion;
    json["date"] = machine.date;
    json["direction"] = options.directions.size() == 2 ? Json("both") : Json(options.directions[0]);
    json["machine"] = {
        {"logical_cpus", machine.facts.logical_cpus},
        {"hypervisor", machine.facts.hypervisor ? Json(*machine.facts.hypervisor) : Json()},
        {"governor", machine.facts.governor},
        {"boost", machine.facts.boost},
        {"load_average_before", Number(machine.load_before)},
        {"load_average_after", Number(machine.load_after)},
        {"others_cpu_use", Number(machine.others_cpu_use)}};
    json["cycles"] = machine.cycles;
    Json& implementations = json["implementations"] = Json::array();
    for (const Row& r : rows) {
        Json row = {{"name", r.engine->Name},
                    {"features", r.engine->Features},
                    {"constant_time", r.engine->ConstantTime},
                    {"known_answers", "correct"},
                    {"runs", r.runs},
                    {"ns_per_block",
                     {{"median", Number(r.median)}, {"q1", Number(r.q1)}, {"q3", Number(r.q3)}}},
                    {"blocks_per_second", Number(BlocksPerSecond(r))},
                    {"megabytes_per_second", Number(MegabytesPerSecond(r))},
                    {"tsc_ticks_per_byte", r.tsc_per_ns > 0 ? Number(TscPerByte(r)) : Json()},
                    {"median_seconds", Number(r.median_seconds)}};
        if (options.mode == SpeedMode::Chain && r.direction == 1)
            row["message"] = qel::TimingMessage(r.median_seconds);
        Json& samples = row["samples_ns_per_block"] = Json::array();
        for (double sample : r.samples) samples.push_back(Number(sample));
        row["mode"] = ModeName(options.mode);
        row["direction"] = r.direction;
        row["threads"] = r.threads;
        if (r.threads > 1)
            if (const Row* one = OneThread(rows, r)) {
                row["speedup"] = Number(one->median / r.median);
                row["efficiency"] = Number(one->median / r.median / r.threads);
            }
        if (r.direction == 0)
            if (const Row* one = DirectionOne(rows, r))
                row["ratio_to_direction_1"] = Number(r.median / one->median);
        row["cycles_per_byte"] = Number(r.cycles_per_byte);
        row["warm_up_seconds"] = double(r.warm_up.elapsed.count()) / 1e9;
        row["warm_up_runs"] = r.warm_up.runs;
        row["timed_seconds"] = r.timed_seconds;
        row["verified_against"] = r.verifier ? Json(r.verifier->Name) : Json();
        implementations.push_back(std::move(row));
    }
    Json& skipped_rows = json["skipped"] = Json::array();
    for (const SkippedEngine& s : skipped)
        skipped_rows.push_back({{"name", s.engine->Name}, {"reason", s.reason}});
    return json;
}

// A CPU or file name need not be UTF-8: its bad bytes become U+FFFD rather
// than an exception.
std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Checks every selected implementation against known answers (a Failure with
// status 1 when one is wrong), times it, verifies its output, and reports;
// with a baseline, compares. Returns the exit status.
int RunSpeed(const SpeedOptions& options, const Record* baseline, bool fail_if_slower) {
    const TEngine& in_use = qel::ActiveEngine();
    const std::vector<const TEngine*>& selected = options.engines.engines;
    const std::vector<SkippedEngine>& skipped = options.engines.skipped;

    for (const TEngine* engine : selected) {
        const std::string mismatch = KnownAnswerMismatch(*engine, options.mode);
        if (!mismatch.empty())
            Fail(kExitFailure, std::string("implementation ") + engine->Name +
                                   " gives a wrong known answer, not timing it: " + mismatch);
    }

    std::vector<std::string> warnings = BuildWarnings();
    if (options.json)
        for (const std::string& warning : warnings) ReportError("warning: " + warning);

    MachineState machine{ReadMachineFacts(), LoadAverage(), {}, {}, UtcDate(), {}};
    const std::vector<int> cpus = qel_placement::AllowedCpus();
    const CycleCounter cycles;
    machine.cycles = cycles.Available()
                         ? "core cycles counted by perf_event_open (user space, every thread)"
                         : "not counted: " + cycles.Why();
    std::vector<Row> rows;
    {
        const BusyMeter busy;
        for (const TEngine* engine : selected)
            for (const int direction : options.directions)
                for (const int threads : options.threads)
                    rows.push_back(Measure(*engine, direction, threads, options, cpus, cycles));
        machine.others_cpu_use = busy.OthersCpuUse();
    }
    machine.load_after = LoadAverage();
    const std::vector<std::string> judged = MachineWarnings(machine, rows);
    if (options.json)
        for (const std::string& warning : judged) ReportError("warning: " + warning);
    warnings.insert(warnings.end(), judged.begin(), judged.end());

    // The whole report is built before any of it is written, so that an
    // interrupted run leaves no partial report.
    const Json record = JsonRecord(options, in_use, machine, rows, skipped, warnings);
    std::string report;
    std::optional<Comparison> comparison;
    if (baseline != nullptr)
        comparison = CompareRecords(*baseline, RecordFromJson(record, "this run"));
    if (options.json) {
        report = comparison ? Dump({{"record", record}, {"comparison", comparison->json}})
                            : Dump(record);
    } else {
        report = TextHeader(options, in_use, machine, warnings);
        for (const SkippedEngine& s : skipped)
            report += '\n' + std::string(s.engine->Name) + ": skipped, " + s.reason + "\n";
        for (const Row& r : rows) report += TextRow(r, rows, options);
        if (comparison) report += "\n" + comparison->text;
    }
    WriteOut(report);
    FlushOut();
    return fail_if_slower && comparison && comparison->slower ? kExitFailure : 0;
}

int ParseCount(std::string_view option, std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 1)
        Fail(kExitUsage, std::string(option) + " " + qel::QuoteText(text) +
                             ": expected a whole number from 1 to 2147483647");
    return value;
}

double ParseSeconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !(value > 0) ||
        value > kMaxSeconds)
        Fail(kExitUsage, "--seconds " + qel::QuoteText(text) +
                             ": expected a number of seconds above 0, at most 86400");
    return value;
}

// The baseline's mode, directions, thread counts, blocks and runs.
void TakeFromBaseline(const Record& baseline, SpeedOptions& options) {
    const Json& json = baseline.json;
    options.mode =
        baseline.rows[0].mode == "independent" ? SpeedMode::Independent : SpeedMode::Chain;
    options.directions.clear();
    options.threads.clear();
    for (const int direction : {1, 0})
        for (const RecordRow& row : baseline.rows)
            if (row.direction == direction) {
                options.directions.push_back(direction);
                break;
            }
    for (const RecordRow& row : baseline.rows)
        if (std::find(options.threads.begin(), options.threads.end(), row.threads) ==
            options.threads.end())
            options.threads.push_back(row.threads);
    if (options.mode == SpeedMode::Chain) options.threads = {1};
    const int logical_cpus = ReadMachineFacts().logical_cpus;
    for (const int threads : options.threads)
        if (threads > kMaxThreadsPerCpu * logical_cpus)
            Fail(kExitFailure, baseline.file + ": " + std::to_string(threads) +
                                   " threads, more than this machine allows (" +
                                   std::to_string(kMaxThreadsPerCpu) + " times its " +
                                   std::to_string(logical_cpus) + " logical CPUs)");
    options.blocks = baseline.rows[0].blocks;
    if (json.contains("runs") && json["runs"].is_number_integer() &&
        json["runs"].get<long long>() > 0 && json["runs"].get<long long>() <= 2147483647)
        options.runs = json["runs"].get<int>();
    if (json.contains("seconds") && json["seconds"].is_number() &&
        json["seconds"].get<double>() > 0 && json["seconds"].get<double>() <= kMaxSeconds)
        options.seconds = json["seconds"].get<double>();
}

}  // namespace

std::vector<int> ParseThreadList(std::string_view text, int logical_cpus) {
    const long long bound = static_cast<long long>(kMaxThreadsPerCpu) * logical_cpus;
    std::vector<int> counts;
    if (text == "all") {
        for (int n = 1; n <= logical_cpus; ++n) counts.push_back(n);
        return counts;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text.substr(start, comma - start);
        const int count = ParseCount("--threads", item);
        if (count > bound)
            Fail(kExitUsage, "--threads " + qel::QuoteText(item) + ": at most " +
                                 std::to_string(bound) + " (" + std::to_string(kMaxThreadsPerCpu) +
                                 " times the " + std::to_string(logical_cpus) + " logical CPUs)");
        if (std::find(counts.begin(), counts.end(), count) != counts.end())
            Fail(kExitUsage, "--threads " + qel::QuoteText(text) + ": " + std::to_string(count) +
                                 " is given twice");
        counts.push_back(count);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return counts;
}

int RunSpeedCommand(const ParsedCommand& parsed) {
    SpeedOptions options;
    options.engines = ChooseEngines(parsed.Value("--impl"), "speed");
    const auto baseline_file = parsed.Value("--compare");
    if (baseline_file)
        for (const char* option :
             {"--mode", "--direction", "--threads", "--runs", "--blocks", "--seconds"})
            if (parsed.Has(option))
                Fail(kExitUsage, std::string(option) +
                                     " cannot be given with --compare: the "
                                     "run repeats the baseline's" +
                                     SeeHelp("speed"));
    if (parsed.Has("--fail-if-slower") && !baseline_file)
        Fail(kExitUsage, "--fail-if-slower needs --compare BASELINE.json" + SeeHelp("speed"));
    if (const auto mode = parsed.Value("--mode")) {
        if (*mode == "independent")
            options.mode = SpeedMode::Independent;
        else if (*mode != "chain")
            Fail(kExitUsage,
                 "bad --mode " + qel::QuoteText(*mode) + ": expected chain or independent");
    }
    if (const auto direction = parsed.Value("--direction")) {
        if (*direction == "both")
            options.directions = {1, 0};
        else if (*direction == "0" || *direction == "1")
            options.directions = {*direction == "1"};
        else
            Fail(kExitUsage,
                 "bad --direction " + qel::QuoteText(*direction) + ": expected 1, 0 or both");
    }
    if (const auto threads = parsed.Value("--threads")) {
        if (options.mode != SpeedMode::Independent)
            Fail(kExitUsage,
                 "--threads is for --mode independent only: the chain is one block "
                 "after the other" +
                     SeeHelp("speed"));
        options.threads = ParseThreadList(*threads, ReadMachineFacts().logical_cpus);
    }
    if (const auto runs = parsed.Value("--runs")) options.runs = ParseCount("--runs", *runs);
    if (const auto seconds = parsed.Value("--seconds")) options.seconds = ParseSeconds(*seconds);
    if (const auto blocks = parsed.Value("--blocks"))
        options.blocks = ParseCount("--blocks", *blocks);
    options.json = parsed.Has("--json");
    std::optional<Record> baseline;
    if (baseline_file) {
        baseline = ReadRecord(std::string(*baseline_file));
        TakeFromBaseline(*baseline, options);
    }
    return RunSpeed(options, baseline ? &*baseline : nullptr, parsed.Has("--fail-if-slower"));
}

}  // namespace qel_cli
