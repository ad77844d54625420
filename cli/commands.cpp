// SPDX-License-Identifier: MIT
#include "commands.hpp"

#include <qel/qel.hpp>

#include "block_commands.hpp"
#include "check.hpp"
#include "compare.hpp"
#include "help_text.hpp"
#include "output.hpp"
#include "quote_text.hpp"
#include "speed.hpp"

namespace qel_cli {
namespace {

// Options shared by encrypt, decrypt and cipher, built afresh on each call so every table entry
// owns its copy. The braces fill OptionSpec in field order: short name, long name, value name,
// help, then repeatable. So only -i, with its trailing true, may be given more than once, each
// file kept in order. An empty short name makes an option long-only, and an empty value name makes
// it a flag, as with --binary.
std::vector<OptionSpec> KeyOptions() {
    return {
        {"-k", "--key", "KEY", "the key (visible to other users: prefer --key-file)"},
        {"", "--key-file", "FILE", "read the key from the first line of FILE"},
        {"-v", "--vector", "VECTOR", "the XOR vector (default: the zero block)"},
        {"-i", "--input", "FILE",
         "read the blocks from FILE instead of standard input; repeatable, the files read in "
         "order; - is standard input",
         true},
        {"-o", "--output", "FILE",
         "write the results to FILE: into a temporary file beside it, renamed over it at the "
         "end, so that FILE is untouched when qel fails or is stopped"},
        {"", "--binary", "",
         "raw 16-byte blocks, the number little-endian, instead of hexadecimal lines, on "
         "standard input and output and in -i and -o files (BLOCK arguments stay hexadecimal)"},
        {"", "--threads", "N|all",
         "cipher the input on N threads (default 1), or all for one per CPU this process may "
         "use; the output is the same"},
    };
}

// The usage text after "qel NAME " for encrypt and decrypt; cipher puts "-d 0|1 " in front of it.
// It appears only in help. Parsing goes by the option tables, not by this text.
constexpr const char* kKeyUsage =
    "(-k KEY | --key-file FILE) [-v VECTOR] [-i FILE]... [-o FILE] [--binary] "
    "[--threads N|all] [BLOCK... | -]";

// Handler of "qel help". No argument prints the overview of all commands; one argument prints that
// command's help, the same text "qel NAME --help" gives. The entry's max_arguments of 1 keeps a
// second argument out before this runs.
int RunHelp(const ParsedCommand& parsed) {
    // Commands returns the table by value, so topic below points into this local vector and is
    // used only while it lives.
    const std::vector<CommandSpec> commands = Commands();
    if (parsed.arguments.empty()) return PrintOut(MainHelp(commands));
    const CommandSpec* topic = FindCommand(commands, parsed.arguments[0]);
    // UnknownCommand does not return, so topic is never null where it is dereferenced on the next
    // line.
    if (topic == nullptr) UnknownCommand(commands, parsed.arguments[0]);
    return PrintOut(CommandHelp(*topic));
}

// Fills a table entry's about and details from its prose, which keeps the long help texts out of
// the table. The prose arrives by value and is moved from.
CommandSpec Command(CommandSpec command, HelpProse prose) {
    command.about = std::move(prose.about);
    command.details = std::move(prose.details);
    return command;
}

}  // namespace

// Builds the command table on each call. Its order is the order CommandNames lists the names in,
// and FindCommand returns the first entry with a given name. Entries left at the defaults take any
// number of arguments and have QEL_ENGINE checked before their handler runs; compare and help turn
// that check off.
std::vector<CommandSpec> Commands() {
    // -d comes first, so it heads cipher's option list in the help, and KeyOptions is appended
    // after it. The table has no way to mark an option as required, so "required" here is only
    // help text.
    std::vector<OptionSpec> cipher_options = {
        {"-d", "--direction", "0|1",
         "the direction, required: 1 runs the steps of encryption, "
         "0 the mirrored ones"}};
    for (const OptionSpec& option : KeyOptions()) cipher_options.push_back(option);
    // Designated initializers must follow CommandSpec's field order, and unnamed fields keep their
    // defaults. speed sets max_arguments to 0 with no arguments_name, so any argument draws "takes
    // no arguments". compare allows at most two arguments, and RunCompareCommand also requires
    // exactly two, since ParseCommand checks only the upper bound. Both --impl help texts embed
    // qel::EngineNameList as it is when the table is built.
    return {
        Command({.name = "encrypt",
                 .summary = "encrypt blocks under a key (direction 1)",
                 .usage = kKeyUsage,
                 .arguments_name = "BLOCK",
                 .options = KeyOptions(),
                 .run = RunEncrypt},
                EncryptHelp()),
        Command({.name = "decrypt",
                 .summary = "decrypt blocks: undoes encrypt under the same key and vector",
                 .usage = kKeyUsage,
                 .arguments_name = "BLOCK",
                 .options = KeyOptions(),
                 .run = RunDecrypt},
                DecryptHelp()),
        Command({.name = "cipher",
                 .summary = "the raw block operation in direction 0 or 1, under any key",
                 .usage = std::string("-d 0|1 ") + kKeyUsage,
                 .arguments_name = "BLOCK",
                 .options = cipher_options,
                 .run = RunCipher},
                CipherHelp()),
        Command({.name = "inverse",
                 .summary = "print the inverse key (decrypt is cipher -d 0 under it)",
                 .usage = "(KEY | --key-file FILE)",
                 .arguments_name = "KEY",
                 .max_arguments = 1,
                 .options = {{"", "--key-file", "FILE",
                              "read the key from the first line of FILE instead of the KEY "
                              "argument, which other users can see"}},
                 .run = RunInverse},
                InverseHelp()),
        Command({.name = "check",
                 .summary = "check known-answer files against the cipher",
                 .usage = "[--impl NAME[,NAME...]|all] FILE...",
                 .arguments_name = "FILE",
                 .options = {{"", "--impl", "NAME",
                              qel::EngineNameList() +
                                  ", a comma list of them, or all for every engine this CPU runs "
                                  "(default: the engine in use)"}},
                 .run = RunCheckCommand},
                CheckHelp()),
        Command(
            {.name = "speed",
             .summary = "time the cipher: the window's chained run, or independent blocks",
             .usage = "[--mode chain|independent] [--direction 1|0|both] "
                      "[--threads N[,N...]|all] [--impl NAME[,NAME...]|all] [--runs R] "
                      "[--seconds S] [--blocks N] [--compare BASELINE.json [--fail-if-slower] "
                      "[--threshold PCT]] [--json | --brief] [--export-json FILE] "
                      "[--export-csv FILE] [--export-markdown FILE]",
             .max_arguments = 0,
             .options =
                 {
                     {"", "--mode", "MODE",
                      "chain (the default): the window's run, one block after the other, "
                      "each result the next key and message; independent: fresh random "
                      "blocks under one random key and vector through the many-blocks call"},
                     {"", "--direction", "D",
                      "1 (the default), 0 or both: in chain mode the raw operation in that "
                      "direction chained the same way (as 'qel cipher -d'); in independent "
                      "mode direction 0 decrypts, under the inverse of the random key; both "
                      "times each and gives the ratio"},
                     {"", "--threads", "N",
                      "independent mode only: the blocks split over N threads (default 1), "
                      "each on its own CPU of those the process may use; a list such as "
                      "1,2,4 or all (1 up to the CPUs this process may use) gives one row "
                      "per count with the speed-up over one thread; at most 16 times the "
                      "logical CPUs, and a warning for more than the CPUs it may use"},
                     {"", "--impl", "NAME",
                      qel::EngineNameList() +
                          ", a comma list of them, or all (default: the engine in use)"},
                     {"", "--runs", "R",
                      "timed runs, 1 to 1000000 (default: at least 11 and for at least one "
                      "second; 3 for the slow reference)"},
                     {"", "--seconds", "S",
                      "repeat runs until S seconds have passed, at least the --runs of them "
                      "(at most 1000000 runs)"},
                     {"", "--blocks", "N", "blocks a run, 1 to 100000000 (default 1000)"},
                     {"", "--compare", "FILE",
                      "time with the mode, directions, threads, blocks and runs of FILE, a "
                      "record of 'qel speed --json', then compare the new run with it as "
                      "'qel compare' does"},
                     {"", "--fail-if-slower", "", "with --compare: status 1 when a row is slower"},
                     {"", "--threshold", "PCT",
                      "with --compare: the least change, in percent, that a verdict of faster "
                      "or slower needs (default 2)"},
                     {"", "--json", "", "print one JSON object instead of text"},
                     {"", "--brief", "",
                      "print the summary table alone (warnings go to standard error)"},
                     {"", "--export-json", "FILE",
                      "also write to FILE what --json prints, byte for byte"},
                     {"", "--export-csv", "FILE",
                      "also write the summary to FILE as CSV, under the header engine, mode, "
                      "direction, threads, median_ns, iqr_ns, blocks_per_second, relative "
                      "(commas without spaces)"},
                     {"", "--export-markdown", "FILE",
                      "also write the summary to FILE as a Markdown table with hyperfine's "
                      "columns: Command, Mean [ns], Min [ns], Max [ns], Relative"},
                 },
             .run = RunSpeedCommand},
            SpeedHelp()),
        Command({.name = "compare",
                 .summary = "compare two saved qel speed --json records, row by row",
                 .usage = "[--json] [--fail-if-slower] [--threshold PCT] OLD.json NEW.json",
                 .arguments_name = "FILE",
                 .max_arguments = 2,
                 .options =
                     {
                         {"", "--json", "", "print one JSON object instead of text"},
                         {"", "--fail-if-slower", "", "status 1 when a row's verdict is slower"},
                         {"", "--threshold", "PCT",
                          "the least change, in percent, that a verdict of faster or slower "
                          "needs (default 2); a smaller one is \"within PCT %\""},
                     },
                 .run = RunCompareCommand,
                 .uses_engine = false},
                CompareHelp()),
        Command({.name = "help",
                 .summary = "print the help of qel or of one command",
                 .usage = "[COMMAND]",
                 .arguments_name = "COMMAND",
                 .max_arguments = 1,
                 .run = RunHelp,
                 .uses_engine = false},
                HelpHelp()),
    };
}

// A linear search for an exact name. The result points into commands and is valid only while that
// vector lives unchanged; no match gives nullptr.
const CommandSpec* FindCommand(const std::vector<CommandSpec>& commands, std::string_view name) {
    for (const CommandSpec& command : commands)
        if (command.name == name) return &command;
    return nullptr;
}

// Joins the names with commas and " or " before the last. Three names a, b and c give "a, b or c";
// one name gives just that name; an empty table gives "".
std::string CommandNames(const std::vector<CommandSpec>& commands) {
    std::string names;
    // The first name gets no separator, and the last index gets " or " instead of ", ".
    for (std::size_t i = 0; i < commands.size(); ++i)
        names += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i].name;
    return names;
}

// Ends the program with the usage status. SeeHelp with an empty command points to the general "qel
// --help".
void UnknownCommand(const std::vector<CommandSpec>& commands, std::string_view name) {
    Fail(kExitUsage, "unknown command " + qel::QuoteText(name) + ": expected " +
                         CommandNames(commands) + SeeHelp({}));
}

}  // namespace qel_cli
