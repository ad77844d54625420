// SPDX-License-Identifier: MIT
#include "speed.hpp"

#include <optional>
#include <string>
#include <vector>

#include <qel/qel.hpp>
#include "compare.hpp"
#include "cpu_placement.hpp"
#include "machine_state.hpp"
#include "output.hpp"
#include "speed/json_report.hpp"
#include "speed/measure.hpp"
#include "speed/options.hpp"
#include "speed/text_report.hpp"
#include "speed/verify.hpp"
#include "speed/warnings.hpp"

namespace qel_cli {
namespace {

using qel::TEngine;

// Checks every selected implementation against known answers (a Failure with
// status 1 when one is wrong), times it, verifies its output, and reports;
// with a baseline, compares. Returns the exit status.
int RunSpeed(const SpeedOptions& options, const Record* baseline, bool fail_if_slower,
             double threshold) {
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

    const std::vector<int> cpus = qel_placement::AllowedCpus();
    MachineState machine{
        ReadMachineFacts(), AllowedCpuCount(), LoadAverage(), {}, {}, UtcDate(), {}};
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
        comparison = CompareRecords(*baseline, RecordFromJson(record, "this run"), threshold);
    if (options.json) {
        report = comparison ? DumpJson({{"record", record}, {"comparison", comparison->json}})
                            : DumpJson(record);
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

}  // namespace

int RunSpeedCommand(const ParsedCommand& parsed) {
    const SpeedRequest request = ParseSpeedRequest(parsed);
    return RunSpeed(request.options, request.baseline ? &*request.baseline : nullptr,
                    request.fail_if_slower, request.threshold_percent);
}

}  // namespace qel_cli
