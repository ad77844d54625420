// SPDX-License-Identifier: MIT
#include "speed/text_report.hpp"

#include <algorithm>

#include <benchmark_run/benchmark_run.hpp>
#include <qel/qel.hpp>
#include "build_info.hpp"
#include "fixed.hpp"
#include "speed/measure.hpp"
#include "speed/terminal.hpp"

namespace qel_cli {
namespace {

using qel::TEngine;
using qel_support::Fixed;

constexpr const char* kTscName =
    "TSC ticks per byte (time-stamp counter; on a virtual machine not core cycles)";

std::string OptionalFixed(const std::optional<double>& value, int decimals) {
    return value ? Fixed(*value, decimals) : "unknown";
}

std::string DirectionText(const SpeedOptions& options) {
    // Two directions always means both, 1 then 0. Otherwise only the first is looked at.
    if (options.directions.size() == 2) return "both, 1 then 0";
    return options.directions[0] == 1 ? "1 (encryption's steps)" : "0 (the mirrored steps)";
}

}  // namespace

std::string TextHeader(const SpeedOptions& options, const TEngine& in_use,
                       const MachineState& machine, const std::vector<std::string>& warnings,
                       bool colour) {
    const std::string blocks = std::to_string(options.blocks);
    const bool chain = options.mode == SpeedMode::Chain;
    std::string text = chain ? "qel speed: chained operations, " + blocks +
                                   " blocks a run (each result is the next key and message)\n"
                             : "qel speed: independent blocks, " + blocks +
                                   " fresh random blocks a run under one random key and vector\n";
    // A chain in direction 1 alone replaces the opening line with the wording for encryptions.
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
        // The largest count, compared with the CPUs this process may use, decides whether every
        // thread can have its own CPU.
        int most_threads = 1;
        for (const int threads : options.threads) most_threads = std::max(most_threads, threads);
        const std::string cpus =
            std::to_string(machine.allowed_cpus) + (machine.allowed_cpus == 1 ? " CPU" : " CPUs");
        text +=
            most_threads <= machine.allowed_cpus
                ? ", each on its own CPU of the " + cpus + " this process may use\n"
                : ", more threads than the " + cpus + " this process may use: some share a CPU\n";
    }
    text += "direction:   " + DirectionText(options) + "\n";
    text += "engine:      " + std::string(in_use.Name) + " (" + ConstantTimeText(in_use) +
            "), the engine in use\n";
    text += "CPU:         " + qel::CpuBrand() + "\n";
    const MachineFacts& facts = machine.facts;
    // hypervisor has three states: unknown when empty, otherwise its bool.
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
    // An empty build type prints as "(none)".
    text += "build type:  " + std::string(*kBuildType ? kBuildType : "(none)") + "\n";
    text += "clock:       " + std::string(qel::kBenchmarkClockName) + "\n";
    text += "cycles:      " + machine.cycles + "\n";
    // Only the label is coloured. The padding aligns each warning with the fields above.
    for (const std::string& warning : warnings)
        text += Coloured("warning:", Colour::Warning, colour) + "     " + warning + "\n";
    return text;
}

// Speed-up and the direction ratio look up sibling rows in rows, so they appear only when the
// matching row was timed too.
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
    // The warm-up's elapsed count is divided by 1e9 and shown as seconds. The note appears when
    // the warm-up ended because the clock did not advance.
    text += "  warm-up:            " + Fixed(double(r.warm_up.elapsed.count()) / 1e9, 3) + " s (" +
            std::to_string(r.warm_up.runs) + " runs" +
            (r.warm_up.clock_stalled ? ", ended because the clock stood still" : "") + "), then " +
            std::to_string(r.runs) + " timed runs in " + Fixed(r.timed_seconds, 3) + " s\n";
    text += "  ns per block:       median " + Fixed(r.median, 1) + ", q1 " + Fixed(r.q1, 1) +
            ", q3 " + Fixed(r.q3, 1) + "\n";
    text += "  blocks per second:  " + Fixed(BlocksPerSecond(r), 1) + "\n";
    // Speed-up is the one-thread median over this row's. With 40 ns at 1 thread and 12 ns at 4, it
    // shows 3.33 and 83.3 %.
    if (r.threads > 1) {
        if (const Row* one = OneThread(rows, r))
            text += "  speed-up:           " + Fixed(one->median / r.median, 2) +
                    " over 1 thread, parallel efficiency " +
                    Fixed(100 * one->median / r.median / r.threads, 1) + " %\n";
        else
            text += "  speed-up:           not measured (put 1 in the --threads list)\n";
    }
    text += "  MB/s:               " + Fixed(MegabytesPerSecond(r), 3) + "\n";
    // Left out when no time-stamp counter could be read, since tsc_per_ns is then 0.
    if (r.tsc_per_ns > 0)
        text += "  " + std::string(kTscName) + ": " + Fixed(TscPerByte(r), 1) + "\n";
    if (r.cycles_per_byte)
        text += "  core cycles per byte (every thread's, over the timed runs): " +
                Fixed(*r.cycles_per_byte, 1) + "\n";
    // With medians of 30 ns for direction 0 and 25 ns for direction 1, the ratio shows 1.200.
    if (r.direction == 0)
        if (const Row* one = DirectionOne(rows, r))
            text += "  direction 0 / direction 1: " + Fixed(r.median / one->median, 3) +
                    " (median ns per block)\n";
    // The timing message is shown only for chained direction-1 rows, fed by the median in seconds.
    if (options.mode == SpeedMode::Chain && r.direction == 1)
        text += "  " + qel::TimingMessage(r.median_seconds) + "\n";
    // A null verifier means no other engine was there to check the output.
    text += r.verifier ? std::string("  timed output verified against ") + r.verifier->Name + "\n"
                       : std::string("  timed output not verified: no other engine runs here\n");
    return text;
}

}  // namespace qel_cli
