// SPDX-License-Identifier: MIT
// Each command's options and arguments as a table, parsed into what was
// given with qel's own one-line errors, and the help texts built from the
// same table.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_cli {

struct OptionSpec {
    std::string short_name;   // "-k", or empty
    std::string long_name;    // "--key"
    std::string value_name;   // "KEY", or empty for a flag
    std::string help;         // one paragraph, wrapped by the help text
    bool repeatable = false;  // may be given more than once, each value kept in order
};

struct ParsedCommand;

// What a command does with its parsed command line; the exit status.
using CommandHandler = int (*)(const ParsedCommand& parsed);

struct CommandSpec {
    std::string name = {};
    std::string summary = {};         // one line, for the list of commands
    std::string usage = {};           // what follows "qel NAME " in the usage line
    std::string about = {};           // the paragraph under the usage line
    std::string arguments_name = {};  // "BLOCK"; empty when none is taken
    std::size_t max_arguments = std::size_t(-1);
    std::vector<OptionSpec> options = {};
    std::string details = {};  // the rest of the help, already laid out
    CommandHandler run = nullptr;
    bool uses_engine = true;  // QEL_ENGINE is checked before run
};

// What a command line gave. Values are views of the program's arguments.
struct ParsedCommand {
    bool help = false;
    std::vector<std::string_view> arguments;
    std::vector<std::pair<std::string_view, std::string_view>> options;  // long name, value

    std::optional<std::string_view> Value(std::string_view long_name) const;
    // Every value of a repeatable option, in the order given.
    std::vector<std::string_view> Values(std::string_view long_name) const;
    bool Has(std::string_view long_name) const { return Value(long_name).has_value(); }
};

// Options in any order before "--", values after a space, after "=" (long
// names) or attached (short names); "-" is an argument. A Failure with
// status 2 for an unknown option, a missing or unexpected value, an option
// that is not repeatable given twice or an argument too many, unless -h or --help asks for help.
ParsedCommand ParseCommand(const CommandSpec& command, std::span<char* const> args);

// The command's usage line, about paragraph, options and details.
std::string CommandHelp(const CommandSpec& command);

// Text wrapped at word boundaries to lines that fit a terminal, ending with a
// newline.
std::string Paragraph(std::string_view text);

// "NAME  text" lines, the texts wrapped and aligned in one column.
std::string TwoColumns(const std::vector<std::pair<std::string, std::string>>& rows);

// "See 'qel NAME --help'", for the end of a command-line error.
std::string SeeHelp(std::string_view command);

}  // namespace qel_cli
