// SPDX-License-Identifier: MIT
#include "compare.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <system_error>
#include <tuple>

#include <qel/block_text.hpp>

#include "fixed.hpp"
#include "output.hpp"
#include "quote_text.hpp"
#include "run_loop.hpp"
#include "speed/terminal.hpp"
#include "stats.hpp"

namespace qel_cli {
namespace {

using qel_support::Fixed;
using qel_support::PadLeft;
using qel_support::PadRight;

// A p value below this counts as significant in CompareRecords. The explanation line printed there
// states the same 0.05.
constexpr double kSignificance = 0.05;

// Uses the failure status, not the usage status, because the fault lies in the file's contents.
// Every message starts with the file name.
[[noreturn]] void NotARecord(const std::string& file, const std::string& what) {
    Fail(kExitFailure, file + ": not a qel speed --json record: " + what);
}

// Text from a record, fit for the terminal and for one table cell: as it
// is when every byte is printable ASCII, otherwise quoted with escapes, as
// file names are.
std::string Shown(std::string_view text) { return FileName(text); }

// Text from a record in double quotes: whole when every byte is printable
// ASCII, otherwise escaped (and shortened) as Shown does.
std::string Quoted(std::string_view text) {
    // Printable means bytes 0x20 to 0x7e. A byte of 0x80 or more fails the test whether char is
    // signed or not.
    const bool printable =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
    // Printable text is wrapped in plain double quotes whole; anything else goes through
    // QuoteText.
    return printable ? "\"" + std::string(text) + "\"" : qel::QuoteText(text);
}

// A row for messages, such as "NAME, chain, direction 1, 2 threads, 1000 blocks"; "thread" is
// singular only for exactly 1. The name passes through Shown, and the mode is used as it is.
std::string Describe(const RecordRow& row) {
    return Shown(row.name) + ", " + row.mode + ", direction " + std::to_string(row.direction) +
           ", " + std::to_string(row.threads) + (row.threads == 1 ? " thread, " : " threads, ") +
           std::to_string(row.blocks) + " blocks";
}

// A member that must be an integer within [low, high] when present.
int IntegerOr(const Json& object, const char* key, int fallback, int low, int high,
              const std::string& file, const std::string& where) {
    // An absent member returns fallback without the range check. RecordFromJson relies on this: it
    // passes 0 for "blocks", below that range's low of 1, so 0 can only mean the member was
    // absent.
    if (!object.contains(key)) return fallback;
    const Json& value = object[key];
    // The parser keeps a number of 0 or more as unsigned; every low here is 0 or more.
    const bool in_range =
        value.is_number_unsigned()
            ? value.get<unsigned long long>() >= static_cast<unsigned long long>(low) &&
                  value.get<unsigned long long>() <= static_cast<unsigned long long>(high)
            : value.is_number_integer() && value.get<long long>() >= low &&
                  value.get<long long>() <= high;
    // Fractions, non-numbers and out-of-range integers all fail. where is "" at the top level or
    // "implementation N: " inside a row.
    if (!in_range)
        NotARecord(file, where + "\"" + key + "\" is not a whole number from " +
                             std::to_string(low) + " to " + std::to_string(high));
    // The range check has already bounded the value, and every high passed here fits an int.
    return value.get<int>();
}

// Absent gives fallback, and a present non-string is refused. An empty string is accepted here, so
// callers that need a value test for it themselves.
std::string StringOr(const Json& object, const char* key, const std::string& fallback,
                     const std::string& file, const std::string& where) {
    if (!object.contains(key)) return fallback;
    if (!object[key].is_string()) NotARecord(file, where + "\"" + key + "\" is not a string");
    return object[key].get<std::string>();
}

std::string PValue(double p) {
    // Tiny p values show as "<0.0001" instead of rounding to 0.0000.
    if (p < 0.0001) return "<0.0001";
    return Fixed(p, 4);
}

// "2", "0.5": a threshold as the user wrote it, without trailing zeros.
std::string Percent(double value) {
    // Three decimals with trailing zeros dropped: 2 gives "2.000", then "2"; 0.5 gives "0.500",
    // then "0.5"; 0 gives "0.000", then "0.", then "0". The '.' stops the loop, so digits before
    // it are never removed.
    std::string text = Fixed(value, 3);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// The facts two records are compared on, as the record names them.
std::string Fact(const Json& json, const char* key) {
    // Absent on both sides gives the same text, so that does not count as a difference.
    if (!json.contains(key)) return "(not recorded)";
    // A non-string value is dumped compactly, with invalid UTF-8 replaced, so numbers compare too.
    return json[key].is_string() ? json[key].get<std::string>()
                                 : json[key].dump(-1, ' ', false, Json::error_handler_t::replace);
}

// How deep arrays and objects nest in text, outside strings: refused above
// kMaxRecordDepth before the parser, which recurses, sees it.
void CheckDepth(const std::string& text, const std::string& file) {
    // Counts nesting outside strings. Inside a string, a backslash skips the next character so
    // that \" does not end it, and brackets inside strings are not counted.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxRecordDepth)
                NotARecord(file, "arrays and objects nest deeper than " +
                                     std::to_string(kMaxRecordDepth) + " levels");
        } else if (c == ']' || c == '}') {
            // Unbalanced text can drive depth negative. Such text is no valid JSON, so the parse
            // after this check fails on it.
            --depth;
        }
    }
}

// Parses text, refusing a key given twice in one object (the parser would
// keep the last).
Json ParseRecordText(const std::string& text, const std::string& file) {
    // Depth is checked before parsing, so the recursive parser never meets nesting beyond the
    // limit.
    CheckDepth(text, file);
    // One key set per open object, pushed and popped with the nesting. So a key may repeat in
    // nested or sibling objects, but not within one object.
    std::vector<std::set<std::string>> keys;
    const Json::parser_callback_t refuse_duplicates = [&](int, Json::parse_event_t event,
                                                          Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            keys.pop_back();
        } else if (event == Json::parse_event_t::key && !keys.empty()) {
            const std::string& key = parsed.get_ref<const std::string&>();
            // insert reports false as its second result when the key is already in this object's
            // set.
            if (!keys.back().insert(key).second)
                NotARecord(file,
                           "the key " + qel::QuoteText(key) + " is given twice in one object");
        }
        // Returning true keeps every value; the callback only refuses, it never filters.
        return true;
    };
    try {
        return Json::parse(text, refuse_duplicates);
    } catch (const Json::exception& e) {
        std::string what = e.what();
        // Strips the parser's leading "[json.exception...] " tag, so the message reads like qel's
        // own.
        if (const auto end = what.find("] ");
            what.rfind("[json.exception", 0) == 0 && end != std::string::npos)
            what.erase(0, end + 2);
        Fail(kExitFailure, file + ": not JSON: " + what);
    }
}

// The whole of a regular file or a pipe, at most kMaxRecordBytes.
std::string ReadRecordText(const std::string& path, const std::string& file) {
    // Takes the errno value as an argument, because close can overwrite errno; the read error is
    // saved before closing.
    const auto fail_errno = [&](int error) {
        Fail(kExitFailure, file + ": " + std::strerror(error));
    };
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file or a pipe is accepted.
    if (::stat(path.c_str(), &info) != 0) fail_errno(errno);
    if (S_ISDIR(info.st_mode)) fail_errno(EISDIR);
    // Only regular files and pipes are read. The message names the kind of file that was refused.
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode))
        Fail(kExitFailure, file + ": not a regular file or a pipe (" +
                               (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                                : S_ISSOCK(info.st_mode)                       ? "a socket"
                                                                               : "a special file") +
                               ")");
    const auto too_large = [&] {
        Fail(kExitFailure, file + ": larger than the " + std::to_string(kMaxRecordBytes >> 20) +
                               " MiB a record may have");
    };
    // A regular file's size is checked before it is opened. A pipe has no size, so its length is
    // checked while reading.
    if (S_ISREG(info.st_mode) && std::uint64_t(info.st_size) > kMaxRecordBytes) too_large();
    // O_CLOEXEC keeps the descriptor out of any program this process starts.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_errno(errno);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is simply retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            fail_errno(error);
        }
        if (got == 0) break;
        // The check runs before appending, so text never exceeds kMaxRecordBytes, and a record of
        // exactly that size is accepted.
        if (text.size() + std::size_t(got) > kMaxRecordBytes) {
            ::close(fd);
            Fail(kExitFailure, file + ": larger than the " + std::to_string(kMaxRecordBytes >> 20) +
                                   " MiB a record may have");
        }
        text.append(buffer, std::size_t(got));
    }
    ::close(fd);
    return text;
}

// The warnings of a record, as strings; a noisy row's go to that row.
void TakeWarnings(const Json& json, Record& record) {
    // A record with no "warnings" member has none; when present, it must be an array of strings.
    if (!json.contains("warnings")) return;
    const Json& warnings = json["warnings"];
    if (!warnings.is_array()) NotARecord(record.file, "\"warnings\" is not an array of strings");
    for (const Json& warning : warnings) {
        if (!warning.is_string())
            NotARecord(record.file, "\"warnings\" is not an array of strings");
        const std::string& text = warning.get_ref<const std::string&>();
        bool about_a_row = false;
        for (RecordRow& row : record.rows) {
            // A warning matching several rows' prefixes goes to each of them, since the loop does
            // not stop at a match. Only warnings that match no row stay record-wide.
            const std::string prefix =
                "noisy runs of " + row.name + ", direction " + std::to_string(row.direction) +
                ", " + std::to_string(row.threads) + (row.threads == 1 ? " thread:" : " threads:");
            if (text.rfind(prefix, 0) == 0) {
                row.notes.push_back(text);
                about_a_row = true;
            }
        }
        if (!about_a_row) record.warnings.push_back(text);
    }
}

}  // namespace

// json is taken by value and moved into the record at the end. Top-level members are read first,
// because each row falls back on them for its own mode, direction and threads.
Record RecordFromJson(Json json, const std::string& file) {
    if (!json.is_object()) NotARecord(file, "not a JSON object");
    if (!json.contains("implementations") || !json["implementations"].is_array())
        NotARecord(file, "no \"implementations\" array");
    Record record{file, {}, {}, {}};
    const int blocks = IntegerOr(json, "blocks", 0, 1, kMaxBlocks, file, "");
    if (blocks == 0) NotARecord(file, "no \"blocks\"");
    // "runs" at the top level is only checked for range; its value is not used.
    IntegerOr(json, "runs", 1, 1, kMaxRuns, file, "");
    const std::string mode = StringOr(json, "mode", "chain", file, "");
    // 2147483647 is the largest int, so any positive int is accepted.
    const int threads = IntegerOr(json, "threads", 1, 1, 2147483647, file, "");
    // "both" at the top level leaves each row to say its own.
    const int direction = json.contains("direction") && json["direction"].is_string()
                              ? 1
                              : IntegerOr(json, "direction", 1, 0, 1, file, "");
    std::size_t index = 0;
    for (const Json& row : json["implementations"]) {
        // Implementations are counted from 1 in messages.
        const std::string where = "implementation " + std::to_string(++index) + ": ";
        if (!row.is_object()) NotARecord(file, where + "not an object");
        RecordRow r;
        r.name = StringOr(row, "name", "", file, where);
        if (r.name.empty()) NotARecord(file, where + "no \"name\"");
        // A row's mode defaults to the top-level mode, which itself defaults to "chain".
        r.mode = StringOr(row, "mode", mode, file, where);
        if (r.mode != "chain" && r.mode != "independent")
            NotARecord(file, where + "\"mode\" is neither chain nor independent");
        r.features = StringOr(row, "features", "", file, where);
        r.direction = IntegerOr(row, "direction", direction, 0, 1, file, where);
        r.threads = IntegerOr(row, "threads", threads, 1, 2147483647, file, where);
        // blocks exists only at the top level, so every row of a record shares it.
        r.blocks = blocks;
        if (!row.contains("samples_ns_per_block") || !row["samples_ns_per_block"].is_array() ||
            row["samples_ns_per_block"].empty())
            NotARecord(file, where + "no \"samples_ns_per_block\" array of samples");
        std::size_t sample_index = 0;
        for (const Json& sample : row["samples_ns_per_block"]) {
            ++sample_index;
            // !(x > 0) also refuses NaN, and isfinite refuses infinity.
            if (!sample.is_number() || !(sample.get<double>() > 0) ||
                !std::isfinite(sample.get<double>()))
                NotARecord(file, where +
                                     "a sample in \"samples_ns_per_block\" is not a "
                                     "positive number");
            const double ns = sample.get<double>();
            if (ns < kMinPlausibleNs || ns > kMaxPlausibleNs)
                NotARecord(file, where + "sample " + std::to_string(sample_index) +
                                     " in \"samples_ns_per_block\", " + sample.dump() +
                                     " ns per block, is no timing (expected " +
                                     Percent(kMinPlausibleNs) + " to 1e10 ns)");
            r.samples.push_back(ns);
        }
        // Without its own "runs", a row counts its samples, capped at kMaxRuns.
        r.runs = IntegerOr(row, "runs", int(std::min<std::size_t>(r.samples.size(), kMaxRuns)), 1,
                           kMaxRuns, file, where);
        // Two rows are the same when name, mode, direction and threads match. blocks is left out
        // because it is shared by the whole record.
        for (std::size_t k = 0; k < record.rows.size(); ++k) {
            const RecordRow& seen = record.rows[k];
            if (seen.name == r.name && seen.mode == r.mode && seen.direction == r.direction &&
                seen.threads == r.threads)
                NotARecord(file, where + "the same row as implementation " + std::to_string(k + 1) +
                                     " (" + Describe(r) + ")");
        }
        record.rows.push_back(std::move(r));
    }
    if (record.rows.empty()) NotARecord(file, "no implementation was timed");
    // Warnings are read after the rows, because a row's warnings are matched to it by the row's
    // name, direction and threads.
    TakeWarnings(json, record);
    record.json = std::move(json);
    return record;
}

// FileName gives the path as shown in messages; the raw path is used for opening. The file is
// read, then parsed, then checked, in that order.
Record ReadRecord(const std::string& path) {
    const std::string file = FileName(path);
    return RecordFromJson(ParseRecordText(ReadRecordText(path, file), file), file);
}

// from_chars refuses a leading '+' or space, and the end test refuses trailing text such as "2%".
// "nan" fails !(value >= 0), and "inf" fails the test against 100.
double ParseThreshold(std::string_view text) {
    double value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !(value >= 0) || value > 100)
        Fail(kExitUsage, "--threshold " + qel::QuoteText(text) +
                             ": expected a percentage from 0 to 100, such as 2 or 0.5");
    return value;
}

// colour affects only the text; the JSON is built the same either way.
Comparison CompareRecords(const Record& old, const Record& now, double threshold_percent,
                          bool colour) {
    const std::string warning_of = Coloured("warning", Colour::Warning, colour) + " of the ";
    const auto names = [](const Record& r) {
        std::set<std::string> set;
        for (const RecordRow& row : r.rows) set.insert(row.name);
        return set;
    };
    const std::set<std::string> old_names = names(old), new_names = names(now);
    // One engine on each side: its rows meet the other's whatever the
    // names, so that two engines or two builds can be put side by side.
    const bool across_names = old_names.size() == 1 && new_names.size() == 1;
    // blocks is part of the key, so records timed with different block counts share no row.
    const auto key = [&](const RecordRow& row) {
        return std::make_tuple(across_names ? std::string() : row.name, row.mode, row.direction,
                               row.threads, row.blocks);
    };

    Comparison result;
    Json& json = result.json = Json::object();
    json["old"] = old.file;
    json["new"] = now.file;
    json["threshold_percent"] = threshold_percent;
    std::string text = "qel compare: " + old.file + " (old) against " + now.file + " (new)\n";

    Json differences = Json::array();
    const std::pair<const char*, const char*> facts[] = {{"cpu", "CPU"},
                                                         {"compiler", "compiler"},
                                                         {"compiler_flags", "flags"},
                                                         {"version", "qel version"}};
    // Differing facts are listed, but the comparison goes ahead anyway.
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
    // RecordFromJson refuses two rows with the same name, mode, direction and threads, and a
    // record's rows share one blocks value. With across_names each side holds a single name, so in
    // either case each key matches at most one row on the other side.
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
    // A features difference is listed once per pair of names, even when many matched rows
    // (directions, thread counts) show it.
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
            text += "  " + Shown(d["what"].get<std::string>()) + ": old " +
                    Quoted(d["old"].get<std::string>()) + ", new " +
                    Quoted(d["new"].get<std::string>()) + "\n";
    }
    json["differences"] = differences;
    // True only when each side holds one engine and the two names differ; the same single name on
    // both sides is an ordinary comparison.
    const bool names_differ = across_names && old_names != new_names;
    json["across_engines"] = names_differ;
    if (names_differ)
        text += "Each record holds one engine: " + Shown(*old_names.begin()) +
                " (old) is compared with " + Shown(*new_names.begin()) + " (new).\n";

    // Record-wide warnings count, and so do notes on matched rows. Notes on rows found in only one
    // record do not.
    bool any_warning = !old.warnings.empty() || !now.warnings.empty();
    Json record_warnings = {{"old", old.warnings}, {"new", now.warnings}};
    for (const auto& [record, side] : {std::pair{&old, "old"}, std::pair{&now, "new"}})
        for (const std::string& warning : record->warnings)
            text += warning_of + std::string(side) + " record: " + Shown(warning) + "\n";
    for (const Matched& m : matched)
        any_warning = any_warning || !m.old_row->notes.empty() || !m.new_row->notes.empty();
    json["warnings"] = record_warnings;
    json["weaker_verdicts"] = any_warning;
    if (any_warning)
        text +=
            "The records carry warnings of a busy machine or noisy runs: their verdicts are "
            "weaker.\n";

    const std::string within = "within " + Percent(threshold_percent) + " %";
    text +=
        "ratio: median ns per block, new over old (below 1: new is faster), with its 95 % "
        "bootstrap interval; p: two-sided Mann-Whitney U test over the samples; faster or "
        "slower needs p < 0.05, an interval without 1 and a change of more than " +
        Percent(threshold_percent) + " %\n\n";
    const auto shown_name = [](const Matched& m) {
        return m.old_row->name == m.new_row->name
                   ? Shown(m.new_row->name)
                   : Shown(m.old_row->name) + " > " + Shown(m.new_row->name);
    };
    // At least 6, the width of the "engine" heading.
    std::size_t name_width = 6;
    for (const Matched& m : matched) name_width = std::max(name_width, shown_name(m).size());
    // Fixed column widths, with the verdict last and unpadded, so colour codes around it do not
    // shift any column.
    const auto table_line = [&](const std::vector<std::string>& cells) {
        return PadRight(cells[0], name_width) + " " + PadRight(cells[1], 11) + " " +
               PadLeft(cells[2], 3) + " " + PadLeft(cells[3], 7) + " " + PadLeft(cells[4], 10) +
               " " + PadLeft(cells[5], 10) + " " + PadLeft(cells[6], 7) + " " +
               PadLeft(cells[7], 17) + " " + PadLeft(cells[8], 8) + "  " + cells[9] + "\n";
    };
    if (!matched.empty())
        text += table_line({"engine", "mode", "dir", "threads", "old ns", "new ns", "ratio",
                            "95 % interval", "p", "verdict"});
    Json rows = Json::array();
    std::vector<std::string> too_few;
    // The percentage as a fraction: 2 becomes 0.02.
    const double threshold = threshold_percent / 100;
    for (const Matched& m : matched) {
        const RecordRow& o = *m.old_row;
        const RecordRow& n = *m.new_row;
        const double old_median = Median(o.samples), new_median = Median(n.samples);
        // Below 1 means the new run is faster: an old median of 100 ns and a new one of 95 ns give
        // 0.95.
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
        // Without kMinSamples on both sides, no interval or test is computed. Each short side is
        // noted, both when both are short.
        if (o.samples.size() < kMinSamples || n.samples.size() < kMinSamples) {
            verdict = "too few samples";
            row["interval"] = nullptr;
            row["p"] = nullptr;
            for (const RecordRow* side : {&o, &n})
                if (side->samples.size() < kMinSamples)
                    too_few.push_back(Shown(side->name) + " has " +
                                      std::to_string(side->samples.size()) + " samples in " +
                                      (side == &o ? old.file : now.file));
        } else {
            const Interval interval = MedianRatioInterval(o.samples, n.samples);
            const UTest test = MannWhitneyU(o.samples, n.samples);
            const bool significant = test.p < kSignificance;
            // The threshold is checked first, so a small change is "within" however low p is. With
            // a threshold of 2 %, a ratio of 0.985 is within. A ratio of 0.9 with p of 0.01 and an
            // interval of [0.88, 0.93] is faster, while the same ratio with an interval of [0.85,
            // 1.02] is no significant change.
            if (std::fabs(ratio - 1) <= threshold)
                verdict = within;
            else if (significant && interval.high < 1)
                verdict = "faster";
            else if (significant && interval.low > 1)
                verdict = "slower";
            else
                verdict = "no significant change";
            // One slower row is enough for the status that --fail-if-slower asks for.
            result.slower = result.slower || verdict == "slower";
            row["interval"] = {interval.low, interval.high};
            row["p"] = test.p;
            row["u"] = test.u;
            row["test"] = test.exact ? "exact" : "normal approximation";
            interval_text = "[" + Fixed(interval.low, 3) + ", " + Fixed(interval.high, 3) + "]";
            p_text = PValue(test.p);
        }
        row["verdict"] = verdict;
        row["warnings"] = {{"old", o.notes}, {"new", n.notes}};
        text += table_line({shown_name(m), n.mode, std::to_string(n.direction),
                            std::to_string(n.threads), Fixed(old_median, 1), Fixed(new_median, 1),
                            Fixed(ratio, 3), interval_text, p_text,
                            verdict == "faster"   ? Coloured(verdict, Colour::Better, colour)
                            : verdict == "slower" ? Coloured(verdict, Colour::Worse, colour)
                                                  : verdict});
        // A row's notes are printed indented under that row.
        for (const auto& [notes, side] : {std::pair{&o.notes, "old"}, std::pair{&n.notes, "new"}})
            for (const std::string& note : *notes)
                text += "  " + warning_of + std::string(side) + " record: " + Shown(note) + "\n";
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
    // Rows found on only one side are listed as text and, for the JSON, under "only_in_old" and
    // "only_in_new".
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
    // ParseCommand only caps compare at two arguments, so fewer are refused here.
    if (parsed.arguments.size() != 2)
        Fail(kExitUsage, "expected two records, OLD.json and NEW.json, got " +
                             std::to_string(parsed.arguments.size()) + SeeHelp("compare"));
    // The threshold is checked before either file is read, so a usage error is reported before any
    // file error.
    const double threshold = parsed.Has("--threshold")
                                 ? ParseThreshold(*parsed.Value("--threshold"))
                                 : kDefaultThresholdPercent;
    const Record old = ReadRecord(std::string(parsed.arguments[0]));
    const Record now = ReadRecord(std::string(parsed.arguments[1]));
    const bool json = parsed.Has("--json");
    const Comparison comparison =
        CompareRecords(old, now, threshold, !json && ColourStandardOutput());
    // Dumping with replace keeps invalid UTF-8 copied from a record from throwing.
    WriteOut(json ? comparison.json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"
                  : comparison.text);
    FlushOut();
    // Status 1 needs both --fail-if-slower and at least one slower row; without the option, a
    // slower row still gives 0.
    return parsed.Has("--fail-if-slower") && comparison.slower ? kExitFailure : 0;
}

}  // namespace qel_cli
