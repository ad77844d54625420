// SPDX-License-Identifier: MIT
#include "speed/measure.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include <benchmark_run/benchmark_run.hpp>
#include <qel/qel.hpp>
#include "cpu_placement.hpp"
#include "output.hpp"
#include "random_blocks.hpp"
#include "run_loop.hpp"
#include "speed/verify.hpp"
#include "stats.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
// Only on x86 targets. Elsewhere ReadTsc gives 0 and no tick rate is recorded.
#define QEL_HAVE_TSC 1
#endif

namespace qel_cli {
namespace {

using qel::TBlock128;
using qel::TEngine;
using Clock = qel::TBenchmarkClock;

// Warm-up runs are kept short, so that each one returns soon to WarmUp's clock check.
constexpr int kWarmUpBlocks = 100;           // a warm-up run's length, at most
// The number of blocks, spread over the run, whose inputs and outputs are checked after it.
constexpr std::size_t kVerifiedBlocks = 16;  // independent mode: the sample checked

// Set only by the tests: the timed output is altered before it is checked,
// as a faulty engine's would be, so that the mismatch path can be tried.
constexpr const char* kWrongOutputHook = "QEL_SPEED_TEST_WRONG_OUTPUT";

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
    // Thread t takes [n·t/count, n·(t+1)/count). For example, 10 blocks on 3 threads give slices
    // of 3, 3 and 4 blocks, starting at 0, 3 and 6, and every block falls in exactly one slice.
    const auto slice = [&](int t) {
        const std::size_t n = blocks.size(), count = std::size_t(threads);
        return blocks.subspan(n * std::size_t(t) / count,
                              n * std::size_t(t + 1) / count - n * std::size_t(t) / count);
    };
    std::optional<qel_placement::ScopedPin> pinned;
    // The calling thread runs slice 0, so it is pinned to the CPU for thread 0 for this call.
    if (!cpus.empty()) pinned.emplace(qel_placement::CpuOfThread(cpus, 0));
    // ready counts workers that have done their warm block, go is released once by the caller to
    // start them all, and done counts finished slices. With one thread, ready and done start at 0
    // and their waits return at once.
    std::latch ready(threads - 1), go(1), done(threads - 1);
    std::atomic<bool> cancelled{false};
    std::vector<std::thread> workers;
    // Used when a thread cannot start. It releases go with cancelled set, so started workers
    // return without ciphering, then joins them before Fail; a std::thread still joinable when
    // destroyed would end the process.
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
                // One block, ciphered in place on the worker's own stack, sets up its per-thread
                // state outside the timed span.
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
    // The clock is read only once every worker is ready, so starting threads is not timed.
    ready.wait();
    const auto start = Clock::now();
    go.count_down();
    const std::span<TBlock128> mine = slice(0);
    qel::CipherBlocks(engine, mine, key, vector, mine, direction);
    // The timed span ends when the last slice has finished. Joining the workers comes after the
    // end reading.
    done.wait();
    const auto end = Clock::now();
    for (std::thread& worker : workers) worker.join();
    return RunSeconds(end - start);
}

bool IsReference(const TEngine& engine) { return std::string_view(engine.Name) == "reference"; }

std::uint64_t ReadTsc() {
#ifdef QEL_HAVE_TSC
    // Read for the tick rate over the whole timed phase, not per run.
    return __rdtsc();
#else
    return 0;
#endif
}

}  // namespace

Row Measure(const TEngine& engine, int direction, int threads, const SpeedOptions& options,
            const std::vector<int>& cpus, const CycleCounter& cycles, ProgressLine& progress,
            int row_index) {
    const char* name = engine.Name;
    Row row{};
    row.engine = &engine;
    row.direction = direction;
    row.threads = threads;
    row.verifier = Verifier(engine);
    // Without --runs and --seconds, a row runs for at least kDefaultRuns and for kDefaultSeconds.
    int min_runs = options.runs.value_or(kDefaultRuns);
    std::optional<double> run_length = options.seconds;
    if (!options.runs && !options.seconds) run_length = kDefaultSeconds;
    // The reference engine without --runs needs only kReferenceRuns. It is timed by length only
    // when --seconds was given, and fewer_runs marks the row.
    if (!options.runs && IsReference(engine)) {
        min_runs = kReferenceRuns;
        run_length = options.seconds;
        row.fewer_runs = true;
    }

    const bool chain = options.mode == SpeedMode::Chain;
    const auto dir = std::uint8_t(direction);
    qel_support::RandomBlocks random = qel_support::RandomBlocks::Unpredictable();
    // Chained mode holds no block array: its chain runs through A and B.
    std::vector<TBlock128> blocks(chain ? 0 : std::size_t(options.blocks));
    // Independent blocks in direction 0 decrypt: under the inverse of the
    // random key, which the key must have.
    const auto draw_key = [&] {
        // Direction 0 keeps drawing until a key has an inverse and uses that inverse; direction 1
        // uses the first key drawn.
        for (;;) {
            TBlock128 key = random.Next(), inverse;
            if (direction == 1) return key;
            if (qel::InverseKey(key, inverse)) return inverse;
        }
    };
    // The share of the row done, for the progress line: the warm-up as a
    // quarter of a second, then the runs by time or by count.
    const double warm_up_share =
        run_length ? 0.25 / (0.25 + *run_length) : 0.25 / (0.25 + 0.001 * min_runs);
    const auto warm_up_start = Clock::now();
    TBlock128 A = random.Next(), B = random.Next();
    row.warm_up = WarmUp(Clock::now, [&] {
        if (chain) {
            // A chain's warm-up is at most kWarmUpBlocks long, whatever options.blocks is.
            RunChain(engine, A, B, std::min(options.blocks, kWarmUpBlocks), dir);
        } else {
            const auto some =
                std::span(blocks).first(std::min(blocks.size(), std::size_t(kWarmUpBlocks)));
            qel::CipherBlocks(engine, some, A, B, some, dir);
        }
        const double warmed = std::chrono::duration<double>(Clock::now() - warm_up_start).count();
        // The warm-up's share of the progress fills up over its first 0.25 s and then stays full.
        progress.Show(row_index, name, "warm-up", warm_up_share * std::min(1.0, warmed / 0.25));
    });

    TimedRunCheck check;
    if (!chain) {
        // With 1000 blocks, k·999/15 gives 0, 66, 133 and so on up to 999. The count == 1 case
        // keeps a single block from dividing by zero.
        const std::size_t count = std::min(kVerifiedBlocks, blocks.size());
        // Spread over the run, the first block and the last among them.
        for (std::size_t k = 0; k < count; ++k)
            check.indices.push_back(count == 1 ? 0 : k * (blocks.size() - 1) / (count - 1));
        check.inputs.resize(count);
        check.outputs.resize(count);
    } else {
        // A chain is checked by its one result, A after the run.
        check.outputs.resize(1);
    }
    const bool wrong_output_hook = std::getenv(kWrongOutputHook) != nullptr;

    // Counted around each timed run only, not the drawing of its blocks.
    std::uint64_t counted = 0;
    // Starts false when no counter is available. Any failed read, or a counter that goes back,
    // clears it, and then no cycles per byte is given.
    bool every_run_counted = cycles.Available();
    const auto count_cycles = [&](const std::optional<std::uint64_t>& before) {
        const std::optional<std::uint64_t> after = cycles.Read();
        if (!before || !after || *after < *before)
            every_run_counted = false;
        else
            counted += *after - *before;
    };
    // clock0 and tsc0 bracket the whole timed phase, the drawing of blocks included, to give the
    // TSC rate.
    const auto clock0 = Clock::now();
    const std::uint64_t tsc0 = ReadTsc();
    std::vector<long double> seconds;
    double elapsed = 0;
    while (MoreRuns(int(seconds.size()), min_runs, run_length, elapsed)) {
        // With a run length, the larger of the time share and the count share is shown. For
        // example, 1 s of 2 s after 3 of 10 runs gives 0.5.
        const double timed =
            run_length ? std::max(elapsed / *run_length, double(seconds.size()) / min_runs)
                       : double(seconds.size()) / min_runs;
        progress.Show(row_index, name, "run " + std::to_string(seconds.size() + 1),
                      warm_up_share + (1 - warm_up_share) * std::min(1.0, timed));
        std::optional<long double> run;
        if (chain) {
            A = random.Next();
            B = random.Next();
            // check keeps the starting key and vector. RunChain moves A on, and A is read back
            // after the run as the chain's result.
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
            // Fresh blocks and a fresh key every run. The inputs at the checked indices are saved
            // before the run ciphers the blocks in place.
            random.Fill(blocks);
            check.key = draw_key();
            check.vector = random.Next();
            for (std::size_t k = 0; k < check.indices.size(); ++k)
                check.inputs[k] = blocks[check.indices[k]];
            const std::optional<std::uint64_t> before = cycles.Read();
            // The cycle reading brackets the whole call, thread start-up included.
            run = TimeIndependentRun(engine, blocks, check.key, check.vector, dir, threads, cpus);
            count_cycles(before);
            for (std::size_t k = 0; k < check.indices.size(); ++k)
                check.outputs[k] = blocks[check.indices[k]];
        }
        // A run with no figure ends the command rather than being left out of the statistics.
        if (!run)
            Fail(kExitFailure, std::string("the clock did not advance during run ") +
                                   std::to_string(seconds.size() + 1) + " of " + name + " (" +
                                   qel::kBenchmarkClockName +
                                   " stands still or was stepped back): no figure to report");
        seconds.push_back(*run);
        // Time since clock0, which MoreRuns compares with the run length.
        elapsed = std::chrono::duration<double>(Clock::now() - clock0).count();
    }
    const std::uint64_t tsc1 = ReadTsc();
    const auto clock1 = Clock::now();
    row.timed_seconds = std::chrono::duration<double>(clock1 - clock0).count();
    const double elapsed_ns = row.timed_seconds * 1e9;
    // Without a TSC both reads are 0, so tsc_per_ns keeps its zero value.
    if (tsc1 > tsc0 && elapsed_ns > 0) row.tsc_per_ns = double(tsc1 - tsc0) / elapsed_ns;
    row.runs = int(seconds.size());
    if (every_run_counted && counted > 0)
        row.cycles_per_byte =
            double(counted) / (double(row.runs) * options.blocks * kBytesPerBlock);

    // Each run's seconds become nanoseconds per block; for example, 0.0001 s over 10000 blocks is
    // 10 ns.
    for (long double s : seconds) row.samples.push_back(double(s) * 1e9 / options.blocks);
    row.median = Quantile(row.samples, 0.5);
    row.q1 = Quantile(row.samples, 0.25);
    row.q3 = Quantile(row.samples, 0.75);
    row.mean = Mean(row.samples);
    row.stddev = StandardDeviation(row.samples);
    row.min = *std::min_element(row.samples.begin(), row.samples.end());
    row.max = *std::max_element(row.samples.begin(), row.samples.end());
    // The median back as seconds for a whole run of options.blocks blocks.
    row.median_seconds = row.median * options.blocks / 1e9;

    // Only the last checked output is altered, one bit, after the statistics are taken.
    if (wrong_output_hook) check.outputs.back().Words[0] ^= 1;
    // The row and the check go to Verify, which checks the outputs against another engine after
    // all timing is done.
    Verify(row, check, options.mode, options.blocks);
    return row;
}

}  // namespace qel_cli
