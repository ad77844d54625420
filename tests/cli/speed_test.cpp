// SPDX-License-Identifier: MIT
// qel speed and qel compare: the run-length rules against clocks that stand
// still or step back, the statistics on hand-worked samples, and the
// comparison of recorded reports. Nothing here depends on how fast the
// machine is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "program.hpp"
#include "run_loop.hpp"
#include "scratch_directory.hpp"
#include "stats.hpp"

using Json = nlohmann::json;
using qel_test::Outcome;
using qel_test::Qel;

namespace {

using namespace std::chrono_literals;

// The directory of recorded qel speed --json reports that the compare tests read. It ends in a
// slash so that file names can be appended directly.
const std::string kData = QEL_TEST_DATA_DIR "/speed/";

// A clock for the warm-up: each reading advances it by step (zero: frozen,
// negative: stepped back on every reading).
struct FakeClock {
    using time_point = std::chrono::steady_clock::time_point;
    // Added before each reading is returned. The first reading is therefore already one step past
    // zero.
    std::chrono::nanoseconds step;
    std::chrono::nanoseconds now{0};
    time_point operator()() {
        now += step;
        return time_point(now);
    }
};

// Each case runs WarmUp with a fake clock and a body that only counts its calls. The count must
// match the summary's runs. The first two cases fit an end at the first reading at least 250 ms
// after the start: 250 readings of 1 ms, or 3 of 100 ms, where 2 of 100 ms are still too few.
TEST(WarmUp, EndsByTimeOrAfterABoundedNumberOfRuns) {
    struct Case {
        const char* what;
        std::chrono::nanoseconds step;
        int runs;
        bool stalled;
    };
    // The first reading is the start; run k is followed by reading k + 1.
    const Case cases[] = {
        {"a clock that advances 1 ms a run: 250 runs", 1ms, 250, false},
        {"a coarse clock, 100 ms a run: 3 runs", 100ms, 3, false},
        {"a frozen clock", 0ns, qel_cli::kMaxStalledWarmUpRuns, true},
        {"a clock stepped back on every reading", -1ms, qel_cli::kMaxStalledWarmUpRuns, true},
        {"a crawling clock, 1 ns a run", 1ns, qel_cli::kMaxWarmUpRuns, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock is passed through std::ref so that WarmUp advances this object; the test does
        // not inspect its readings.
        FakeClock clock{c.step};
        int runs = 0;
        // Counting inside the body checks that the summary's runs equals the calls actually made.
        // The summary could otherwise report one figure while running another.
        const qel_cli::WarmUpSummary summary = qel_cli::WarmUp(std::ref(clock), [&] { ++runs; });
        EXPECT_EQ(summary.runs, c.runs);
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(summary.clock_stalled, c.stalled);
        // Even with a clock stepped back, the elapsed time reported must never be negative.
        EXPECT_GE(summary.elapsed.count(), 0);
    }
}

TEST(WarmUp, AClockThatStandsStillForAWhileThenMovesDoesNotEndIt) {
    // Stands still for fewer runs than the bound, then jumps by the whole
    // warm-up time.
    int readings = 0;
    // Readings 1 to kMaxStalledWarmUpRuns - 1 return 0. Reading kMaxStalledWarmUpRuns returns 300
    // ms, and that reading follows run kMaxStalledWarmUpRuns - 1. The stall is therefore one run
    // short of the bound, and the jump ends the warm-up by time.
    const auto now = [&] {
        ++readings;
        const auto t = readings < qel_cli::kMaxStalledWarmUpRuns ? 0ms : 300ms;
        return std::chrono::steady_clock::time_point(t);
    };
    const qel_cli::WarmUpSummary summary = qel_cli::WarmUp(now, [] {});
    EXPECT_FALSE(summary.clock_stalled);
    EXPECT_EQ(summary.runs, qel_cli::kMaxStalledWarmUpRuns - 1);
    EXPECT_EQ(summary.elapsed, 300ms);
}

// Zero and negative lengths give no figure rather than an infinite or negative rate. 1500 ms gives
// exactly 1.5 seconds as a long double.
TEST(RunLength, ARunWithoutAPositiveLengthHasNoFigure) {
    EXPECT_EQ(qel_cli::RunSeconds(0ns), std::nullopt);
    EXPECT_EQ(qel_cli::RunSeconds(-5ns), std::nullopt);
    EXPECT_EQ(qel_cli::RunSeconds(1500ms), 1.5L);
}

// The cases fit this rule: below min_runs there are always more runs, whatever has elapsed. With
// enough runs and no seconds given, there are no more. With seconds given, runs go on while
// elapsed is below them, and equality stops (2.0 of 2.0).
TEST(RunLength, AtLeastTheRunsAndUntilTheSecondsHavePassed) {
    struct Case {
        int done, min_runs;
        std::optional<double> seconds;
        double elapsed;
        bool more;
    };
    const Case cases[] = {
        {0, 3, std::nullopt, 0, true},  {2, 3, std::nullopt, 9, true},
        {3, 3, std::nullopt, 0, false}, {3, 3, 2.0, 1.9, true},
        {50, 3, 2.0, 2.0, false},       {1, 3, 2.0, 5.0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qel_cli::MoreRuns(c.done, c.min_runs, c.seconds, c.elapsed), c.more)
            << c.done << " of " << c.min_runs << ", " << c.elapsed << " s";
}

// A top-level "runs" appears only when --runs is given. Without it, the reference engine's row
// shows its default of 3 runs and 3 samples.
TEST(SpeedJson, TopLevelRunsIsTheCountAskedForEachRowTheCountItRan) {
    const Outcome asked =
        Qel({"speed", "--json", "--impl", "reference", "--runs", "2", "--blocks", "2"});
    ASSERT_EQ(asked.status, 0) << asked.err;
    const Json a = Json::parse(asked.out);
    EXPECT_EQ(a.at("runs"), 2);
    EXPECT_EQ(a.at("implementations").at(0).at("runs"), 2);

    const Outcome unasked = Qel({"speed", "--json", "--impl", "reference", "--blocks", "2"});
    ASSERT_EQ(unasked.status, 0) << unasked.err;
    const Json u = Json::parse(unasked.out);
    EXPECT_FALSE(u.contains("runs")) << unasked.out;
    EXPECT_EQ(u.at("implementations").at(0).at("runs"), 3);
    EXPECT_EQ(u.at("implementations").at(0).at("samples_ns_per_block").size(), 3u);
}

// Hand-worked cases of the statistics.
TEST(Statistics, QuantilesInterpolateBetweenRanks) {
    // Sorted, the samples are 1, 2, 3, 4. Rank 0.25 × (4 − 1) = 0.75 lies between 1 and 2, giving
    // 1.75. The median is rank 1.5, giving 2.5. Quantile 1.0 is the largest sample.
    EXPECT_EQ(qel_cli::Quantile({4, 1, 3, 2}, 0.25), 1.75);
    EXPECT_EQ(qel_cli::Median({4, 1, 3, 2}), 2.5);
    EXPECT_EQ(qel_cli::Median({7}), 7);
    EXPECT_EQ(qel_cli::Quantile({5, 1, 9}, 1.0), 9);
}

TEST(Statistics, IdenticalSamplesGiveRatioOneAndPOne) {
    const std::vector<double> same(9, 512.5);
    // Equal samples give a median ratio of exactly 1 at both ends of the interval, whatever the
    // resampling draws.
    const qel_cli::Interval interval = qel_cli::MedianRatioInterval(same, same);
    EXPECT_EQ(interval.low, 1);
    EXPECT_EQ(interval.high, 1);
    const qel_cli::UTest test = qel_cli::MannWhitneyU(same, same);
    EXPECT_EQ(test.p, 1);
    // With 9 × 9 = 81 pairs all tied, each pair adds one half to U.
    EXPECT_EQ(test.u, 81 / 2.0);  // every pair a tie
}

TEST(Statistics, MannWhitneyUOnHandWorkedSamples) {
    struct Case {
        const char* what;
        std::vector<double> a, b;
        double u, p;
        bool exact;
    };
    // 30 against 30 apart: U = 0, mean 450, variance 30 * 30 * 61 / 12.
    std::vector<double> low30, high30;
    for (int i = 0; i < 30; ++i) {
        low30.push_back(100 + i);
        high30.push_back(200 + i);
    }
    const Case cases[] = {
        // Ranks of a: 1, 3, 4; U = 8 - 6 = 2. Of the 20 orderings of 3 + 3
        // values, 1 + 1 + 2 give U <= 2: p = 2 * 4 / 20.
        {"a known U", {1, 2, 3}, {1.5, 4, 5}, 2, 0.4, true},
        {"the same the other way round", {1.5, 4, 5}, {1, 2, 3}, 7, 0.4, true},
        // All of a below all of b: U = 0, one ordering of C(14, 7) = 3432,
        // both tails: 2 / 3432.
        {"7 against 7 apart",
         {10, 11, 12, 13, 14, 15, 16},
         {20, 21, 22, 23, 24, 25, 26},
         0,
         2.0 / 3432,
         true},
        // Mid-ranks 1, 3, 3, 6 for a: U = 13 - 10 = 3; two ties of 3 values,
        // sum of t^3 - t = 48; variance 16 / 12 * (9 - 48 / 56).
        {"ties",
         {1, 2, 2, 3},
         {2, 3, 3, 4},
         3,
         std::erfc((5 - 0.5) / std::sqrt(16.0 / 12 * (9 - 48.0 / 56)) / std::sqrt(2.0)),
         false},
        {"30 against 30 apart, beyond the exact table", low30, high30, 0,
         std::erfc((450 - 0.5) / std::sqrt(30.0 * 30 * 61 / 12) / std::sqrt(2.0)), false},
        // U equal to its mean: p = 1 in both methods.
        {"interleaved", {1, 4}, {2, 3}, 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qel_cli::UTest test = qel_cli::MannWhitneyU(c.a, c.b);
        EXPECT_EQ(test.u, c.u);
        // The tolerance is absolute near zero and relative otherwise, so the small exact p of 2 /
        // 3432 is still checked to about nine digits.
        EXPECT_NEAR(test.p, c.p, 1e-12 + c.p * 1e-9);
        EXPECT_EQ(test.exact, c.exact);
    }
    // 2 / 3432 is about 0.00058, well under 0.001. Seven clearly separated samples on each side
    // are enough for a significant result.
    EXPECT_LT(qel_cli::MannWhitneyU(cases[2].a, cases[2].b).p, 0.001);
}

// Two calls on the same input must give identical bounds, so the resampling cannot depend on
// anything that changes between calls.
TEST(Statistics, TheBootstrapIntervalIsReproducibleAndHoldsAClearRatio) {
    const std::vector<double> old = {100, 101, 102, 103, 104, 105, 106, 99, 98};
    std::vector<double> twice;
    for (double x : old) twice.push_back(2 * x);
    const qel_cli::Interval a = qel_cli::MedianRatioInterval(old, twice);
    const qel_cli::Interval b = qel_cli::MedianRatioInterval(old, twice);
    EXPECT_EQ(a.low, b.low);
    EXPECT_EQ(a.high, b.high);
    EXPECT_LE(a.low, 2);
    EXPECT_GE(a.high, 2);
    // Every resampled median lies within the samples' range.
    EXPECT_GE(a.low, 2 * 98 / 106.0);
    EXPECT_LE(a.high, 2 * 106 / 98.0);
    // The lower bound is at least 2 × 98 / 106, about 1.85, so the interval clearly excludes 1.
    EXPECT_GT(a.low, 1);
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A record compared with itself must give ratio 1, p 1 and the within-threshold verdict in every
// row. It must also report no build differences and no unmatched rows, in both the JSON and the
// text output.
TEST(Compare, ARecordAgainstItselfIsWithinTheThresholdInEveryRow) {
    for (const char* name :
         {"clmul-avx512-ct.json", "independent-scaling.json", "version-0.3.0.json"}) {
        SCOPED_TRACE(name);
        const std::string file = kData + name;
        const Outcome r = Qel({"compare", "--json", file, file});
        ASSERT_EQ(r.status, 0) << r.err;
        const Json json = Json::parse(r.out);
        // Each implementation of the record must give exactly one compared row.
        const std::size_t rows = Json::parse(ReadText(file)).at("implementations").size();
        ASSERT_EQ(json.at("rows").size(), rows);
        for (const Json& row : json["rows"]) {
            EXPECT_EQ(row.at("verdict"), "within 2 %");
            EXPECT_EQ(row.at("ratio"), 1.0);
            EXPECT_EQ(row.at("p"), 1.0);
            EXPECT_LE(row.at("interval").at(0).get<double>(), 1.0);
            EXPECT_GE(row.at("interval").at(1).get<double>(), 1.0);
        }
        EXPECT_TRUE(json.at("differences").empty());
        EXPECT_TRUE(json.at("only_in_old").empty());
        EXPECT_TRUE(json.at("only_in_new").empty());
        const Outcome text = Qel({"compare", file, file});
        EXPECT_EQ(text.status, 0);
        EXPECT_NE(text.out.find("within 2 %"), std::string::npos) << text.out;
    }
}

// The record holds the four combinations of direction 0 or 1 and 1 or 2 threads. Comparing it with
// itself must pair rows on both keys and give back exactly those four.
TEST(Compare, IndependentScalingRowsMatchByDirectionAndThreads) {
    const Json record = Json::parse(ReadText(kData + "independent-scaling.json"));
    std::set<std::pair<int, int>> seen;
    for (const Json& row : record.at("implementations"))
        seen.insert({row.at("direction").get<int>(), row.at("threads").get<int>()});
    EXPECT_EQ(seen, (std::set<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 1}, {1, 2}}));
    const Outcome r = Qel({"compare", "--json", kData + "independent-scaling.json",
                           kData + "independent-scaling.json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::pair<int, int>> compared;
    const Json comparison = Json::parse(r.out);
    for (const Json& row : comparison.at("rows"))
        compared.insert({row.at("direction").get<int>(), row.at("threads").get<int>()});
    EXPECT_EQ(compared, seen);
}

TEST(Compare, TwoEnginesAcrossNamesGiveAClearVerdict) {
    const std::string portable = kData + "portable.json", fast = kData + "clmul-avx512-ct.json";
    // The two records hold different engines, so rows pair across names and the text explains the
    // pairing. "portable > clmul-avx512-ct" marks the old engine as taking more time.
    const Outcome r = Qel({"compare", portable, fast});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* part : {"Each record holds one engine: portable (old) is compared with "
                             "clmul-avx512-ct (new).",
                             "features of portable and clmul-avx512-ct: old \"\", new",
                             "portable > clmul-avx512-ct", "faster"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;

    const Outcome json = Qel({"compare", "--json", portable, fast});
    ASSERT_EQ(json.status, 0);
    const Json row = Json::parse(json.out).at("rows").at(0);
    EXPECT_EQ(row.at("verdict"), "faster");
    EXPECT_EQ(row.at("old_name"), "portable");
    EXPECT_EQ(row.at("name"), "clmul-avx512-ct");
    // An interval whose upper end is below 0.5 means the new engine takes under half the old one's
    // time per block.
    EXPECT_LT(row.at("interval").at(1).get<double>(), 0.5);
    EXPECT_LT(row.at("p").get<double>(), 0.001);
    EXPECT_EQ(row.at("test"), "exact");

    // The other way round it is slower: a status only when asked for.
    const Outcome slower = Qel({"compare", fast, portable});
    EXPECT_EQ(slower.status, 0);
    EXPECT_NE(slower.out.find("slower"), std::string::npos) << slower.out;
    // --fail-if-slower changes only the exit status: the report is byte for byte the same. Only
    // the slower direction fails.
    const Outcome failing = Qel({"compare", "--fail-if-slower", fast, portable});
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.out, slower.out);
    EXPECT_EQ(Qel({"compare", "--fail-if-slower", portable, fast}).status, 0);
}

// A record of two engines is built by appending the second record's only row to the first record's
// rows.
TEST(Compare, RecordsOfSeveralEnginesMatchByName) {
    qel_test::ScratchDirectory dir;
    Json both = Json::parse(ReadText(kData + "portable.json"));
    both["implementations"].push_back(
        Json::parse(ReadText(kData + "clmul-avx512-ct.json")).at("implementations").at(0));
    const std::string two = dir.Write("two.json", both.dump());

    const Outcome same = Qel({"compare", "--json", two, two});
    ASSERT_EQ(same.status, 0) << same.err;
    const Json a = Json::parse(same.out);
    // Both sides hold the same names, so rows pair by name. across_engines is false, and no row
    // carries an old_name.
    EXPECT_EQ(a.at("across_engines"), false);
    ASSERT_EQ(a.at("rows").size(), 2u);
    for (const Json& row : a["rows"]) {
        EXPECT_FALSE(row.contains("old_name"));
        EXPECT_EQ(row.at("verdict"), "within 2 %");
    }

    // Against a record of one engine, only that engine's row meets.
    const Outcome one = Qel({"compare", "--json", two, kData + "portable.json"});
    ASSERT_EQ(one.status, 0) << one.err;
    const Json b = Json::parse(one.out);
    EXPECT_EQ(b.at("across_engines"), false);
    ASSERT_EQ(b.at("rows").size(), 1u);
    EXPECT_EQ(b["rows"][0].at("name"), "portable");
    ASSERT_EQ(b.at("only_in_old").size(), 1u);
    EXPECT_EQ(b["only_in_old"][0].at("name"), "clmul-avx512-ct");
    EXPECT_TRUE(b.at("only_in_new").empty());
}

// The reference record holds 3 samples per row. The test expects the verdict "too few samples", a
// null p, and advice to time again with at least 7 runs.
TEST(Compare, TooFewSamplesAndRowsInOneRecordOnly) {
    const std::string reference = kData + "reference-default-runs.json";
    const Outcome few = Qel({"compare", reference, reference});
    ASSERT_EQ(few.status, 0) << few.err;
    for (const char* part : {"too few samples", "reference has 3 samples in",
                             "(the reference engine runs 3 times unless told): time again with "
                             "--runs 7 or more"})
        EXPECT_NE(few.out.find(part), std::string::npos) << part << "\n" << few.out;
    const Json json = Json::parse(Qel({"compare", "--json", reference, reference}).out);
    EXPECT_EQ(json.at("rows").at(0).at("verdict"), "too few samples");
    EXPECT_TRUE(json["rows"][0].at("p").is_null());

    // Chain rows of 200 blocks and independent rows of 2000 have nothing in
    // common.
    const Outcome apart =
        Qel({"compare", kData + "clmul-avx512-ct.json", kData + "independent-scaling.json"});
    ASSERT_EQ(apart.status, 0) << apart.err;
    EXPECT_NE(apart.out.find("No row is in both records."), std::string::npos) << apart.out;
    // The unmatched rows are listed with the file name and every key that identifies a row, so a
    // reader can see why nothing paired.
    EXPECT_NE(apart.out.find("only in " + kData +
                             "clmul-avx512-ct.json: clmul-avx512-ct, chain, direction 1, 1 "
                             "thread, 200 blocks"),
              std::string::npos)
        << apart.out;
    EXPECT_NE(apart.out.find("only in " + kData +
                             "independent-scaling.json: clmul-avx512-ct, "
                             "independent, direction 0, 2 threads, 2000 blocks"),
              std::string::npos)
        << apart.out;
}

// Only the CPU, the compiler flags and the version are changed. Each must be named before the
// table, and the unchanged compiler must not be named at all.
TEST(Compare, DifferencesInTheBuildAreNamedAboveTheTable) {
    qel_test::ScratchDirectory dir;
    Json other = Json::parse(ReadText(kData + "clmul-avx512-ct.json"));
    other["cpu"] = "Another CPU";
    other["compiler_flags"] = "-O2";
    other["version"] = "9.9.9";
    const std::string changed = dir.Write("changed.json", other.dump());
    const Outcome r = Qel({"compare", kData + "clmul-avx512-ct.json", changed});
    ASSERT_EQ(r.status, 0) << r.err;
    // The table begins at the line starting with "engine ". Every difference line must come
    // earlier in the output.
    const std::size_t table = r.out.find("\nengine ");
    for (const std::string part :
         {"The records differ in:\n", "  CPU: old \"", "new \"Another CPU\"", "  flags: old \"",
          "new \"-O2\"", "  qel version: old \"", "new \"9.9.9\""}) {
        const std::size_t at = r.out.find(part);
        EXPECT_NE(at, std::string::npos) << part << "\n" << r.out;
        EXPECT_LT(at, table) << part;
    }
    EXPECT_EQ(r.out.find("compiler:"), std::string::npos) << r.out;
}

// file refused as a record, on either side of compare and as a baseline:
// status 1, nothing on standard output, one line naming it and saying what.
void ExpectRefusedRecord(const std::string& file, const std::string& message,
                         const std::string& good_file) {
    // The same bad file is tried as the old record, as the new record, and as the baseline of
    // speed --compare. Each use must fail the same way.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"compare", file, good_file},
          std::vector<std::string>{"compare", good_file, file},
          std::vector<std::string>{"speed", "--compare", file}}) {
        const Outcome r = Qel(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // rfind(prefix, 0) == 0 tests that the error starts with the prefix. The count of newlines
        // then checks that it is a single line.
        EXPECT_EQ(r.err.rfind("qel: " + file + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(Compare, ABadRecordIsOneLineNamingTheFile) {
    qel_test::ScratchDirectory dir;
    const Json good = Json::parse(ReadText(kData + "clmul-avx512-ct.json"));
    // Each helper copies the good record and changes a single thing, so each case has exactly one
    // fault.
    const auto without = [&](const char* key) {
        Json j = good;
        j.erase(key);
        return j.dump();
    };
    const auto row_with = [&](const char* key, const Json& value) {
        Json j = good;
        j["implementations"][0][key] = value;
        return j.dump();
    };
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // The cases go from text that is not JSON, through JSON that is not an object or lacks a key,
    // down to one bad field of the first row, which the message calls implementation 1.
    const Case cases[] = {
        {"empty", "", ": not JSON: "},
        {"text", "qel speed: chained encryptions\n", ": not JSON: parse error at line 1"},
        {"array", "[1, 2]", ": not a qel speed --json record: not a JSON object"},
        {"nothing-timed", without("implementations"),
         ": not a qel speed --json record: no \"implementations\" array"},
        {"no-blocks", without("blocks"), ": not a qel speed --json record: no \"blocks\""},
        {"no-samples", row_with("samples_ns_per_block", Json::array()),
         "implementation 1: no \"samples_ns_per_block\" array of samples"},
        {"negative-sample", row_with("samples_ns_per_block", {500.0, -3.0}),
         "implementation 1: a sample in \"samples_ns_per_block\" is not a positive number"},
        {"bad-direction", row_with("direction", 2),
         "implementation 1: \"direction\" is not a whole number from 0 to 1"},
        {"bad-mode", row_with("mode", "parallel"),
         "implementation 1: \"mode\" is neither chain nor independent"},
    };
    const std::string good_file = kData + "clmul-avx512-ct.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.Write(std::string(c.name) + ".json", c.text);
        ExpectRefusedRecord(file, c.message, good_file);
    }
    // A missing file and a directory give the system's own error text after the path, as the whole
    // of standard error.
    const Outcome missing = Qel({"compare", dir.path() + "/none.json", good_file});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "qel: " + dir.path() + "/none.json: No such file or directory\n");
    const Outcome directory = Qel({"compare", dir.path(), good_file});
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err, "qel: " + dir.path() + ": Is a directory\n");
    // Usage errors give status 2 and no output. compare needs exactly two files, --fail-if-slower
    // alone needs --compare, and --compare refuses --runs and --mode.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"compare", good_file},
          std::vector<std::string>{"compare", good_file, good_file, good_file},
          std::vector<std::string>{"speed", "--fail-if-slower"},
          std::vector<std::string>{"speed", "--compare", good_file, "--runs", "3"},
          std::vector<std::string>{"speed", "--compare", good_file, "--mode", "chain"}}) {
        const Outcome r = Qel(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.out, "");
    }
}
// The number of CPUs online, whatever this process may be allowed to use.
int LogicalCpus() { return int(::sysconf(_SC_NPROCESSORS_ONLN)); }
int AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The CPUs in this process's affinity mask. It falls back to the online count if the mask
    // cannot be read.
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : LogicalCpus();
}

TEST(SpeedThreads, CountsAreBoundedBeforeAnyThreadStarts) {
    // The upper bound on --threads is 16 times the online CPU count. above is one past it, so both
    // the limit and its first violation are tested.
    const std::string bound = std::to_string(16 * LogicalCpus());
    const std::string above = std::to_string(16 * LogicalCpus() + 1);
    struct Case {
        std::string threads, message;
    };
    // Each bad count is reported with the exact item at fault. An empty item between or after
    // commas shows as "". A 0 gets the same message as text, and a repeated count is named.
    const Case cases[] = {
        {"100000", "--threads \"100000\": at most " + bound + " (16 times the "},
        {above, "--threads \"" + above + "\": at most " + bound},
        {"1," + above, "--threads \"" + above + "\": at most " + bound},
        {"0", "--threads \"0\": expected a whole number"},
        {"1,,2", "--threads \"\": expected a whole number"},
        {"2,", "--threads \"\": expected a whole number"},
        {"1,2,1", "--threads \"1,2,1\": 1 is given twice"},
        {"al", "--threads \"al\": expected a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threads);
        const Outcome r = Qel({"speed", "--mode", "independent", "--threads", c.threads});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("qel: " + c.message, 0), 0u) << r.err;
    }
    // A thread list with the default chain mode is refused, since only independent mode takes
    // --threads.
    const Outcome chain = Qel({"speed", "--threads", "1,2"});
    EXPECT_EQ(chain.status, 2);
    EXPECT_NE(chain.err.find("--threads is for --mode independent only"), std::string::npos);
}

// Puts "speed --json" before the arguments and runs qel with the extra environment. parse is
// called without exceptions, so invalid output gives a discarded value and callers check is_object
// before use.
Json SpeedJson(std::vector<std::string> args,
               std::vector<std::pair<std::string, std::string>> env = {}) {
    args.insert(args.begin(), {"speed", "--json"});
    const Outcome r = Qel(qel_test::Launch{args, env, {}});
    EXPECT_EQ(r.status, 0) << r.err;
    return Json::parse(r.out, nullptr, false);
}

// Rows follow the order of the list, not sorted order. Only rows with more than 1 thread carry
// speedup and efficiency.
TEST(SpeedThreads, AListGivesOneRowPerCountWithSpeedUpAndEfficiency) {
    const Json json = SpeedJson({"--mode", "independent", "--threads", "2,1", "--runs", "2",
                                 "--blocks", "40", "--impl", "portable"});
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.at("threads"), 2);  // the first of the list
    const Json& rows = json.at("implementations");
    ASSERT_EQ(rows.size(), 2u);
    for (const Json& row : rows) {
        EXPECT_EQ(row.at("mode"), "independent");
        EXPECT_EQ(row.at("direction"), 1);
        EXPECT_EQ(row.contains("speedup"), row.at("threads") != 1);
        EXPECT_EQ(row.contains("efficiency"), row.at("threads") != 1);
    }
    EXPECT_EQ(rows[0].at("threads"), 2);
    EXPECT_EQ(rows[1].at("threads"), 1);
    const double one = rows[1].at("ns_per_block").at("median");
    const double two = rows[0].at("ns_per_block").at("median");
    // The speedup is the 1-thread median over the 2-thread median. Efficiency divides that by the
    // 2 threads: 100 ns against 60 ns, for example, gives 1.67 and 0.83.
    EXPECT_DOUBLE_EQ(rows[0].at("speedup").get<double>(), one / two);
    EXPECT_DOUBLE_EQ(rows[0].at("efficiency").get<double>(), one / two / 2);

    const Json all = SpeedJson({"--mode", "independent", "--threads", "all", "--runs", "1",
                                "--blocks", "8", "--impl", "portable"});
    ASSERT_TRUE(all.is_object());
    // "all" gives one row per CPU this process may use, with counts 1, 2, … up to that number.
    ASSERT_EQ(all.at("implementations").size(), std::size_t(AllowedCpus()));
    for (int t = 0; t < AllowedCpus(); ++t)
        EXPECT_EQ(all["implementations"][std::size_t(t)].at("threads"), t + 1);
}

// With both directions, direction 1's row comes first. Direction 0's row carries its median
// relative to direction 1's. Both rows name what their output was verified against.
TEST(SpeedDirections, BothDirectionsAreRowsOfTheirOwn) {
    for (const char* mode : {"chain", "independent"}) {
        SCOPED_TRACE(mode);
        const Json json = SpeedJson({"--mode", mode, "--direction", "both", "--runs", "2",
                                     "--blocks", "10", "--impl", "portable"});
        ASSERT_TRUE(json.is_object());
        EXPECT_EQ(json.at("direction"), "both");
        const Json& rows = json.at("implementations");
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].at("direction"), 1);
        EXPECT_EQ(rows[1].at("direction"), 0);
        // The window's sentence is the window's run: chain, direction 1.
        EXPECT_EQ(rows[0].contains("message"), std::string(mode) == "chain");
        EXPECT_FALSE(rows[1].contains("message"));
        EXPECT_DOUBLE_EQ(rows[1].at("ratio_to_direction_1").get<double>(),
                         rows[1]["ns_per_block"]["median"].get<double>() /
                             rows[0]["ns_per_block"]["median"].get<double>());
        for (const Json& row : rows) EXPECT_TRUE(row.at("verified_against").is_string());
    }
    const Json zero = SpeedJson({"--mode", "independent", "--direction", "0", "--runs", "1",
                                 "--blocks", "4", "--impl", "portable"});
    ASSERT_TRUE(zero.is_object());
    EXPECT_EQ(zero.at("direction"), 0);
    EXPECT_EQ(zero.at("implementations").at(0).at("direction"), 0);
    // An unknown direction is a usage error, with the whole message checked.
    const Outcome bad = Qel({"speed", "--direction", "2"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "qel: bad --direction \"2\": expected 1, 0 or both\n");
}

TEST(SpeedRecord, NamesTheMachineVersionAndDate) {
    const Json json = SpeedJson({"--runs", "1", "--blocks", "2", "--impl", "portable"});
    ASSERT_TRUE(json.is_object());
    EXPECT_TRUE(json.at("version").is_string());
    const std::string date = json.at("date");
    // 20 characters with '-' at index 4, 'T' at 10 and 'Z' at 19: the shape of a UTC time stamp to
    // the second.
    ASSERT_EQ(date.size(), 20u) << date;
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[10], 'T');
    EXPECT_EQ(date[19], 'Z');
    const Json& machine = json.at("machine");
    EXPECT_EQ(machine.at("logical_cpus"), LogicalCpus());
    for (const char* fact :
         {"hypervisor", "load_average_before", "load_average_after", "others_cpu_use"})
        EXPECT_TRUE(machine.contains(fact)) << fact;
    for (const char* fact : {"governor", "boost"}) EXPECT_TRUE(machine.at(fact).is_string());
    // Cycles per byte only beside a line saying they were counted.
    const std::string cycles = json.at("cycles");
    const Json& row = json.at("implementations").at(0);
    // cycles_per_byte is a number exactly when the "cycles" line does not start with "not
    // counted".
    EXPECT_EQ(row.at("cycles_per_byte").is_number(), cycles.rfind("not counted", 0) != 0) << cycles;
    EXPECT_EQ(row.at("runs"), 1);
    EXPECT_GE(row.at("warm_up_runs").get<int>(), 1);
}

// A tiny --seconds still gives at least the 2 runs asked for, with one sample per run.
TEST(SpeedSeconds, AtLeastTheRunsAsked) {
    const Json json =
        SpeedJson({"--seconds", "0.001", "--runs", "2", "--blocks", "1", "--impl", "portable"});
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.at("seconds"), 0.001);
    const Json& row = json.at("implementations").at(0);
    EXPECT_GE(row.at("runs").get<int>(), 2);
    EXPECT_EQ(row.at("samples_ns_per_block").size(), row.at("runs").get<std::size_t>());
    // Zero, negative, non-numeric, too large and NaN seconds are all usage errors with the same
    // message.
    for (const char* seconds : {"0", "-1", "x", "86401", "nan"}) {
        const Outcome r = Qel({"speed", "--seconds", seconds});
        EXPECT_EQ(r.status, 2) << seconds;
        EXPECT_NE(r.err.find("expected a number of seconds above 0"), std::string::npos);
    }
}

TEST(SpeedVerification, AnOutputThatDisagreesIsStatusOneNamingBothEngines) {
    for (const char* mode : {"chain", "independent"}) {
        for (const char* direction : {"1", "0"}) {
            SCOPED_TRACE(std::string(mode) + ", direction " + direction);
            // The environment variable makes qel's timed output wrong on purpose, in every mode
            // and direction.
            const Outcome r =
                Qel(qel_test::Launch{{"speed", "--mode", mode, "--direction", direction, "--runs",
                                      "1", "--blocks", "20", "--impl", "portable"},
                                     {{"QEL_SPEED_TEST_WRONG_OUTPUT", "1"}},
                                     {}});
            EXPECT_EQ(r.status, 1);
            // A disagreement must stop qel before any report is written, leaving a single line on
            // standard error.
            EXPECT_EQ(r.out, "");  // no partial report
            const std::string prefix = std::string(
                "qel: the timed output of portable differs "
                "from ");
            EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
            EXPECT_NE(r.err.find(std::string("'s, direction ") + direction + ": "),
                      std::string::npos)
                << r.err;
            // A chain run reports where the chain of blocks went wrong; an independent run reports
            // the block index.
            EXPECT_NE(r.err.find(std::string(mode) == "chain" ? "the chain of 20 blocks from A "
                                                              : "block 20 of the run, "),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("portable gave "), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    const Outcome fine = Qel({"speed", "--runs", "1", "--blocks", "5", "--impl", "portable"});
    ASSERT_EQ(fine.status, 0) << fine.err;
    EXPECT_NE(fine.out.find("\n  timed output verified against "), std::string::npos);
    // Searching back from size − 2 skips the trailing newline, so the substring is the last line.
    // The verification line must end a good report.
    const std::string last = fine.out.substr(fine.out.rfind('\n', fine.out.size() - 2) + 1);
    EXPECT_EQ(last.rfind("  timed output verified against ", 0), 0u) << fine.out;
}

// No --mode, --blocks, --runs or --direction is given. The record's independent mode, 2000 blocks,
// 9 runs and both directions must all come from the baseline.
TEST(SpeedCompare, TimesWithTheBaselinesSettingsAndComparesEveryRow) {
    const std::string baseline = kData + "independent-scaling.json";
    const Outcome r = Qel({"speed", "--compare", baseline, "--json", "--impl", "portable"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json json = Json::parse(r.out);
    const Json& record = json.at("record");
    EXPECT_EQ(record.at("mode"), "independent");
    EXPECT_EQ(record.at("blocks"), 2000);
    EXPECT_EQ(record.at("runs"), 9);
    EXPECT_EQ(record.at("direction"), "both");
    EXPECT_EQ(record.at("implementations").size(), 4u);
    const Json& comparison = json.at("comparison");
    EXPECT_EQ(comparison.at("across_engines"), true);
    ASSERT_EQ(comparison.at("rows").size(), 4u);
    const std::set<std::string> verdicts = {"faster", "slower", "no significant change",
                                            "within 2 %"};
    for (const Json& row : comparison["rows"]) {
        EXPECT_EQ(row.at("old_name"), "clmul-avx512-ct");
        EXPECT_EQ(row.at("name"), "portable");
        // The verdict depends on this machine's speed, so only its being one of the four known
        // verdicts is checked.
        EXPECT_EQ(verdicts.count(row.at("verdict")), 1u) << row;
    }
}
// A record of one row of the given samples, as qel writes it.
Json OneRowRecord(const std::vector<double>& samples, const std::string& name = "portable") {
    // Warnings are emptied so that no row of these records gets a weaker verdict. runs is set to
    // match the number of samples.
    Json record = Json::parse(ReadText(kData + "portable.json"));
    record["warnings"] = Json::array();
    record["implementations"][0]["name"] = name;
    record["implementations"][0]["samples_ns_per_block"] = samples;
    record["implementations"][0]["runs"] = samples.size();
    return record;
}

// Multiplies every sample by the factor. 1.01, for example, makes each run take 1 % longer.
std::vector<double> Scaled(const std::vector<double>& samples, double factor) {
    std::vector<double> out;
    for (double x : samples) out.push_back(x * factor);
    return out;
}

// Eleven tight samples about 1000 ns: a shift of 1 % is significant.
const std::vector<double> kTight = {1000.0, 1000.2, 1000.4, 999.8,  1000.1, 999.9,
                                    1000.3, 999.7,  1000.0, 1000.2, 999.9};

TEST(Compare, HostileRecordsAreOneLineAndStatusOne) {
    qel_test::ScratchDirectory dir;
    const Json good = Json::parse(ReadText(kData + "portable.json"));
    const std::string good_text = good.dump();
    // The CPU value is replaced in the dumped text, not through Json. This way it can hold text
    // that is not valid JSON or not a string. It relies on dump's compact form, with no space
    // after the colon.
    const auto with_cpu_text = [&](const std::string& value) {
        std::string text = good_text;
        const std::string cpu = "\"cpu\":" + good["cpu"].dump();
        text.replace(text.find(cpu), cpu.size(), "\"cpu\":" + value);
        return text;
    };
    const auto samples = [&](const std::string& values) {
        std::string text = good_text;
        // 24 is the length of "samples_ns_per_block":[. The replacement takes everything from
        // there up to the first ].
        const std::size_t at = text.find("\"samples_ns_per_block\":[") + 24;
        text.replace(at, text.find(']', at) - at, values);
        return text;
    };
    std::string duplicate_row = good_text;
    {
        Json j = good;
        j["implementations"].push_back(j["implementations"][0]);
        duplicate_row = j.dump();
    }
    const auto with_top = [&](const char* key, const Json& value) {
        Json j = good;
        j[key] = value;
        return j.dump();
    };
    // A second "blocks" key is put right after the opening brace, before the record's own
    // "blocks".
    std::string duplicate_key = good_text;
    duplicate_key.insert(1, "\"blocks\":7,");
    struct Case {
        const char* name;
        std::string text, message;
    };
    // Deep nesting must be refused at 32 levels, whether it sits in a printed field or in the
    // rows. 1e400 overflows a double. 1e-320 is subnormal, and 1e308 is out of range as a timing.
    // A repeated row, a repeated key and 2147483647 for runs or blocks must also be refused.
    const Case cases[] = {
        {"deep-in-a-printed-field", with_cpu_text(std::string(100000, '[')),
         "nest deeper than 32 levels"},
        {"deep-in-the-rows", "{\"implementations\":" + std::string(5000, '[') + "]}",
         "nest deeper than 32 levels"},
        {"beyond-double-printed", with_cpu_text("1e400"), ": not JSON: number overflow"},
        {"beyond-double-sample", samples("1e400"), ": not JSON: number overflow"},
        {"denormal-sample", samples("500,1e-320,500"),
         "implementation 1: sample 2 in \"samples_ns_per_block\", 1e-320 ns per block, is no "
         "timing"},
        {"huge-sample", samples("1e308"), "implementation 1: sample 1 in"},
        {"duplicate-row", duplicate_row,
         "implementation 2: the same row as implementation 1 (portable, chain, direction 1, "
         "1 thread, "},
        {"duplicate-key", duplicate_key, "the key \"blocks\" is given twice in one object"},
        {"runs-without-bound", with_top("runs", 2147483647),
         "\"runs\" is not a whole number from 1 to 1000000"},
        {"blocks-without-bound", with_top("blocks", 2147483647),
         "\"blocks\" is not a whole number from 1 to 100000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.Write(std::string(c.name) + ".json", c.text);
        ExpectRefusedRecord(file, c.message, kData + "portable.json");
    }
}

TEST(Compare, AMillionSampleRecordComparesInSeconds) {
    // As qel speed --blocks 1 --seconds 3 --json writes: recorded once,
    // from a fixed seed.
    qel_test::ScratchDirectory dir;
    // A fixed seed keeps the samples the same on every run. The old values lie in [40, 49.99] and
    // the new ones in [44, 53.99], so the new median is clearly higher.
    std::mt19937_64 random(1);
    std::vector<double> old_samples(1000000), new_samples(1000000);
    for (double& x : old_samples) x = 40 + double(random() % 1000) / 100;
    for (double& x : new_samples) x = 44 + double(random() % 1000) / 100;
    const std::string old_file = dir.Write("old.json", OneRowRecord(old_samples).dump());
    const std::string new_file = dir.Write("new.json", OneRowRecord(new_samples).dump());
    const Outcome r = Qel({"compare", "--json", old_file, new_file});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json row = Json::parse(r.out).at("rows").at(0);
    EXPECT_EQ(row.at("old_samples"), 1000000);
    EXPECT_EQ(row.at("verdict"), "slower");
    // The ratio must lie strictly inside its interval, even with a million samples.
    EXPECT_LT(row.at("interval").at(0).get<double>(), row.at("ratio").get<double>());
    EXPECT_GT(row.at("interval").at(1).get<double>(), row.at("ratio").get<double>());
}

TEST(Compare, RecordsAreReadFromFilesAndPipesOnly) {
    qel_test::ScratchDirectory dir;
    const std::string good = kData + "portable.json";
    const std::string big = dir.path() + "/big.json";
    // The file holds "{" and is extended to 256 MiB plus one byte, so only the size check can
    // refuse it.
    ASSERT_EQ(::truncate(dir.Write("big.json", "{").c_str(), (off_t(256) << 20) + 1), 0);
    const std::string socket_path = dir.path() + "/socket";
    const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    // Binding creates the socket's node in the directory, and qel must refuse it by its type.
    ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::string path, message;
    };
    const Case cases[] = {
        {"/dev/zero", "/dev/zero: not a regular file or a pipe (a device)"},
        {socket_path, socket_path + ": not a regular file or a pipe (a socket)"},
        {dir.path(), dir.path() + ": Is a directory"},
        {big, big + ": larger than the 256 MiB a record may have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome r = Qel({"compare", c.path, good});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "qel: " + c.message + "\n");
    }
    ::close(socket_fd);

    // A named pipe, as <(...) gives one.
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until qel opens it for reading. The writer therefore runs
    // on its own thread, joined after qel ends.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << ReadText(good); });
    const Outcome piped = Qel({"compare", "--json", fifo, good});
    writer.join();
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(Json::parse(piped.out).at("rows").size(), 1u);
}

TEST(Compare, RecordTextIsQuotedAsFileNamesAre) {
    qel_test::ScratchDirectory dir;
    // Names and CPU text carry escape sequences, control bytes and a NUL. The explicit length of
    // 22 keeps the trailing NUL in the string.
    Json old = OneRowRecord(kTight, "evil\x1b]0;title\x07\n");
    old["cpu"] = std::string("CPU\x1b[2J\nengine forged\0", 22);
    Json now = OneRowRecord(kTight, std::string("evil\0", 5));
    now["cpu"] = "CPU";
    const std::string a = dir.Write("a.json", old.dump()), b = dir.Write("b.json", now.dump());
    const Outcome r = Qel({"compare", a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    // No raw escape or bell byte may reach the output. The embedded newline must not start a line
    // of its own either.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\nengine forged"), std::string::npos) << r.out;
    // Each byte outside printable text appears inside the quotes as a \x escape with two hex
    // digits.
    for (const char* part : {"\"evil\\x1b]0;title\\x07\\x0a\" > \"evil\\x00\"",
                             "old \"CPU\\x1b[2J\\x0aengine forged\\x00\""})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

TEST(Compare, TableLinesHoldAnyNameWhole) {
    qel_test::ScratchDirectory dir;
    // A 600-character name. The table line that holds it must still end with the verdict.
    const std::string name(600, 'n');
    const std::string file = dir.Write("long.json", OneRowRecord(kTight, name).dump());
    const Outcome r = Qel({"compare", file, file});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.out.find(name + " chain");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find("within 2 %"), std::string::npos) << line;
}

TEST(Compare, AVerdictNeedsSignificanceAndAnEffectAboveTheThreshold) {
    qel_test::ScratchDirectory dir;
    const std::string base = dir.Write("base.json", OneRowRecord(kTight).dump());
    struct Case {
        const char* what;
        double factor;
        std::vector<std::string> options;
        std::string verdict;
        int fail_status;
    };
    // A 1 % change is significant for these tight samples, yet it is within the default 2 %
    // threshold. Only a threshold below the effect gives a verdict. --fail-if-slower fails only on
    // "slower".
    const Case cases[] = {
        {"1 % slower, the default threshold", 1.01, {}, "within 2 %", 0},
        {"1 % faster, the default threshold", 0.99, {}, "within 2 %", 0},
        {"1 % slower, threshold 0.5", 1.01, {"--threshold", "0.5"}, "slower", 1},
        {"1 % faster, threshold 0.5", 0.99, {"--threshold", "0.5"}, "faster", 0},
        {"5 % slower", 1.05, {}, "slower", 1},
        {"5 % slower, threshold 10", 1.05, {"--threshold", "10"}, "within 10 %", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string now =
            dir.Write("now.json", OneRowRecord(Scaled(kTight, c.factor)).dump());
        std::vector<std::string> args = {"compare", "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {base, now});
        const Outcome r = Qel(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Json::parse(r.out).at("rows").at(0).at("verdict"), c.verdict);
        // The same arguments are run again with --fail-if-slower right after "compare".
        args.insert(args.begin() + 1, "--fail-if-slower");
        EXPECT_EQ(Qel(args).status, c.fail_status);
    }
    // A threshold outside 0 to 100, not a number, or empty is a usage error. speed refuses
    // --threshold altogether.
    for (const char* bad : {"-1", "101", "x", "nan", ""}) {
        const Outcome r = Qel({"compare", "--threshold", bad, base, base});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("expected a percentage from 0 to 100"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Qel({"speed", "--threshold", "1"}).status, 2);
}

TEST(Compare, EachRecordsWarningsAreCarriedBesideTheRowsTheyConcern) {
    qel_test::ScratchDirectory dir;
    const std::string noisy = kData + "clmul-avx512-ct.json";
    // The quiet copy is the noisy record with its warnings removed, so the only difference lies in
    // the warnings.
    const std::string quiet = dir.Write("quiet.json", [&] {
        Json j = Json::parse(ReadText(noisy));
        j["warnings"] = Json::array();
        return j.dump();
    }());
    const Outcome r = Qel({"compare", quiet, noisy});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t table = r.out.find("\nengine ");
    const std::size_t busy = r.out.find(
        "warning of the new record: the machine was busy: other processes used 1.30 CPUs");
    const std::size_t row = r.out.find("\nclmul-avx512-ct ", table);
    const std::size_t noise = r.out.find(
        "\n  warning of the new record: noisy runs of clmul-avx512-ct, direction 1, 1 thread:");
    // Warnings about the whole machine come before the table. A row's noise warning comes after
    // that row.
    EXPECT_LT(busy, table) << r.out;
    EXPECT_LT(row, noise) << r.out;
    EXPECT_NE(noise, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("their verdicts are weaker"), std::string::npos) << r.out;
    const Json json = Json::parse(Qel({"compare", "--json", quiet, noisy}).out);
    EXPECT_EQ(json.at("weaker_verdicts"), true);
    EXPECT_EQ(json.at("warnings").at("new").size(), 1u);
    EXPECT_TRUE(json.at("warnings").at("old").empty());
    EXPECT_EQ(json.at("rows").at(0).at("warnings").at("new").size(), 1u);

    const Json calm = Json::parse(Qel({"compare", "--json", quiet, quiet}).out);
    EXPECT_EQ(calm.at("weaker_verdicts"), false);
}

// compare only reads records, so an invalid QEL_ENGINE must neither fail it nor print anything.
TEST(Compare, IgnoresTheEngineVariable) {
    const std::string file = kData + "portable.json";
    const Outcome r =
        Qel(qel_test::Launch{{"compare", file, file}, {{"QEL_ENGINE", "nonsense"}}, {}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST(SpeedBounds, RunsAndBlocksAreBoundedBeforeAnythingRuns) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Runs and blocks beyond their bounds are refused as usage errors before any timing starts.
    const Case cases[] = {
        {{"--runs", "1000001"}, "--runs \"1000001\": expected a whole number from 1 to 1000000"},
        {{"--blocks", "2147483647"},
         "--blocks \"2147483647\": expected a whole number from 1 to 100000000"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"speed"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = Qel(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "qel: " + c.message + "\n");
    }
}

// qel with its data size limited, as a small machine or a container has it:
// the status and standard error.
[[maybe_unused]] std::pair<int, std::string> QelWithDataLimit(const std::vector<std::string>& args,
                                                              rlim_t bytes,
                                                              const std::string& err_file) {
    // In the child, RLIMIT_DATA is set, stderr goes to err_file, and stdin and stdout go to
    // /dev/null before exec. 127 is the exit status if exec fails.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_DATA, &limit);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        std::vector<char*> argv = {const_cast<char*>(QEL_PROGRAM)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(QEL_PROGRAM, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Maps the wait status as Program's StatusOf does, and returns standard error as read back
    // from the file.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadText(err_file)};
}

TEST(SpeedBounds, TheMemoryASettingNeedsIsCheckedFirst) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit a data limit";
#else
    qel_test::ScratchDirectory dir;
    // 50000000 blocks under a 64 MiB data limit: qel must refuse before it allocates, naming the
    // memory the settings need.
    const auto [status, err] = QelWithDataLimit({"speed", "--mode", "independent", "--blocks",
                                                 "50000000", "--runs", "1", "--impl", "portable"},
                                                rlim_t(64) << 20, dir.path() + "/err");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.rfind("qel: 1 runs of 50000000 blocks over 1 row need about 762 MiB, more than "
                        "the ",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find(" this process can allocate: give fewer --runs or --blocks\n"),
              std::string::npos)
        << err;
#endif
}

// The test process on CPU 0 alone for the scope, as taskset -c 0 puts it;
// the child qel inherits that.
class OnOneCpu {
public:
    // Saves the current affinity mask and pins to the first CPU in it, which is not necessarily
    // CPU 0.
    OnOneCpu() {
        ::sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first_cpu(), &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    // Restores the mask, so later tests and their children may use every CPU again.
    ~OnOneCpu() { ::sched_setaffinity(0, sizeof saved_, &saved_); }

private:
    // Falls back to CPU 0 if the saved mask holds none.
    int first_cpu() const {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) return cpu;
        return 0;
    }
    cpu_set_t saved_;
};

// Pinned to one CPU, "all" gives one row and allowed_cpus 1. No warning may complain about the
// CPUs this process may use.
TEST(SpeedThreads, AllMeansTheCpusThisProcessMayUse) {
    const OnOneCpu pinned;
    const Json all = SpeedJson({"--mode", "independent", "--threads", "all", "--runs", "1",
                                "--blocks", "8", "--impl", "portable"});
    ASSERT_TRUE(all.is_object());
    ASSERT_EQ(all.at("implementations").size(), 1u);
    EXPECT_EQ(all.at("machine").at("allowed_cpus"), 1);
    for (const Json& warning : all.at("warnings"))
        EXPECT_EQ(warning.get<std::string>().find("this process may use"), std::string::npos);

    // Asking for 3 threads on one allowed CPU gives a warning in the header and again at the row,
    // and never the claim that each thread has its own CPU.
    const Outcome more = Qel({"speed", "--mode", "independent", "--threads", "1,3", "--runs", "1",
                              "--blocks", "8", "--impl", "portable"});
    ASSERT_EQ(more.status, 0) << more.err;
    for (const char* part :
         {"threads 1, 3, more threads than the 1 CPU this process may use: some share a CPU\n",
          "warning:     3 threads on the 1 CPU this process may use: threads beyond them share a "
          "CPU"})
        EXPECT_NE(more.out.find(part), std::string::npos) << part << "\n" << more.out;
    EXPECT_EQ(more.out.find("each on its own CPU"), std::string::npos) << more.out;

    const Outcome fits = Qel(
        {"speed", "--mode", "independent", "--runs", "1", "--blocks", "8", "--impl", "portable"});
    EXPECT_NE(fits.out.find("1 thread, each on its own CPU of the 1 CPU this process may use\n"),
              std::string::npos)
        << fits.out;
}
TEST(SpeedImpl, AListTimesEachNamedEngineInItsOrder) {
    // Rows go engine by engine in the listed order, and direction 1 comes before 0 within each
    // engine.
    const Json json = SpeedJson(
        {"--impl", "reference,portable", "--runs", "1", "--blocks", "2", "--direction", "both"});
    ASSERT_TRUE(json.is_object());
    std::vector<std::pair<std::string, int>> rows;
    for (const Json& row : json.at("implementations"))
        rows.emplace_back(row.at("name"), row.at("direction"));
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, int>>{
                        {"reference", 1}, {"reference", 0}, {"portable", 1}, {"portable", 0}}));
    struct Case {
        std::string list, message;
    };
    const Case cases[] = {
        {"portable,portable", "--impl \"portable,portable\": portable is given twice"},
        {"portable,", "--impl \"portable,\": an empty name in the list"},
        {",portable", "--impl \",portable\": an empty name in the list"},
        {"portable,all", "--impl \"portable,all\": all stands alone, not in a list"},
        {"portable,fast", "unknown implementation \"fast\""},
    };
    // speed and check validate --impl lists in the same way. check also needs the known-answer
    // file.
    for (const Case& c : cases)
        for (const char* command : {"speed", "check"}) {
            SCOPED_TRACE(c.list + " for " + command);
            std::vector<std::string> args = {command, "--impl", c.list};
            if (std::string(command) == "check") args.push_back(std::string(QEL_KAT_FILE));
            const Outcome r = Qel(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err.rfind("qel: " + c.message, 0), 0u) << r.err;
        }
    // A valid list in any order is accepted by check.
    const Outcome check = Qel({"check", "--impl", "portable,reference", std::string(QEL_KAT_FILE)});
    EXPECT_EQ(check.status, 0) << check.err;
}

TEST(SpeedSummary, ATableEndsEveryReportOfMoreThanOneRow) {
    const Outcome two =
        Qel({"speed", "--impl", "portable,reference", "--runs", "2", "--blocks", "2"});
    ASSERT_EQ(two.status, 0) << two.err;
    const std::size_t at = two.out.find("\nsummary: ");
    ASSERT_NE(at, std::string::npos) << two.out;
    // The table runs from the "summary: " line to the end. The loop splits it at each newline,
    // expecting a final newline.
    const std::string table = two.out.substr(at + 1);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < table.size();) {
        const std::size_t end = table.find('\n', start);
        lines.push_back(table.substr(start, end - start));
        start = end + 1;
    }
    // Four lines: the summary line, the column heads, and one row for each of the two engines.
    ASSERT_EQ(lines.size(), 4u) << table;
    EXPECT_EQ(lines[1].rfind("engine     mode         dir  threads     median ns      IQR ns"
                             "        blocks/s  relative",
                             0),
              0u)
        << lines[1];
    EXPECT_EQ(lines[2].rfind("portable   chain          1        1  ", 0), 0u) << lines[2];
    // The first row is the base of the relative column, so it ends with 1.00.
    EXPECT_EQ(lines[2].substr(lines[2].size() - 4), "1.00") << lines[2];
    EXPECT_EQ(lines[3].rfind("reference  chain          1        1  ", 0), 0u) << lines[3];

    const Outcome one = Qel({"speed", "--impl", "portable", "--runs", "2", "--blocks", "2"});
    ASSERT_EQ(one.status, 0) << one.err;
    // A single row gives no summary table.
    EXPECT_EQ(one.out.find("summary: "), std::string::npos) << one.out;

    const Outcome brief =
        Qel({"speed", "--brief", "--impl", "portable", "--runs", "2", "--blocks", "2"});
    ASSERT_EQ(brief.status, 0) << brief.err;
    // --brief prints only the summary: three lines, each ending in a newline. With --json it is a
    // usage error.
    EXPECT_EQ(brief.out.rfind("summary: ", 0), 0u) << brief.out;
    EXPECT_EQ(std::count(brief.out.begin(), brief.out.end(), '\n'), 3) << brief.out;
    EXPECT_EQ(Qel({"speed", "--brief", "--json"}).status, 2);
}

TEST(SpeedExports, BesideTheReportInOneRun) {
    qel_test::ScratchDirectory dir;
    const std::string json_file = dir.path() + "/speed.json", csv = dir.path() + "/speed.csv",
                      markdown = dir.path() + "/speed.md";
    const Outcome r =
        Qel({"speed", "--json", "--impl", "portable,reference", "--runs", "3", "--blocks", "2",
             "--export-json", json_file, "--export-csv", csv, "--export-markdown", markdown});
    ASSERT_EQ(r.status, 0) << r.err;
    // The exported JSON is the same text as the report on standard output.
    EXPECT_EQ(ReadText(json_file), r.out);
    const Json record = Json::parse(r.out);
    const std::string csv_text = ReadText(csv);
    EXPECT_EQ(
        csv_text.rfind("engine,mode,direction,threads,median_ns,iqr_ns,blocks_per_second,relative\n"
                       "portable,chain,1,1,",
                       0),
        0u)
        << csv_text;
    // The first row's relative value is 1.0000 in the CSV, with four decimals.
    EXPECT_NE(csv_text.find(",1.0000\nreference,chain,1,1,"), std::string::npos) << csv_text;
    const std::string md = ReadText(markdown);
    EXPECT_EQ(md.rfind("| Command | Mean [ns] | Min [ns] | Max [ns] | Relative |\n"
                       "|:---|---:|---:|---:|---:|\n"
                       "| `portable, chain, direction 1, 1 thread` | ",
                       0),
              0u)
        << md;
    // Four lines of Markdown: the header, the alignment row and one row for each engine.
    EXPECT_EQ(std::count(md.begin(), md.end(), '\n'), 4) << md;
    const std::size_t portable = md.find("`portable");
    const std::string portable_line = md.substr(portable, md.find('\n', portable) - portable);
    EXPECT_EQ(portable_line.substr(portable_line.size() - 9), " | 1.00 |") << md;

    // A file that cannot be written is status 1 naming it, and no report.
    const Outcome bad = Qel({"speed", "--runs", "1", "--blocks", "2", "--impl", "portable",
                             "--export-csv", dir.path()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "qel: --export-csv " + dir.path() + ": Is a directory\n");
    const Outcome missing = Qel({"speed", "--runs", "1", "--blocks", "2", "--impl", "portable",
                                 "--export-markdown", dir.path() + "/no/such.md"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "qel: --export-markdown " + dir.path() + "/no/such.md: No such file or directory\n");
    // The directory holds exactly the three exports from the first run. The two failed runs must
    // create nothing.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              3);
}

TEST(SpeedJson, NsPerBlockHoldsTheMomentsAndExtremesOfTheSamples) {
    const Json json = SpeedJson({"--impl", "portable", "--runs", "5", "--blocks", "2"});
    ASSERT_TRUE(json.is_object());
    const Json& row = json.at("implementations").at(0);
    const std::vector<double> samples = row.at("samples_ns_per_block");
    ASSERT_EQ(samples.size(), 5u);
    double sum = 0;
    for (double x : samples) sum += x;
    const double mean = sum / 5;
    double squares = 0;
    for (double x : samples) squares += (x - mean) * (x - mean);
    const Json& ns = row.at("ns_per_block");
    EXPECT_DOUBLE_EQ(ns.at("mean").get<double>(), mean);
    // The standard deviation is that of a sample, dividing by n − 1 = 4. With one run it is null.
    EXPECT_DOUBLE_EQ(ns.at("stddev").get<double>(), std::sqrt(squares / 4));
    EXPECT_EQ(ns.at("min").get<double>(), *std::min_element(samples.begin(), samples.end()));
    EXPECT_EQ(ns.at("max").get<double>(), *std::max_element(samples.begin(), samples.end()));
    const Json single = SpeedJson({"--impl", "portable", "--runs", "1", "--blocks", "2"});
    EXPECT_TRUE(single.at("implementations").at(0).at("ns_per_block").at("stddev").is_null());
}

// qel on a pseudo-terminal, as a user runs it: what it wrote there, both
// streams together.
std::string OnTerminal(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env) {
    int controller = -1;
    // forkpty gives the child a new pseudo-terminal as its standard input, output and error. The
    // parent reads both streams interleaved through controller.
    const pid_t pid = ::forkpty(&controller, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::unsetenv("NO_COLOR");
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv = {const_cast<char*>(QEL_PROGRAM)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(QEL_PROGRAM, argv.data());
        ::_exit(127);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(controller, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the child has gone
        text.append(buffer, std::size_t(got));
    }
    ::close(controller);
    ::waitpid(pid, nullptr, 0);
    return text;
}

TEST(Terminal, ColourForWarningsAndVerdictsOnlyOnATerminalWithoutNoColor) {
    qel_test::ScratchDirectory dir;
    const std::string base = dir.Write("base.json", OneRowRecord(kTight).dump());
    const std::string slower = dir.Write("slower.json", OneRowRecord(Scaled(kTight, 1.1)).dump());
    const std::string noisy = kData + "clmul-avx512-ct.json";
    const std::string shown = OnTerminal({"compare", base, slower}, {});
    // On a terminal "slower" is wrapped in red (31) and reset (0), "faster" in green (32), and
    // "warning" in yellow (33).
    EXPECT_NE(shown.find("\x1b[31mslower\x1b[0m"), std::string::npos) << shown;
    const std::string faster = OnTerminal({"compare", slower, base}, {});
    EXPECT_NE(faster.find("\x1b[32mfaster\x1b[0m"), std::string::npos) << faster;
    const std::string warned = OnTerminal({"compare", noisy, noisy}, {});
    EXPECT_NE(warned.find("\x1b[33mwarning\x1b[0m of the old record: the machine was busy"),
              std::string::npos)
        << warned;
    // No escape byte may appear with NO_COLOR set, when output goes to a pipe, or in JSON even on
    // a terminal.
    for (const std::string& plain :
         {OnTerminal({"compare", base, slower}, {{"NO_COLOR", "1"}}),
          Qel({"compare", base, slower}).out, Qel({"compare", noisy, noisy}).out,
          OnTerminal({"compare", "--json", base, slower}, {})})
        EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
}

TEST(Terminal, TheProgressLineShowsTheRowAndTheTimeLeft) {
    // 0.8 s across two rows keeps each row long enough for a progress line. Each update starts
    // with a carriage return, redrawing the line in place.
    const std::string shown = OnTerminal(
        {"speed", "--impl", "portable,clmul", "--seconds", "0.8", "--runs", "1", "--blocks", "10"},
        {});
    EXPECT_NE(shown.find("\rqel speed: row 2 of 2, clmul, run "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" s left"), std::string::npos) << shown;
    const Outcome piped = Qel(
        {"speed", "--impl", "portable,clmul", "--seconds", "0.8", "--runs", "1", "--blocks", "10"});
    // When standard error is a pipe, no progress line is written there.
    EXPECT_EQ(piped.err.find("qel speed: row"), std::string::npos) << piped.err;
}
}  // namespace
