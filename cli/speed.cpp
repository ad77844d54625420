// SPDX-License-Identifier: MIT
#include "speed.hpp"

#include <optional>
#include <string>
#include <vector>

#include <benchmark_run/machine_state.hpp>
#include <qel/qel.hpp>
#include "compare.hpp"
#include "cpu_placement.hpp"
#include "output.hpp"
#include "speed/exports.hpp"
#include "speed/json_report.hpp"
#include "speed/measure.hpp"
#include "speed/options.hpp"
#include "speed/summary.hpp"
#include "speed/terminal.hpp"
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
    // The engine in use goes into the report header and the JSON record. It is kept apart from the
    // selected engines, which are the ones timed.
    const TEngine& in_use = qel::ActiveEngine();
    const std::vector<const TEngine*>& selected = options.engines.engines;
    const std::vector<SkippedEngine>& skipped = options.engines.skipped;

    // Every known-answer check runs before any timing, so a wrong engine ends the command before
    // time is spent measuring any of them.
    for (const TEngine* engine : selected) {
        const std::string mismatch = KnownAnswerMismatch(*engine, options.mode);
        if (!mismatch.empty())
            Fail(kExitFailure, std::string("implementation ") + engine->Name +
                                   " gives a wrong known answer, not timing it: " + mismatch);
    }

    // Warnings go to standard error when the report on standard output has
    // no place for them.
    const bool warn_apart = options.json || options.brief;
    // Warnings reported here are still kept in warnings below, so the JSON record and exports
    // carry them too.
    const auto report_warning = [](const std::string& warning) {
        ReportError(Coloured("warning", Colour::Warning, ColourStandardError()) + ": " + warning);
    };
    std::vector<std::string> warnings = BuildWarnings();
    if (warn_apart)
        for (const std::string& warning : warnings) report_warning(warning);

    // The CPUs this process may run on. Measure pins its threads to them, in turn.
    const std::vector<int> cpus = qel_placement::AllowedCpus();
    // The load average is read here, before any run. It is read again into load_after once every
    // row is measured, and the cycle note is filled in below.
    MachineState machine{
        ReadMachineFacts(), AllowedCpuCount(), LoadAverage(), {}, {}, UtcDate(), {}};
    const CycleCounter cycles;
    machine.cycles = cycles.Available()
                         ? "core cycles counted by perf_event_open (user space, every thread)"
                         : "not counted: " + cycles.Why();
    std::vector<Row> rows;
    {
        // BusyMeter spans only the measuring block, and its reading is taken before it leaves
        // scope.
        const BusyMeter busy;
        // One progress step per row: engines × directions × thread counts. For example, 2 engines
        // in both directions at 1 and 4 threads give 8 rows.
        ProgressLine progress(
            int(selected.size() * options.directions.size() * options.threads.size()));
        // Rows come in the order engine, then direction, then thread count. Each row's index is
        // rows.size() before it is pushed, so it counts up from 0 in step with the progress line.
        for (const TEngine* engine : selected)
            for (const int direction : options.directions)
                for (const int threads : options.threads)
                    rows.push_back(Measure(*engine, direction, threads, options, cpus, cycles,
                                           progress, int(rows.size())));
        machine.others_cpu_use = busy.OthersCpuUse();
    }
    machine.load_after = LoadAverage();
    // These warnings are judged from the state after the runs and are appended after the build
    // warnings.
    const std::vector<std::string> judged = MachineWarnings(machine, rows);
    if (warn_apart)
        for (const std::string& warning : judged) report_warning(warning);
    warnings.insert(warnings.end(), judged.begin(), judged.end());

    // The whole report is built before any of it is written, so that an
    // interrupted run leaves no partial report.
    const Json record = JsonRecord(options, in_use, machine, rows, skipped, warnings);
    // Colour goes only into text output, and only where ColourStandardOutput allows it. JSON never
    // carries colour codes.
    const bool colour = !options.json && ColourStandardOutput();
    std::optional<Comparison> comparison;
    // This run is read back through RecordFromJson, as a saved record would be, so both sides of
    // the comparison come from the same form.
    if (baseline != nullptr)
        comparison =
            CompareRecords(*baseline, RecordFromJson(record, "this run"), threshold, colour);
    // With a baseline, the JSON holds the record and the comparison side by side; without one, it
    // is the bare record. The JSON export gets this same text.
    const std::string json = comparison
                                 ? DumpJson({{"record", record}, {"comparison", comparison->json}})
                                 : DumpJson(record);
    std::string report;
    if (options.json) {
        report = json;
    } else {
        if (!options.brief) {
            report = TextHeader(options, in_use, machine, warnings, colour);
            for (const SkippedEngine& s : skipped)
                report += '\n' + std::string(s.engine->Name) + ": skipped, " + s.reason + "\n";
            for (const Row& r : rows) report += TextRow(r, rows, options);
        }
        // The summary table appears in brief mode, or when there are at least two rows to set side
        // by side. In brief mode its first character is dropped, since no header comes before it.
        if (options.brief || rows.size() > 1) {
            const std::string table = SummaryTable(rows, options.mode);
            report += options.brief ? table.substr(1) : table;
        }
        if (comparison) report += "\n" + comparison->text;
    }
    // Exports are written before the report. A failing export ends the command with status 1
    // before anything reaches standard output.
    if (options.export_json) WriteExport("--export-json", *options.export_json, json);
    if (options.export_csv)
        WriteExport("--export-csv", *options.export_csv, SummaryCsv(rows, options.mode));
    if (options.export_markdown)
        WriteExport("--export-markdown", *options.export_markdown,
                    SummaryMarkdown(rows, options.mode));
    WriteOut(report);
    FlushOut();
    // A slower result changes the status only when fail_if_slower was asked for and a baseline
    // gave a comparison.
    return fail_if_slower && comparison && comparison->slower ? kExitFailure : 0;
}

}  // namespace

// The baseline is passed as a pointer, null when none was given.
int RunSpeedCommand(const ParsedCommand& parsed) {
    const SpeedRequest request = ParseSpeedRequest(parsed);
    return RunSpeed(request.options, request.baseline ? &*request.baseline : nullptr,
                    request.fail_if_slower, request.threshold_percent);
}

}  // namespace qel_cli
