// SPDX-License-Identifier: MIT
#include "compare.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>

#include "fixed.hpp"
#include "output.hpp"
#include "stats.hpp"

namespace qel_cli {
namespace {

using qel_support::Fixed;

constexpr double kSignificance = 0.05;

[[noreturn]] void NotARecord(const std::string& file, const std::string& what) {
    Fail(kExitFailure, file + ": not a qel speed --json record: " + what);
}

std::string Describe(const RecordRow& row) {
    return row.name + ", " + row.mode + ", direction " + std::to_string(row.direction) + ", " +
           std::to_string(row.threads) + (row.threads == 1 ? " thread, " : " threads, ") +
           std::to_string(row.blocks) + " blocks";
}

// A member that must be an integer within [low, high] when present.
int IntegerOr(const Json& object, const char* key, int fallback, int low, int high,
              const std::string& file, const std::string& where) {
    if (!object.contains(key)) return fallback;
    const Json& value = object[key];
    if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high)
        NotARecord(file, where + "\"" + key + "\" is not a whole number from " +
                             std::to_string(low) + " to " + std::to_string(high));
    return value.get<int>();
}

std::string StringOr(const Json& object, const char* key, const std::string& fallback,
                     const std::string& file, const std::string& where) {
    if (!object.contains(key)) return fallback;
    if (!object[key].is_string()) NotARecord(file, where + "\"" + key + "\" is not a string");
    return object[key].get<std::string>();
}

std::string PValue(double p) {
    if (p < 0.0001) return "<0.0001";
    return Fixed(p, 4);
}

// The facts two records are compared on, as the record names them.
std::string Fact(const Json& json, const char* key) {
    if (!json.contains(key)) return "(not recorded)";
    return json[key].is_string() ? json[key].get<std::string>() : json[key].dump();
}

}  // namespace

Record RecordFromJson(Json json, const std::string& file) {
    if (!json.is_object()) NotARecord(file, "not a JSON object");
    if (!json.contains("implementations") || !json["implementations"].is_array())
        NotARecord(file, "no \"implementations\" array");
    Record record{file, {}, {}};
    const int blocks = IntegerOr(json, "blocks", 0, 1, 2147483647, file, "");
    if (blocks == 0) NotARecord(file, "no \"blocks\"");
    const std::string mode = StringOr(json, "mode", "chain", file, "");
    const int threads = IntegerOr(json, "threads", 1, 1, 2147483647, file, "");
    // "both" at the top level leaves each row to say its own.
    const int direction = json.contains("direction") && json["direction"].is_string()
                              ? 1
                              : IntegerOr(json, "direction", 1, 0, 1, file, "");
    std::size_t index = 0;
    for (const Json& row : json["implementations"]) {
        const std::string where = "implementation " + std::to_string(++index) + ": ";
        if (!row.is_object()) NotARecord(file, where + "not an object");
        RecordRow r;
        r.name = StringOr(row, "name", "", file, where);
        if (r.name.empty()) NotARecord(file, where + "no \"name\"");
        r.mode = StringOr(row, "mode", mode, file, where);
        if (r.mode != "chain" && r.mode != "independent")
            NotARecord(file, where + "\"mode\" is neither chain nor independent");
        r.features = StringOr(row, "features", "", file, where);
        r.direction = IntegerOr(row, "direction", direction, 0, 1, file, where);
        r.threads = IntegerOr(row, "threads", threads, 1, 2147483647, file, where);
        r.blocks = blocks;
        if (!row.contains("samples_ns_per_block") || !row["samples_ns_per_block"].is_array() ||
            row["samples_ns_per_block"].empty())
            NotARecord(file, where + "no \"samples_ns_per_block\" array of samples");
        for (const Json& sample : row["samples_ns_per_block"]) {
            if (!sample.is_number() || !(sample.get<double>() > 0) ||
                !std::isfinite(sample.get<double>()))
                NotARecord(file, where +
                                     "a sample in \"samples_ns_per_block\" is not a "
                                     "positive number");
            r.samples.push_back(sample.get<double>());
        }
        r.runs = IntegerOr(row, "runs", int(r.samples.size()), 1, 2147483647, file, where);
        record.rows.push_back(std::move(r));
    }
    if (record.rows.empty()) NotARecord(file, "no implementation was timed");
    record.json = std::move(json);
    return record;
}

Record ReadRecord(const std::string& path) {
    const std::string file = FileName(path);
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) Fail(kExitFailure, file + ": " + std::strerror(errno));
    std::string text;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
    const int error = std::ferror(stream) ? errno : 0;
    std::fclose(stream);
    if (error != 0) Fail(kExitFailure, file + ": " + std::strerror(error));
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::parse_error& e) {
        std::string what = e.what();
        if (const auto end = what.find("] ");
            what.rfind("[json.exception", 0) == 0 && end != std::string::npos)
            what.erase(0, end + 2);
        Fail(kExitFailure, file + ": not JSON: " + what);
    }
    return RecordFromJson(std::move(json), file);
}

Comparison CompareRecords(const Record& old, const Record& now) {
    const auto names = [](const Record& r) {
        std::set<std::string> set;
        for (const RecordRow& row : r.rows) set.insert(row.name);
        return set;
    };
    const std::set<std::string> old_names = names(old), new_names = names(now);
    // One engine on each side: its rows meet the other's whatever the
    // names, so that two engines or two builds can be put side by side.
    const bool across_names = old_names.size() == 1 && new_names.size() == 1;
    const auto key = [&](const RecordRow& row) {
        return std::make_tuple(across_names ? std::string() : row.name, row.mode, row.direction,
                               row.threads, row.blocks);
    };

    Comparison result;
    Json& json = result.json = Json::object();
    json["old"] = old.file;
    json["new"] = now.file;
    std::string text = "qel compare: " + old.file + " (old) against " + now.file + " (new)\n";

    Json differences = Json::array();
    const std::pair<const char*, const char*> facts[] = {{"cpu", "CPU"},
                                                         {"compiler", "compiler"},
                                                         {"compiler_flags", "flags"},
                                                         {"version", "qel version"}};
    for (const auto& [fact, label] : facts) {
        const std::string a = Fact(old.json, fact), b = Fact(now.json, fact);
        if (a != b) differences.push_back({{"what", label}, {"old", a}, {"new", b}});
    }

    struct Matched {
        const RecordRow* old_row;
        const RecordRow* new_row;
    };
    std::vector<Matched> matched;
    std::vector<const RecordRow*> only_old, only_new;
    for (const RecordRow& o : old.rows) {
        const auto found = std::find_if(now.rows.begin(), now.rows.end(),
                                        [&](const RecordRow& n) { return key(n) == key(o); });
        if (found == now.rows.end())
            only_old.push_back(&o);
        else
            matched.push_back({&o, &*found});
    }
    for (const RecordRow& n : now.rows)
        if (std::none_of(old.rows.begin(), old.rows.end(),
                         [&](const RecordRow& o) { return key(o) == key(n); }))
            only_new.push_back(&n);
    std::set<std::string> feature_notes;
    for (const Matched& m : matched)
        if (m.old_row->features != m.new_row->features &&
            feature_notes.insert(m.old_row->name + "\n" + m.new_row->name).second)
            differences.push_back(
                {{"what", "features of " + (m.old_row->name == m.new_row->name
                                                ? m.old_row->name
                                                : m.old_row->name + " and " + m.new_row->name)},
                 {"old", m.old_row->features},
                 {"new", m.new_row->features}});

    if (!differences.empty()) {
        text += "The records differ in:\n";
        for (const Json& d : differences)
            text += "  " + d["what"].get<std::string>() + ": old \"" + d["old"].get<std::string>() +
                    "\", new \"" + d["new"].get<std::string>() + "\"\n";
    }
    json["differences"] = differences;
    const bool names_differ = across_names && old_names != new_names;
    json["across_engines"] = names_differ;
    if (names_differ)
        text += "Each record holds one engine: " + *old_names.begin() + " (old) is compared with " +
                *new_names.begin() + " (new).\n";

    text +=
        "ratio: median ns per block, new over old (below 1: new is faster), with its 95 % "
        "bootstrap interval; p: two-sided Mann-Whitney U test over the samples\n\n";
    const auto shown_name = [](const Matched& m) {
        return m.old_row->name == m.new_row->name ? m.new_row->name
                                                  : m.old_row->name + " > " + m.new_row->name;
    };
    int name_width = 6;
    for (const Matched& m : matched)
        name_width = std::min(200, std::max(name_width, int(shown_name(m).size())));
    char line[512];
    std::snprintf(line, sizeof line, "%-*s %-11s %3s %7s %10s %10s %7s %17s %8s  %s\n", name_width,
                  "engine", "mode", "dir", "threads", "old ns", "new ns", "ratio", "95 % interval",
                  "p", "verdict");
    if (!matched.empty()) text += line;
    Json rows = Json::array();
    std::vector<std::string> too_few;
    for (const Matched& m : matched) {
        const RecordRow& o = *m.old_row;
        const RecordRow& n = *m.new_row;
        const double old_median = Median(o.samples), new_median = Median(n.samples);
        const double ratio = new_median / old_median;
        Json row = {{"name", n.name}};
        if (o.name != n.name) row["old_name"] = o.name;
        row["mode"] = n.mode;
        row["direction"] = n.direction;
        row["threads"] = n.threads;
        row["blocks"] = n.blocks;
        row["old_samples"] = o.samples.size();
        row["new_samples"] = n.samples.size();
        row["old_median"] = old_median;
        row["new_median"] = new_median;
        row["ratio"] = ratio;
        std::string verdict, interval_text = "-", p_text = "-";
        if (o.samples.size() < kMinSamples || n.samples.size() < kMinSamples) {
            verdict = "too few samples";
            row["interval"] = nullptr;
            row["p"] = nullptr;
            for (const RecordRow* side : {&o, &n})
                if (side->samples.size() < kMinSamples)
                    too_few.push_back(side->name + " has " + std::to_string(side->samples.size()) +
                                      " samples in " + (side == &o ? old.file : now.file));
        } else {
            const Interval interval = MedianRatioInterval(o.samples, n.samples);
            const UTest test = MannWhitneyU(o.samples, n.samples);
            const bool significant = test.p < kSignificance;
            verdict = significant && interval.high < 1  ? "faster"
                      : significant && interval.low > 1 ? "slower"
                                                        : "no significant change";
            result.slower = result.slower || verdict == "slower";
            row["interval"] = {interval.low, interval.high};
            row["p"] = test.p;
            row["u"] = test.u;
            row["test"] = test.exact ? "exact" : "normal approximation";
            interval_text = "[" + Fixed(interval.low, 3) + ", " + Fixed(interval.high, 3) + "]";
            p_text = PValue(test.p);
        }
        row["verdict"] = verdict;
        std::snprintf(line, sizeof line, "%-*s %-11s %3d %7d %10.1f %10.1f %7.3f %17s %8s  %s\n",
                      name_width, shown_name(m).substr(0, 200).c_str(), n.mode.c_str(), n.direction,
                      n.threads, old_median, new_median, ratio, interval_text.c_str(),
                      p_text.c_str(), verdict.c_str());
        text += line;
        rows.push_back(std::move(row));
    }
    json["rows"] = rows;
    if (matched.empty()) text += "No row is in both records.\n";
    if (!too_few.empty()) {
        text += "\ntoo few samples: a verdict needs at least " + std::to_string(kMinSamples) +
                " on each side, and ";
        for (std::size_t i = 0; i < too_few.size(); ++i) text += (i ? "; " : "") + too_few[i];
        text += " (the reference engine runs 3 times unless told): time again with --runs " +
                std::to_string(kMinSamples) + " or more\n";
    }
    for (const auto& [list, file, member] :
         {std::make_tuple(&only_old, &old.file, "only_in_old"),
          std::make_tuple(&only_new, &now.file, "only_in_new")}) {
        Json only = Json::array();
        for (const RecordRow* row : *list) {
            text += "only in " + *file + ": " + Describe(*row) + "\n";
            only.push_back({{"name", row->name},
                            {"mode", row->mode},
                            {"direction", row->direction},
                            {"threads", row->threads},
                            {"blocks", row->blocks}});
        }
        json[member] = only;
    }
    result.text = text;
    return result;
}

int RunCompareCommand(const ParsedCommand& parsed) {
    if (parsed.arguments.size() != 2)
        Fail(kExitUsage, "expected two records, OLD.json and NEW.json, got " +
                             std::to_string(parsed.arguments.size()) + SeeHelp("compare"));
    const Record old = ReadRecord(std::string(parsed.arguments[0]));
    const Record now = ReadRecord(std::string(parsed.arguments[1]));
    const Comparison comparison = CompareRecords(old, now);
    WriteOut(parsed.Has("--json")
                 ? comparison.json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"
                 : comparison.text);
    FlushOut();
    return parsed.Has("--fail-if-slower") && comparison.slower ? kExitFailure : 0;
}

}  // namespace qel_cli
