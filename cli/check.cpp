// SPDX-License-Identifier: MIT
#include "check.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <qel/qel.hpp>

#include "block_commands.hpp"
#include "line_reader.hpp"
#include "output.hpp"
#include "quote_text.hpp"

namespace qel_cli {
namespace {

// Rows are computed in groups of up to 256, so that each engine's results for a group fit in its
// own slice of got_; a group also runs early before a wait, a malformed line, a file error or a
// file's end.
constexpr std::size_t kGroupRows = 256;
// Follows the field count in the message, as in "4 fields, expected 5, direction, ...", or "1
// field, ..." for one.
constexpr std::string_view kRowRule =
    "expected 5, direction, key, vector, message and out, separated by tabs";

// Rows that match here can share one CipherBlocks call; their Message and Out may differ.
bool SameCall(const qel::TKnownAnswer& a, const qel::TKnownAnswer& b) {
    return a.Direction == b.Direction && a.Key == b.Key && a.Vector == b.Vector;
}

// The row a line holds, or what is wrong with it; false for a line without
// a row.
bool ParseRow(std::string_view line, qel::TKnownAnswer& row, std::optional<std::string>& fault) {
    const qel::TKnownAnswerLine parsed = qel::ParseKnownAnswerLine(line);
    // NoRow gives false with no fault, so Row ignores the line and it is not counted as a row.
    switch (parsed.Kind) {
        case qel::TKnownAnswerLineKind::NoRow: return false;
        case qel::TKnownAnswerLineKind::Row: row = parsed.Row; return true;
        case qel::TKnownAnswerLineKind::WrongFieldCount:
            fault = std::to_string(parsed.Fields) +
                    (parsed.Fields == 1 ? " field, " : " fields, ") + std::string(kRowRule);
            return false;
        case qel::TKnownAnswerLineKind::BadDirection:
            fault = "bad direction " + qel::QuoteText(parsed.FieldText) + ": expected 0 or 1";
            return false;
        case qel::TKnownAnswerLineKind::BadBlock:
            fault = BadBlockMessage(parsed.FieldName, parsed.FieldText);
            return false;
    }
    // Reached only for a Kind value the cases above do not list; it is treated as a line without a
    // row.
    return false;
}

// Keeps the counts over all files; rows are queued with their line numbers until RunGroup computes
// and compares them.
class Checker {
public:
    Checker(std::vector<const qel::TEngine*> engines, bool name_engines)
        : engines_(std::move(engines)),
          name_engines_(name_engines),
          got_(kGroupRows * engines_.size()) {
        group_.reserve(kGroupRows);
        lines_.reserve(kGroupRows);
    }

    void CheckFile(std::string_view path);
    // Writes the summary; the exit status.
    int Finish(const std::vector<std::string>& notes);
    // The exit status for what was found so far.
    int Status() const {
        return wrong_ == 0 && malformed_ == 0 && bad_files_ == 0 ? 0 : kExitFailure;
    }

private:
    void Row(std::string_view line);
    void Malformed(const std::string& fault);
    void RunGroup();
    void FileError(const std::string& reason);

    const std::vector<const qel::TEngine*> engines_;
    const bool name_engines_;
    std::vector<qel::TKnownAnswer> group_;  // rows read, not yet computed
    std::vector<long> lines_;               // their line numbers
    std::vector<qel::TBlock128> got_;       // kGroupRows for each engine
    std::string file_;                      // the file being read, for messages
    long line_ = 0;
    long rows_ = 0, wrong_ = 0, malformed_ = 0, bad_files_ = 0;
};

void Checker::RunGroup() {
    // Runs before the empty check, so a stop signal is seen even when nothing is queued.
    StopIfRequested();
    if (group_.empty()) return;
    const std::size_t count = group_.size();
    for (std::size_t e = 0; e < engines_.size(); ++e) {
        // Each engine ciphers the whole group into its own slice, before any comparison.
        CipherRows(*engines_[e], group_, std::span(got_).subspan(e * kGroupRows, count));
    }
    // The first inner loop counts a row wrong once, however many engines disagree; the second
    // writes one line for each engine that disagrees.
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t e = 0; e < engines_.size(); ++e) {
            if (got_[e * kGroupRows + i] != group_[i].Out) {
                ++wrong_;  // counted before it is written, in case no one reads it
                break;
            }
        }
        for (std::size_t e = 0; e < engines_.size(); ++e) {
            const qel::TBlock128& got = got_[e * kGroupRows + i];
            if (got == group_[i].Out) continue;
            WriteOut(file_ + ":" + std::to_string(lines_[i]) + ": expected " +
                     qel::FormatBlock(group_[i].Out) + ", got " + qel::FormatBlock(got) +
                     (name_engines_ ? std::string(" (") + engines_[e]->Name + ")" : "") + "\n");
        }
    }
    // Cleared only after the reports, so the next group starts again at index 0 of each slice.
    group_.clear();
    lines_.clear();
}

void Checker::Malformed(const std::string& fault) {
    // A malformed line counts as a row, so a file of only malformed lines is not reported as
    // having no rows.
    ++rows_;
    ++malformed_;
    // Queued rows are reported first, so the output stays in line order.
    RunGroup();
    WriteOut(file_ + ":" + std::to_string(line_) + ": " + fault + "\n");
}

void Checker::Row(std::string_view line) {
    qel::TKnownAnswer row;
    std::optional<std::string> fault;
    if (!ParseRow(line, row, fault)) {
        if (fault) Malformed(*fault);
        return;
    }
    // Runs the full group before adding, so group_ never exceeds kGroupRows and the got_ slices
    // stay large enough.
    if (group_.size() == kGroupRows) RunGroup();
    ++rows_;
    group_.push_back(row);
    lines_.push_back(line_);
}

void Checker::FileError(const std::string& reason) {
    ++bad_files_;
    // The reports of the rows read so far go out before the file's error.
    RunGroup();
    FlushOut();
    ReportError(file_ + ": " + reason);
}

void Checker::CheckFile(std::string_view path) {
    file_ = path == "-" ? "standard input" : FileName(path);
    std::optional<InputFile> file;
    int fd = STDIN_FILENO;
    if (path != "-") {
        file.emplace(path);
        if (file->fd() < 0) return FileError(std::strerror(errno));
        fd = file->fd();
    }
    // A file that is the output's own file is refused before any line is read.
    if (ReadsOwnOutput(fd)) return FileError(kReadsOwnOutput);

    // Compared at End: a file that added no rows, valid or malformed, counts as a bad file.
    const long rows_before = rows_;
    LineReader reader(fd);
    for (;;) {
        std::string_view line;
        switch (reader.Next(line)) {
            case LineReader::Status::Line:
                line_ = reader.LineNumber();
                Row(line);
                continue;
            case LineReader::Status::TooLong:
                line_ = reader.LineNumber();
                Malformed("longer than " + std::to_string(LineReader::kMaxLineBytes) + " bytes");
                continue;
            case LineReader::Status::NeedInput:
                // As for encrypt: what was read is reported before qel waits.
                if (!reader.InputWaiting()) {
                    RunGroup();
                    FlushOut();
                }
                // A failed read ends this file with errno's text; the remaining files are still
                // checked.
                if (!reader.Read()) return FileError(std::strerror(errno));
                continue;
            case LineReader::Status::End:
                RunGroup();
                if (rows_ == rows_before)
                    FileError(
                        "no rows (each row holds direction, key, vector, message and out, "
                        "separated by tabs)");
                return;
        }
    }
}

int Checker::Finish(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) WriteOut(note + "\n");
    std::string summary = std::to_string(rows_) + (rows_ == 1 ? " row" : " rows");
    // With 3 rows of which 1 is wrong this gives "3 rows, 1 wrong, 0 malformed"; with 0 rows only
    // "0 rows", plus the bad files part.
    if (rows_ > 0 && wrong_ == 0 && malformed_ == 0)
        summary += ", all correct";
    else if (rows_ > 0)
        summary +=
            ", " + std::to_string(wrong_) + " wrong, " + std::to_string(malformed_) + " malformed";
    if (bad_files_ > 0)
        summary += "; " + std::to_string(bad_files_) + (bad_files_ == 1 ? " file" : " files") +
                   " unreadable or without rows";
    WriteOut(summary + "\n");
    FlushOut();
    return Status();
}

}  // namespace

void CipherRows(const qel::TEngine& engine, std::span<const qel::TKnownAnswer> rows,
                std::span<qel::TBlock128> got) {
    for (std::size_t begin = 0; begin < rows.size();) {
        std::size_t end = begin + 1;
        while (end < rows.size() && SameCall(rows[end], rows[begin])) ++end;
        for (std::size_t i = begin; i < end; ++i) got[i] = rows[i].Message;
        const std::span<qel::TBlock128> blocks = got.subspan(begin, end - begin);
        // The messages copied into got are ciphered in place: blocks is both input and output.
        qel::CipherBlocks(engine, blocks, rows[begin].Key, rows[begin].Vector, blocks,
                          rows[begin].Direction);
        begin = end;
    }
}

int RunCheck(const CheckOptions& options) {
    std::vector<std::string> notes;
    // Each skipped engine becomes a note written before the summary.
    for (const SkippedEngine& s : options.engines.skipped)
        notes.push_back(std::string(s.engine->Name) + ": skipped, " + s.reason);
    Checker checker(options.engines.engines, options.engines.all);
    // Called before any file is read, so a stop signal is caught from the first read onward.
    CatchStopSignals();
    try {
        for (const std::string_view file : options.files) checker.CheckFile(file);
        return checker.Finish(notes);
    } catch (const ReaderGone&) {
        // Quiet, as for every command, but what was found still counts.
        return checker.Status();
    }
}

int RunCheckCommand(const ParsedCommand& parsed) {
    CheckOptions options;
    options.engines = ChooseEngines(parsed.Value("--impl"), "check");
    options.files = parsed.arguments;
    // A call without files is a usage error; standard input must be named as "-".
    if (options.files.empty())
        Fail(kExitUsage,
             "no FILE given: name the known-answer files, or - for standard "
             "input" +
                 SeeHelp("check"));
    return RunCheck(options);
}

}  // namespace qel_cli
