// SPDX-License-Identifier: MIT
#include "speed/json_report.hpp"

#include <cmath>

#include <benchmark_run/benchmark_run.hpp>
#include <qel/qel.hpp>
#include "build_info.hpp"

namespace qel_cli {
namespace {

using qel::TEngine;

// A number as JSON, null when it is not finite.
Json Number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }
// An absent value becomes the default Json, null, just as a value that is not finite does.
Json Number(const std::optional<double>& value) { return value ? Number(*value) : Json(); }

}  // namespace

// The record holds the settings, the engine in use, build facts, the machine's state, one entry
// per measured row and the skipped engines.
Json JsonRecord(const SpeedOptions& options, const TEngine& in_use, const MachineState& machine,
                const std::vector<Row>& rows, const std::vector<SkippedEngine>& skipped,
                const std::vector<std::string>& warnings) {
    // threads records only the first thread count asked for; each row carries its own.
    Json json = {{"mode", ModeName(options.mode)},
                 {"threads", options.threads[0]},
                 {"blocks", options.blocks}};
    // runs and seconds appear only when they were given.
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
    // Two directions are written as "both", a single one as its number.
    json["direction"] = options.directions.size() == 2 ? Json("both") : Json(options.directions[0]);
    json["machine"] = {
        {"logical_cpus", machine.facts.logical_cpus},
        {"allowed_cpus", machine.allowed_cpus},
        {"hypervisor", machine.facts.hypervisor ? Json(*machine.facts.hypervisor) : Json()},
        {"governor", machine.facts.governor},
        {"boost", machine.facts.boost},
        {"load_average_before", Number(machine.load_before)},
        {"load_average_after", Number(machine.load_after)},
        {"others_cpu_use", Number(machine.others_cpu_use)}};
    json["cycles"] = machine.cycles;
    Json& implementations = json["implementations"] = Json::array();
    for (const Row& r : rows) {
        // known_answers can only be "correct", because RunSpeed stops before timing any engine
        // that fails its known answers. tsc_ticks_per_byte is null when no tick rate was measured
        // (tsc_per_ns is 0).
        Json row = {{"name", r.engine->Name},
                    {"features", r.engine->Features},
                    {"constant_time", r.engine->ConstantTime},
                    {"known_answers", "correct"},
                    {"runs", r.runs},
                    {"ns_per_block",
                     {{"median", Number(r.median)},
                      {"q1", Number(r.q1)},
                      {"q3", Number(r.q3)},
                      {"mean", Number(r.mean)},
                      {"stddev", Number(r.stddev)},
                      {"min", Number(r.min)},
                      {"max", Number(r.max)}}},
                    {"blocks_per_second", Number(BlocksPerSecond(r))},
                    {"megabytes_per_second", Number(MegabytesPerSecond(r))},
                    {"tsc_ticks_per_byte", r.tsc_per_ns > 0 ? Number(TscPerByte(r)) : Json()},
                    {"median_seconds", Number(r.median_seconds)}};
        // The timing message is only given for chained runs in direction 1.
        if (options.mode == SpeedMode::Chain && r.direction == 1)
            row["message"] = qel::TimingMessage(r.median_seconds);
        Json& samples = row["samples_ns_per_block"] = Json::array();
        // Each sample goes through Number, so one that is not finite becomes null and the array
        // keeps its length.
        for (double sample : r.samples) samples.push_back(Number(sample));
        row["mode"] = ModeName(options.mode);
        row["direction"] = r.direction;
        row["threads"] = r.threads;
        // speedup is the one-thread median over this row's median, and efficiency divides that by
        // the threads. For example, 8 ns against 2.5 ns per block on 4 threads gives 3.2 and 0.8.
        if (r.threads > 1)
            if (const Row* one = OneThread(rows, r)) {
                row["speedup"] = Number(one->median / r.median);
                row["efficiency"] = Number(one->median / r.median / r.threads);
            }
        // The ratio is this direction-0 median over the matching direction-1 one; for example, 6
        // ns against 4 ns gives 1.5.
        if (r.direction == 0)
            if (const Row* one = DirectionOne(rows, r))
                row["ratio_to_direction_1"] = Number(r.median / one->median);
        row["cycles_per_byte"] = Number(r.cycles_per_byte);
        // The warm-up's nanoseconds as seconds.
        row["warm_up_seconds"] = double(r.warm_up.elapsed.count()) / 1e9;
        row["warm_up_runs"] = r.warm_up.runs;
        row["timed_seconds"] = r.timed_seconds;
        // null when the row had no engine to verify against.
        row["verified_against"] = r.verifier ? Json(r.verifier->Name) : Json();
        implementations.push_back(std::move(row));
    }
    // skipped is always present, as an empty array when nothing was skipped.
    Json& skipped_rows = json["skipped"] = Json::array();
    for (const SkippedEngine& s : skipped)
        skipped_rows.push_back({{"name", s.engine->Name}, {"reason", s.reason}});
    return json;
}

std::string DumpJson(const Json& json) {
    // dump(-1) writes one line with no indentation. ensure_ascii false keeps UTF-8 bytes as they
    // are, and replace turns invalid bytes into U+FFFD. The added newline ends the line.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace qel_cli
