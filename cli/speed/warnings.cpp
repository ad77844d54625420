// SPDX-License-Identifier: MIT
#include "speed/warnings.hpp"

#include <algorithm>

#include "build_info.hpp"
#include "fixed.hpp"

namespace qel_cli {
namespace {

using qel_support::Fixed;

constexpr double kBusyOthers = 0.1;      // CPUs' worth used by others
// This is compared with the load times the logical CPUs: on 8 CPUs, a load of 4.0 or more warns.
constexpr double kBusyLoadPerCpu = 0.5;  // 1-minute load average before the run
// For example, a median of 100 with q1 98 and q3 104 has a range of 6, which is over 5, and is
// reported as 6.0 %.
constexpr double kNoisyIqr = 0.05;       // interquartile range over the median

}  // namespace

std::vector<std::string> BuildWarnings() {
    std::vector<std::string> warnings;
    const std::string flags = kCompilerFlags;
    bool optimised = false;
    // Each -O found overwrites optimised, so the last one decides: "-O2 -O0" is unoptimised, while
    // "-Os" or "-O3" counts as optimised.
    for (std::size_t at = flags.find("-O"); at != std::string::npos; at = flags.find("-O", at + 2))
        optimised = flags.compare(at, 3, "-O0") != 0;
    // Flags with no -O at all leave optimised false, and so count as a debug build.
    bool debug = !optimised;
#ifndef NDEBUG
    // Without NDEBUG the build is a debug build, whatever its flags say.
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

std::vector<std::string> MachineWarnings(const MachineState& machine,
                                         const std::vector<Row>& rows) {
    std::vector<std::string> warnings;
    // The two busy checks exclude each other. The load average is consulted only when the others'
    // CPU use is missing or at most 0.1, so at most one busy warning appears.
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
    // This is the largest thread count over all rows; with no rows it stays 1.
    int most_threads = 1;
    for (const Row& r : rows) most_threads = std::max(most_threads, r.threads);
    if (most_threads > machine.allowed_cpus)
        warnings.push_back(Threads(most_threads) + " on the " +
                           std::to_string(machine.allowed_cpus) +
                           (machine.allowed_cpus == 1 ? " CPU" : " CPUs") +
                           " this process may use: threads beyond them share a CPU, and their "
                           "speed-up and efficiency say little");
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

}  // namespace qel_cli
