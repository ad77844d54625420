// SPDX-License-Identifier: MIT
#include "speed/options.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <benchmark_run/machine_state.hpp>
#include <qel/qel.hpp>

#include "cpu_placement.hpp"
#include "output.hpp"
#include "quote_text.hpp"
#include "run_loop.hpp"

namespace qel_cli {
namespace {

// Upper bound for --seconds, whether it comes from the command line or is taken from a baseline
// record.
constexpr double kMaxSeconds = 86400;
// A sample's share of what a row holds: the timings, the record and the
// comparison's copy.
constexpr std::uint64_t kBytesPerSample = 128;

// Succeeds only when the whole text is one decimal int from 1 to most. "12x" stops parsing at x,
// so end misses the text's end. "-3" parses but falls below 1. Too large a number sets an error
// code. Each of these fails with kExitUsage, naming the option and the quoted text.
int ParseCount(std::string_view option, std::string_view text, int most) {
    int value = 0;
    // std::from_chars does not skip leading spaces and takes no '+', so " 4" and "+4" fail.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 1 || value > most)
        Fail(kExitUsage, std::string(option) + " " + qel::QuoteText(text) +
                             ": expected a whole number from 1 to " + std::to_string(most));
    return value;
}

// Same full-text rule as ParseCount, for a double in (0, kMaxSeconds].
double ParseSeconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // !(value > 0) also turns away a NaN that from_chars accepts, because every comparison with
    // NaN is false. An infinity fails the upper bound.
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
    // Direction 1 goes before 0, and each is added once if any row has it, matching the order that
    // "both" gives on the command line.
    for (const int direction : {1, 0})
        for (const RecordRow& row : baseline.rows)
            if (row.direction == direction) {
                options.directions.push_back(direction);
                break;
            }
    // Distinct thread counts, in the order the rows first show them.
    for (const RecordRow& row : baseline.rows)
        if (std::find(options.threads.begin(), options.threads.end(), row.threads) ==
            options.threads.end())
            options.threads.push_back(row.threads);
    // A chain runs one block after the other, so whatever counts the rows hold collapse to a
    // single thread.
    if (options.mode == SpeedMode::Chain) options.threads = {1};
    const int logical_cpus = ReadMachineFacts().logical_cpus;
    // A baseline taken on a larger machine may ask for more threads than this one allows. That
    // ends with kExitFailure and the file's name, not a usage error.
    for (const int threads : options.threads)
        if (threads > kMaxThreadsPerCpu * logical_cpus)
            Fail(kExitFailure, baseline.file + ": " + std::to_string(threads) +
                                   " threads, more than this machine allows (" +
                                   std::to_string(kMaxThreadsPerCpu) + " times its " +
                                   std::to_string(logical_cpus) + " logical CPUs)");
    // The block count is read from the first row only.
    options.blocks = baseline.rows[0].blocks;
    // The record's reader has bounded both to kMaxRuns and kMaxBlocks.
    if (json.contains("runs")) options.runs = json["runs"].get<int>();
    // A seconds entry that is missing, not a number, or out of range is ignored, and
    // options.seconds stays empty.
    if (json.contains("seconds") && json["seconds"].is_number() &&
        json["seconds"].get<double>() > 0 && json["seconds"].get<double>() <= kMaxSeconds)
        options.seconds = json["seconds"].get<double>();
}

// What the rows will hold at the least: the blocks of a run and a sample of
// each run asked for; a Failure with status 1 naming both figures when
// that is more than this process can allocate.
void CheckMemory(const SpeedOptions& options, const std::string& from) {
    // When the available memory is unknown, the check is skipped entirely.
    const std::optional<std::uint64_t> available = AvailableMemory();
    if (!available) return;
    // Each engine, direction and thread count makes one row.
    const std::uint64_t rows =
        options.engines.engines.size() * options.directions.size() * options.threads.size();
    // A chain needs no block buffer, so only independent mode counts blocks.
    const std::uint64_t blocks =
        options.mode == SpeedMode::Independent ? std::uint64_t(options.blocks) : 0;
    // With 1000 independent blocks, 2 engines × 2 directions × 1 thread = 4 rows, and the default
    // 11 runs, need is 1000 × sizeof(qel::TBlock128) plus 4 × 11 × 128 = 5632 bytes.
    const std::uint64_t need =
        blocks * sizeof(qel::TBlock128) +
        rows * std::uint64_t(options.runs.value_or(kDefaultRuns)) * kBytesPerSample;
    if (need <= *available) return;
    // Rounds down by shifting out 20 bits, so anything under 1 MiB shows as "0 MiB".
    const auto mib = [](std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; };
    // from is "FILE: " for a baseline, or empty for a plain command line.
    Fail(kExitFailure, from + std::to_string(options.runs.value_or(kDefaultRuns)) + " runs of " +
                           std::to_string(options.blocks) + " blocks over " + std::to_string(rows) +
                           (rows == 1 ? " row" : " rows") + " need about " + mib(need) +
                           ", more than the " + mib(*available) +
                           " this process can allocate: give fewer --runs or --blocks");
}

}  // namespace

int AllowedCpuCount() {
    const std::size_t allowed = qel_placement::AllowedCpus().size();
    // An empty affinity list falls back to the machine's logical CPU count.
    return allowed > 0 ? int(allowed) : ReadMachineFacts().logical_cpus;
}

const char* ModeName(SpeedMode mode) { return mode == SpeedMode::Chain ? "chain" : "independent"; }

std::vector<int> ParseThreadList(std::string_view text, int allowed_cpus, int logical_cpus) {
    // Computed in long long so that the product cannot overflow int.
    const long long bound = static_cast<long long>(kMaxThreadsPerCpu) * logical_cpus;
    std::vector<int> counts;
    // "all" yields 1 up to allowed_cpus without checking bound.
    if (text == "all") {
        for (int n = 1; n <= allowed_cpus; ++n) counts.push_back(n);
        return counts;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // When no comma is left, comma is npos, so comma - start is huge and substr takes the rest
        // of the text. "1,2,4" gives {1, 2, 4}. An empty item, as in "1,,2", fails in ParseCount.
        const std::string_view item = text.substr(start, comma - start);
        // This limit only keeps the value an int. The real bound is checked next, so that its
        // message can name the CPUs.
        const int count = ParseCount("--threads", item, 2147483647);
        if (count > bound)
            Fail(kExitUsage, "--threads " + qel::QuoteText(item) + ": at most " +
                                 std::to_string(bound) + " (" + std::to_string(kMaxThreadsPerCpu) +
                                 " times the " + std::to_string(logical_cpus) + " logical CPUs)");
        // "2,2" fails on its second item.
        if (std::find(counts.begin(), counts.end(), count) != counts.end())
            Fail(kExitUsage, "--threads " + qel::QuoteText(text) + ": " + std::to_string(count) +
                                 " is given twice");
        counts.push_back(count);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return counts;
}

SpeedRequest ParseSpeedRequest(const ParsedCommand& parsed) {
    SpeedRequest request;
    SpeedOptions& options = request.options;
    options.engines = ChooseEngines(parsed.Value("--impl"), "speed");
    const auto baseline_file = parsed.Value("--compare");
    // These options conflict even when well formed, because the baseline supplies all of them.
    if (baseline_file)
        for (const char* option :
             {"--mode", "--direction", "--threads", "--runs", "--blocks", "--seconds"})
            if (parsed.Has(option))
                Fail(kExitUsage, std::string(option) +
                                     " cannot be given with --compare: the "
                                     "run repeats the baseline's" +
                                     SeeHelp("speed"));
    request.fail_if_slower = parsed.Has("--fail-if-slower");
    if (request.fail_if_slower && !baseline_file)
        Fail(kExitUsage, "--fail-if-slower needs --compare BASELINE.json" + SeeHelp("speed"));
    if (const auto threshold = parsed.Value("--threshold")) {
        if (!baseline_file)
            Fail(kExitUsage, "--threshold needs --compare BASELINE.json" + SeeHelp("speed"));
        request.threshold_percent = ParseThreshold(*threshold);
    }
    // The mode is parsed before --threads, which is refused unless the mode is already
    // independent. "chain" keeps the default.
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
        options.threads =
            ParseThreadList(*threads, AllowedCpuCount(), ReadMachineFacts().logical_cpus);
    }
    if (const auto runs = parsed.Value("--runs"))
        options.runs = ParseCount("--runs", *runs, kMaxRuns);
    if (const auto seconds = parsed.Value("--seconds")) options.seconds = ParseSeconds(*seconds);
    if (const auto blocks = parsed.Value("--blocks"))
        options.blocks = ParseCount("--blocks", *blocks, kMaxBlocks);
    options.json = parsed.Has("--json");
    options.brief = parsed.Has("--brief");
    if (options.brief && options.json)
        Fail(kExitUsage, "--brief is for the text report, not --json" + SeeHelp("speed"));
    for (const auto& [option, path] : {std::pair{"--export-json", &options.export_json},
                                       std::pair{"--export-csv", &options.export_csv},
                                       std::pair{"--export-markdown", &options.export_markdown}})
        if (const auto value = parsed.Value(option)) {
            // An empty path fails at once, before any timing starts.
            if (value->empty())
                Fail(kExitUsage, std::string(option) + " \"\": no file named" + SeeHelp("speed"));
            *path = std::string(*value);
        }
    // The baseline is read only after every usage check has passed, so usage errors come out
    // before any file error.
    if (baseline_file) {
        request.baseline = ReadRecord(std::string(*baseline_file));
        TakeFromBaseline(*request.baseline, options);
    }
    // This runs last, so it sees the baseline's runs and blocks. A failure is prefixed with the
    // baseline's file name.
    CheckMemory(options, request.baseline ? request.baseline->file + ": " : std::string());
    return request;
}

}  // namespace qel_cli
