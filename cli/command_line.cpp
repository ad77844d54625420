// SPDX-License-Identifier: MIT
#include "command_line.hpp"

#include <algorithm>

#include "output.hpp"
#include "quote_text.hpp"

namespace qel_cli {
namespace {

// The full line length that Paragraph, TwoColumns and CommandHelp wrap to. TwoColumns and
// CommandHelp first take their own left margin off it, so their wrapped text still ends by this
// column.
constexpr std::size_t kTextWidth = 79;

// The long name always matches. The short name matches only when the option has one, so an option
// without a short form is never found by an empty name. The first match in table order wins, and
// no match gives nullptr.
const OptionSpec* FindOption(const CommandSpec& command, std::string_view name) {
    for (const OptionSpec& option : command.options)
        if (name == option.long_name || (!option.short_name.empty() && name == option.short_name))
            return &option;
    return nullptr;
}

// The option's names for error messages: "-k/--key" when it has a short name, else the long name
// alone.
std::string OptionNames(const OptionSpec& option) {
    return option.short_name.empty() ? option.long_name
                                     : option.short_name + "/" + option.long_name;
}

// Words of text in lines of at most width characters, the lines after the
// first indented by indent spaces.
std::string Wrapped(std::string_view text, std::size_t indent, std::size_t width) {
    std::string lines;
    // Characters on the current line, not counting the indent. Callers pass a width already
    // reduced by the indent, so column and width measure the same span.
    std::size_t column = 0;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
        // A run of spaces yields empty words, which are skipped. So several spaces collapse into
        // one, and leading or trailing spaces add nothing.
        if (word.empty()) continue;
        // A word moves to a new line only when the line already holds a word, so a word longer
        // than width still goes in whole and overruns its line. With width 10, "aaaa bbbbb" gives
        // 4 + 1 + 5 = 10, which is not above 10, so both words share one line.
        if (column > 0 && column + 1 + word.size() > width) {
            lines += '\n';
            lines.append(indent, ' ');
            column = 0;
        } else if (column > 0) {
            lines += ' ';
            ++column;
        }
        lines += word;
        column += word.size();
    }
    return lines;
}

}  // namespace

// Returns the first value stored under long_name. A flag is stored with an empty view, so
// has_value still tells a given flag from an absent one.
std::optional<std::string_view> ParsedCommand::Value(std::string_view long_name) const {
    for (const auto& [name, value] : options)
        if (name == long_name) return value;
    return std::nullopt;
}

std::vector<std::string_view> ParsedCommand::Values(std::string_view long_name) const {
    std::vector<std::string_view> values;
    for (const auto& [name, value] : options)
        if (name == long_name) values.push_back(value);
    return values;
}

// " (see 'qel encrypt --help')", or " (see 'qel --help')" for an empty command. The leading space
// lets it follow a message directly.
std::string SeeHelp(std::string_view command) {
    return " (see 'qel " + (command.empty() ? std::string() : std::string(command) + " ") +
           "--help')";
}

// Errors are held back until every argument has been read, so a later -h or --help still wins:
// "qel encrypt --bogus -h" prints help instead of failing.
ParsedCommand ParseCommand(const CommandSpec& command, std::span<char* const> args) {
    ParsedCommand parsed;
    std::string error;  // the first one; help, if asked for, wins over it
    // Only the first message is kept, and each later error is dropped.
    const auto fail = [&](std::string message) {
        if (error.empty()) error = std::move(message);
    };
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Anything shorter than two characters or not starting with '-' is an argument, so "-"
        // alone and "" are arguments. After "--" every remaining word is an argument, even one
        // that looks like an option.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            // max_arguments defaults to the largest size_t, so only commands that lower it can
            // have an argument too many.
            if (parsed.arguments.size() < command.max_arguments)
                parsed.arguments.push_back(arg);
            else if (command.arguments_name.empty())
                fail("unexpected argument " + qel::QuoteText(arg) + ": " + command.name +
                     " takes no arguments");
            else
                fail("unexpected argument " + qel::QuoteText(arg) + ": " + command.name +
                     " takes one " + command.arguments_name);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            parsed.help = true;
            continue;
        }
        // A long name runs up to '=': "--key=ab" gives "--key" and "ab", and "--key=" gives an
        // empty value that counts as present. Without '=', find returns npos, min clamps it to the
        // size, and no value is taken. A short name is always the first two characters, and the
        // rest is its attached value: "-kab" gives "-k" and "ab".
        const bool is_long = arg[1] == '-';
        const std::size_t name_end = is_long ? std::min(arg.find('='), arg.size()) : 2;
        const std::string_view name = arg.substr(0, name_end);
        std::optional<std::string_view> value;
        if (name_end < arg.size()) value = arg.substr(is_long ? name_end + 1 : name_end);
        const OptionSpec* option = FindOption(command, name);
        if (option == nullptr) {
            // For a long option only the part before '=' is quoted, so the value is not echoed
            // into the message. For a short option the whole word is quoted.
            fail("unknown option " + qel::QuoteText(is_long ? name : arg) + " for " + command.name);
            continue;
        }
        // A flag must not carry an attached or '=' value. It is stored with an empty view so that
        // Has finds it.
        if (option->value_name.empty()) {
            if (value) {
                fail("option " + option->long_name + " takes no value");
                continue;
            }
            value = std::string_view{};
        } else if (!value) {
            // With no attached value, the next word is taken whole, even if it starts with '-':
            // "-k -v" makes "-v" the key. ++i then skips that word in the loop.
            if (i + 1 == args.size()) {
                fail("option " + OptionNames(*option) + " needs a value (" + option->value_name +
                     ")");
                continue;
            }
            value = std::string_view(args[++i]);
        }
        // Has looks up the long name, so "-k a --key b" counts as the same option given twice.
        if (!option->repeatable && parsed.Has(option->long_name)) {
            fail("option " + OptionNames(*option) + " given twice");
            continue;
        }
        // Options are stored under their long name whatever form was typed, so lookups by long
        // name also find short forms. The views point into args, not into copies.
        parsed.options.emplace_back(option->long_name, *value);
    }
    // The held error is raised with the usage status only when help was not asked for. With help,
    // the caller gets the partly filled result with help set.
    if (!parsed.help && !error.empty()) Fail(kExitUsage, error + SeeHelp(command.name));
    return parsed;
}

// No indent, since every line of a paragraph starts at the margin.
std::string Paragraph(std::string_view text) { return Wrapped(text, 0, kTextWidth) + "\n"; }

std::string TwoColumns(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    // The column where help text starts: a two-space margin, the longest name, then a two-space
    // gap. With "-h, --help" as the longest name (10 characters), column is 14.
    const std::size_t column = 2 + width + 2;
    std::string text;
    for (const auto& [name, help] : rows) {
        // Each name is padded to the common width, so every help text starts at column.
        text += "  " + name + std::string(column - 2 - name.size(), ' ');
        // Continuation lines are indented by column so they line up under the first, and the width
        // left is what remains after that column.
        text += Wrapped(help, column, kTextWidth - column) + "\n";
    }
    return text;
}

std::string CommandHelp(const CommandSpec& command) {
    const std::string start = "Usage: qel " + command.name + " ";
    // A long usage wraps with its following lines indented by the width of "Usage: qel NAME ", so
    // they sit under the start of the usage text.
    std::string text =
        start + Wrapped(command.usage, start.size(), kTextWidth - start.size()) + "\n\n";
    text += Paragraph(command.about) + "\nOptions:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const OptionSpec& option : command.options) {
        // Four spaces take the place of "-k, ", so long names line up whether or not an option has
        // a short form.
        std::string names = option.short_name.empty() ? "    " : option.short_name + ", ";
        names += option.long_name;
        if (!option.value_name.empty()) names += " " + option.value_name;
        rows.emplace_back(names, option.help);
    }
    // -h and --help are handled by ParseCommand itself and are in no option table, so their row is
    // added here, last.
    rows.emplace_back("-h, --help", "print this help and exit");
    text += TwoColumns(rows);
    // details is added as it stands, unwrapped, since it is already laid out.
    if (!command.details.empty()) text += "\n" + command.details;
    return text;
}

}  // namespace qel_cli
