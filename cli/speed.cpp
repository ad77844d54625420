// SPDX-License-Identifier: MIT
#include "speed.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <latch>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "build_info.hpp"
#include "check.hpp"
#include "known_answers.hpp"
#include "output.hpp"
#include "run_loop.hpp"
#include <nlohmann/json.hpp>
#include <qel/qel.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define QEL_HAVE_TSC 1
#endif

namespace qel_cli {
namespace {

using qel::TEngine;
using Clock = qel::TBenchmarkClock;

constexpr int kDefaultRuns = 11;
constexpr int kReferenceRuns = 3;  // about half a millisecond a block
constexpr double kBytesPerBlock = 16;

constexpr const char* kTscName =
    "TSC ticks per byte (time-stamp counter; on a virtual machine not core cycles)";

qel::TBlock128 Block(const char* text) {
    qel::TBlock128 block{};
    qel::ParseBlock(text, block);
    return block;
}

// Empty when the engine gives every known answer, else what it gave: through
// CipherBlock for the chain, through CipherBlocks for independent blocks,
// the calls each mode times.
std::string KnownAnswerMismatch(const TEngine& engine, SpeedMode mode) {
    std::vector<KnownAnswerRow> rows;
    for (const KnownAnswer& row : kKnownAnswers)
        rows.push_back({std::uint8_t(row.direction[0] - '0'), Block(row.key), Block(row.vector),
                        Block(row.message), Block(row.out)});
    std::vector<qel::TBlock128> got(rows.size());
    if (mode == SpeedMode::Independent) {
        CipherRows(engine, rows, got);
    } else {
        for (std::size_t i = 0; i < rows.size(); ++i)
            qel::CipherBlock(engine, rows[i].message, rows[i].key, rows[i].vector, got[i],
                             rows[i].direction);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (got[i] == rows[i].out) continue;
        const KnownAnswer& row = kKnownAnswers[i];
        return std::string("direction ") + row.direction + ", key " + row.key + ", vector " +
               row.vector + ", message " + row.message + ": expected " + row.out + ", got " +
               qel::FormatBlock(got[i]);
    }
    return {};
}

const char* ModeName(SpeedMode mode) {
    return mode == SpeedMode::Chain ? "chain" : "independent";
}

// Fresh blocks for every independent run, from a generator of their own: the
// one behind FillRandomWords re-seeds from the millisecond clock, and would
// give the same block many times over.
class RandomBlocks {
public:
    void Fill(std::span<qel::TBlock128> blocks) {
        for (qel::TBlock128& block : blocks)
            for (std::uint16_t& word : block.Words) word = std::uint16_t(random_());
    }

private:
    std::mt19937_64 random_{std::random_device{}()};
};

// Seconds of wall time for CipherBlocks on every block in direction 1, split
// into one slice a thread. The other threads have started, run one block
// each (their per-thread state is set up) and wait before the clock is read;
// the calling thread takes the first slice.
long double TimeIndependentRun(const TEngine& engine, std::span<qel::TBlock128> blocks, const qel::TBlock128& key,
                               const qel::TBlock128& vector, int threads) {
    const auto slice = [&](int t) {
        const std::size_t n = blocks.size(), count = std::size_t(threads);
        return blocks.subspan(n * std::size_t(t) / count,
                              n * std::size_t(t + 1) / count - n * std::size_t(t) / count);
    };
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
                qel::TBlock128 warm{};
                qel::CipherBlocks(engine, std::span(&warm, 1), key, vector, std::span(&warm, 1), 1);
                ready.count_down();
                go.wait();
                if (cancelled) return;
                const std::span<qel::TBlock128> mine = slice(t);
                qel::CipherBlocks(engine, mine, key, vector, mine, 1);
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
    const std::span<qel::TBlock128> mine = slice(0);
    qel::CipherBlocks(engine, mine, key, vector, mine, 1);
    done.wait();
    const auto end = Clock::now();
    for (std::thread& worker : workers) worker.join();
    return RunSeconds(end - start).value_or(0);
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

// Quantile p of sorted samples, interpolating linearly between the two
// nearest ranks.
double Quantile(const std::vector<double>& sorted, double p) {
    const double h = (double(sorted.size()) - 1) * p;
    const std::size_t low = std::size_t(std::floor(h));
    const std::size_t high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (h - double(low)) * (sorted[high] - sorted[low]);
}

struct Result {
    const TEngine* engine;
    int runs;
    bool fewer_runs;
    std::vector<double> samples;  // ns per block, in run order
    double median, q1, q3;
    double median_seconds;
    double tsc_per_ns;  // 0 when no counter can be read
};

class Progress {
public:
    Progress() : enabled_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}
    ~Progress() {
        if (shown_) std::fprintf(stderr, "\r%*s\r", 60, "");
    }
    void Show(const char* name, const char* stage, int done, int total) {
        if (!enabled_ || Clock::now() - start_ < std::chrono::seconds(1)) return;
        std::fprintf(stderr, "\rqel speed: %s: %s %d of %d...   ", name, stage, done, total);
        std::fflush(stderr);
        shown_ = true;
    }

private:
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_;
};

Result Measure(const TEngine& engine, const SpeedOptions& options) {
    const char* name = engine.Name;
    Result result{&engine, options.runs.value_or(kDefaultRuns), false, {}, 0, 0, 0, 0, 0};
    if (!options.runs && IsReference(engine)) {
        result.runs = kReferenceRuns;
        result.fewer_runs = true;
    }
    Progress progress;

    const bool chain = options.mode == SpeedMode::Chain;
    RandomBlocks random;
    std::vector<qel::TBlock128> blocks(chain ? 0 : std::size_t(options.blocks));
    qel::TBlock128 A, B;
    random.Fill(std::span(&A, 1));
    random.Fill(std::span(&B, 1));
    WarmUp(Clock::now, [&] {
        if (chain) {
            qel::RunChainedEncryptions(engine, A, B, std::min(options.blocks, 100));
        } else {
            const auto some = std::span(blocks).first(std::min(blocks.size(), std::size_t(100)));
            qel::CipherBlocks(engine, some, A, B, some, 1);
        }
        progress.Show(name, "warm-up", 0, result.runs);
    });

    const auto clock0 = Clock::now();
    const std::uint64_t tsc0 = ReadTsc();
    std::vector<long double> seconds;
    for (int run = 0; run < result.runs; ++run) {
        progress.Show(name, "run", run + 1, result.runs);
        if (chain) {
            seconds.push_back(qel::TimeChainedRun(engine, options.blocks));
        } else {
            random.Fill(blocks);
            random.Fill(std::span(&A, 1));
            random.Fill(std::span(&B, 1));
            seconds.push_back(TimeIndependentRun(engine, blocks, A, B, options.threads));
        }
    }
    const std::uint64_t tsc1 = ReadTsc();
    const auto clock1 = Clock::now();
    const double elapsed_ns = std::chrono::duration<double, std::nano>(clock1 - clock0).count();
    if (tsc1 > tsc0 && elapsed_ns > 0) result.tsc_per_ns = double(tsc1 - tsc0) / elapsed_ns;

    for (std::size_t run = 0; run < seconds.size(); ++run) {
        if (!(seconds[run] > 0))
            Fail(kExitFailure, std::string("the clock did not advance during run ") +
                                   std::to_string(run + 1) + " of " + name + " (" +
                                   qel::kBenchmarkClockName +
                                   " stands still or was stepped back): no figure to report");
        result.samples.push_back(double(seconds[run]) * 1e9 / options.blocks);
    }
    std::vector<double> sorted = result.samples;
    std::sort(sorted.begin(), sorted.end());
    result.median = Quantile(sorted, 0.5);
    result.q1 = Quantile(sorted, 0.25);
    result.q3 = Quantile(sorted, 0.75);
    result.median_seconds = result.median * options.blocks / 1e9;
    return result;
}

double BlocksPerSecond(const Result& r) { return r.median > 0 ? 1e9 / r.median : 0; }
double MegabytesPerSecond(const Result& r) { return BlocksPerSecond(r) * kBytesPerBlock / 1e6; }
double TscPerByte(const Result& r) { return r.median * r.tsc_per_ns / kBytesPerBlock; }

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
        warnings.push_back("debug build (no NDEBUG or no optimisation): the timings say little "
                           "about the cipher's speed; build with -DCMAKE_BUILD_TYPE=Release");
    if (flags.find("-fsanitize") != std::string::npos)
        warnings.push_back("built with sanitizers: the timings are far slower than a release build");
    return warnings;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string TextHeader(const SpeedOptions& options, const TEngine& in_use,
                       const std::vector<std::string>& warnings) {
    const std::string blocks = std::to_string(options.blocks);
    std::string text =
        options.mode == SpeedMode::Chain
            ? "qel speed: chained encryptions, " + blocks +
                  " blocks a run (each result is the next key and message)\n"
            : "qel speed: independent blocks, " + blocks +
                  " fresh random blocks a run under one random key and vector\n";
    text += "mode:        " + std::string(ModeName(options.mode));
    if (options.mode == SpeedMode::Chain)
        text += " (CipherBlock, one block after the other)\n";
    else
        text += " (CipherBlocks), " + std::to_string(options.threads) +
                (options.threads == 1 ? " thread\n" : " threads\n");
    text += "engine:      " + std::string(in_use.Name) + " (" + ConstantTimeText(in_use) +
            "), the engine in use\n";
    text += "CPU:         " + qel::CpuBrand() + "\n";
    text += "compiler:    " + std::string(kCompiler) + "\n";
    text += "flags:       " + std::string(kCompilerFlags) + "\n";
    text += "build type:  " + std::string(*kBuildType ? kBuildType : "(none)") + "\n";
    text += "clock:       " + std::string(qel::kBenchmarkClockName) + "\n";
    for (const std::string& warning : warnings) text += "warning:     " + warning + "\n";
    return text;
}

std::string TextResult(const Result& r, SpeedMode mode) {
    const std::string features = r.engine->Features;
    std::string text = "\n";
    text += std::string(r.engine->Name) + " (" + ConstantTimeText(*r.engine) +
            "; features in use: " + (features.empty() ? "none" : features) +
            "), known answers correct, " +
            std::to_string(r.runs) + " runs";
    if (r.fewer_runs)
        text += " (fewer than " + std::to_string(kDefaultRuns) +
                " because the reference is slow; --runs sets the count)";
    text += "\n";
    text += "  ns per block:       median " + Fixed(r.median, 1) + ", q1 " + Fixed(r.q1, 1) +
            ", q3 " + Fixed(r.q3, 1) + "\n";
    text += "  blocks per second:  " + Fixed(BlocksPerSecond(r), 1) + "\n";
    text += "  MB/s:               " + Fixed(MegabytesPerSecond(r), 3) + "\n";
    if (r.tsc_per_ns > 0)
        text += "  " + std::string(kTscName) + ": " + Fixed(TscPerByte(r), 1) + "\n";
    if (mode == SpeedMode::Chain) text += "  " + qel::TimingMessage(r.median_seconds) + "\n";
    return text;
}

using Json = nlohmann::ordered_json;

// A number as JSON, null when it is not finite.
Json Number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

std::string JsonReport(const SpeedOptions& options, const TEngine& in_use,
                       const std::vector<Result>& results,
                       const std::vector<SkippedEngine>& skipped,
                       const std::vector<std::string>& warnings) {
    Json json = {{"mode", ModeName(options.mode)},
                 {"threads", options.threads},
                 {"blocks", options.blocks}};
    if (options.runs) json["runs"] = *options.runs;
    json["engine"] = {{"name", in_use.Name}, {"constant_time", in_use.ConstantTime}};
    json["cpu"] = qel::CpuBrand();
    json["compiler"] = kCompiler;
    json["compiler_flags"] = kCompilerFlags;
    json["build_type"] = kBuildType;
    json["clock"] = qel::kBenchmarkClockName;
    json["warnings"] = warnings;
    Json& rows = json["implementations"] = Json::array();
    for (const Result& r : results) {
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
        if (options.mode == SpeedMode::Chain)
            row["message"] = qel::TimingMessage(r.median_seconds);
        Json& samples = row["samples_ns_per_block"] = Json::array();
        for (double sample : r.samples) samples.push_back(Number(sample));
        rows.push_back(std::move(row));
    }
    Json& skipped_rows = json["skipped"] = Json::array();
    for (const SkippedEngine& s : skipped)
        skipped_rows.push_back({{"name", s.engine->Name}, {"reason", s.reason}});
    // A CPU or file name need not be UTF-8: its bad bytes become U+FFFD
    // rather than an exception.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

void RunSpeed(const SpeedOptions& options) {
    const TEngine& in_use = qel::ActiveEngine();
    const std::vector<const TEngine*>& selected = options.engines.engines;
    const std::vector<SkippedEngine>& skipped = options.engines.skipped;

    for (const TEngine* engine : selected) {
        const std::string mismatch = KnownAnswerMismatch(*engine, options.mode);
        if (!mismatch.empty())
            Fail(kExitFailure, std::string("implementation ") + engine->Name +
                                   " gives a wrong known answer, not timing it: " + mismatch);
    }

    const std::vector<std::string> warnings = BuildWarnings();
    // The whole report is built before any of it is written, so that an
    // interrupted run leaves no partial report.
    std::string report;
    if (options.json) {
        for (const std::string& warning : warnings) ReportError("warning: " + warning);
        std::vector<Result> results;
        for (const TEngine* engine : selected) results.push_back(Measure(*engine, options));
        report = JsonReport(options, in_use, results, skipped, warnings);
    } else {
        report = TextHeader(options, in_use, warnings);
        for (const TEngine* engine : selected)
            report += TextResult(Measure(*engine, options), options.mode);
        for (const SkippedEngine& s : skipped)
            report += '\n' + std::string(s.engine->Name) + ": skipped, " + s.reason + "\n";
    }
    WriteOut(report);
    FlushOut();
}

namespace {

int ParseCount(std::string_view option, std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 1)
        Fail(kExitUsage, std::string(option) + " " + qel::QuoteText(text) +
                             ": expected a whole number from 1 to 2147483647");
    return value;
}

}  // namespace

int RunSpeedCommand(const ParsedCommand& parsed) {
    SpeedOptions options;
    options.engines = ChooseEngines(parsed.Value("--impl"), "speed");
    if (const auto mode = parsed.Value("--mode")) {
        if (*mode == "independent") options.mode = SpeedMode::Independent;
        else if (*mode != "chain")
            Fail(kExitUsage, "bad --mode " + qel::QuoteText(*mode) + ": expected chain or independent");
    }
    if (const auto threads = parsed.Value("--threads")) {
        if (options.mode != SpeedMode::Independent)
            Fail(kExitUsage, "--threads is for --mode independent only: the chain is one block "
                             "after the other" + SeeHelp("speed"));
        options.threads = ParseCount("--threads", *threads);
    }
    if (const auto runs = parsed.Value("--runs")) options.runs = ParseCount("--runs", *runs);
    if (const auto blocks = parsed.Value("--blocks")) options.blocks = ParseCount("--blocks", *blocks);
    options.json = parsed.Has("--json");
    RunSpeed(options);
    return 0;
}

}  // namespace qel_cli
