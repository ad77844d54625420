// SPDX-License-Identifier: MIT
// qel: the QEL block cipher from the command line.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <new>
#include <span>

#include "block_commands.hpp"
#include "build_info.hpp"
#include "check.hpp"
#include "command_line.hpp"
#include "compare.hpp"
#include "keys.hpp"
#include "output.hpp"
#include <qel/qel.hpp>
#include "speed.hpp"

namespace qel_cli {
namespace {

std::string BlockRules() {
    return Paragraph(std::string("Blocks, keys and vectors are 128-bit numbers in hexadecimal, "
                                 "most significant digit first: ") +
                     qel::kBlockTextRule + ". Results are 32 lowercase digits, one a line.");
}

std::string StandardInputRules() {
    return Paragraph(
        "Without BLOCK arguments, or with - alone, the blocks are read from standard input, one "
        "a line, and the results of the lines read so far are written before qel waits for more "
        "input. Blank lines and lines starting with # are skipped; spaces, tabs and a CR around a "
        "block are ignored; a line longer than 1024 bytes (its line ending excluded) is refused "
        "with its number.");
}

std::string KeyFileRules() {
    return Paragraph(
        "A key given with -k is seen by every user of this machine (in the process list) and "
        "stays in the shell's history: for real keys use --key-file, a file that holds the key's "
        "digits on its first line (spaces around them and a final newline are ignored).");
}

std::string Environment() {
    return "\nEnvironment:\n" +
           TwoColumns({{"QEL_ENGINE", "the engine to use: " + qel::EngineNameList() +
                                          " (default: the first of them this CPU runs); an "
                                          "unknown one, or one this CPU cannot run, is an "
                                          "error with status 2"}});
}

std::string ExitStatus(const std::vector<std::pair<std::string, std::string>>& statuses) {
    return "\nExit status:\n" + TwoColumns(statuses);
}

std::string Examples(std::string_view lines) { return "\nExamples:\n" + std::string(lines); }

const std::vector<std::pair<std::string, std::string>> kBlockStatuses = {
    {"0", "every block done (also when the reader of the output goes away early)"},
    {"1", "a bad line on standard input (the results of the lines before it are written), or "
          "an error reading or writing"},
    {"2", "a mistake on the command line, a bad BLOCK argument, or a key that is bad, refused "
          "or cannot be read; nothing is written"},
};

std::vector<OptionSpec> KeyOptions() {
    return {
        {"-k", "--key", "KEY", "the key (visible to other users: prefer --key-file)"},
        {"", "--key-file", "FILE", "read the key from the first line of FILE"},
        {"-v", "--vector", "VECTOR", "the XOR vector (default: the zero block)"},
    };
}

constexpr const char* kKeyUsage = "(-k KEY | --key-file FILE) [-v VECTOR] [BLOCK... | -]";

std::vector<CommandSpec> Commands() {
    std::vector<CommandSpec> commands;
    const std::string block_details = BlockRules() + "\n" + StandardInputRules() + "\n" +
                                      KeyFileRules() + "\n" +
                                      Paragraph("A key whose split value is 0 or 2^127 - 1 "
                                                "destroys information (different blocks give "
                                                "the same result) and is refused; 'qel cipher' "
                                                "applies it anyway.") +
                                      Environment() + ExitStatus(kBlockStatuses);
    commands.push_back({
        "encrypt", "encrypt blocks under a key (direction 1)", kKeyUsage,
        "Encrypts each BLOCK under the key: the block operation in direction 1.", "BLOCK",
        std::size_t(-1), KeyOptions(),
        block_details + Examples("  qel encrypt -k 2319abcdd98d0dbb80806f3994b84956 1 0xABC\n"
                                 "  qel encrypt --key-file my.key < blocks.txt > encrypted.txt\n"
                                 "  printf '1\\n2\\n' | qel encrypt --key-file my.key -\n"),
    });
    commands.push_back({
        "decrypt", "decrypt blocks: undoes encrypt under the same key and vector", kKeyUsage,
        "Decrypts each BLOCK: undoes 'qel encrypt' under the same key and vector (the block "
        "operation in direction 0 under the inverse key).",
        "BLOCK", std::size_t(-1), KeyOptions(),
        block_details +
            Examples("  qel decrypt --key-file my.key < encrypted.txt\n"
                     "  qel decrypt --key-file my.key 0fd5f210c8ddce55e793e24a6ab3d411 -v 77\n"),
    });
    std::vector<OptionSpec> cipher_options = {
        {"-d", "--direction", "0|1", "the direction, required: 1 runs the steps of encryption, "
                                     "0 the mirrored ones"}};
    for (const OptionSpec& option : KeyOptions()) cipher_options.push_back(option);
    commands.push_back({
        "cipher", "the raw block operation in direction 0 or 1, under any key",
        std::string("-d 0|1 ") + kKeyUsage,
        "The raw block operation: transforms each BLOCK in direction 0 or 1 under the key, any "
        "key, even one that destroys information.",
        "BLOCK", std::size_t(-1), cipher_options,
        BlockRules() + "\n" + StandardInputRules() + "\n" + KeyFileRules() + Environment() +
            ExitStatus(kBlockStatuses) +
            Examples("  qel cipher -d 0 -k 7fffffffffffffffffffffffffffffff 1234\n"
                     "  qel cipher -d 1 --key-file my.key -v 77 < blocks.txt\n"),
    });
    commands.push_back({
        "inverse", "print the inverse key (decrypt is cipher -d 0 under it)",
        "(KEY | --key-file FILE)",
        "Prints the inverse of the key: its split value is the inverse of KEY's modulo "
        "2^127 - 1, and it keeps KEY's parity, so that 'qel decrypt' under KEY is "
        "'qel cipher -d 0' under the inverse. Keys whose split value is 0 or 2^127 - 1 have no "
        "inverse.",
        "KEY", 1,
        {{"", "--key-file", "FILE", "read the key from the first line of FILE instead of the "
                                    "KEY argument, which other users can see"}},
        BlockRules() + "\n" + KeyFileRules() + Environment() +
            ExitStatus({{"0", "the inverse key is printed"},
                        {"1", "an error writing it"},
                        {"2", "a mistake on the command line, or a key that is bad, has no "
                              "inverse or cannot be read"}}) +
            Examples("  qel inverse 2\n"
                     "  qel inverse --key-file my.key > my-inverse.key\n"),
    });
    commands.push_back({
        "check", "check known-answer files against the cipher", "[--impl NAME|all] FILE...",
        "Checks known-answer files: recomputes each row with the engine in use, or with the "
        "engines --impl names, and compares the result with the row's out field.",
        "FILE", std::size_t(-1),
        {{"", "--impl", "NAME", qel::EngineNameList() + ", or all for every engine this CPU "
                                                        "runs (default: the engine in use)"}},
        Paragraph("A row holds direction, key, vector, message and out, separated by tabs, as "
                  "in tests/data/cipher_kat.tsv: out is the block operation on message under "
                  "key and vector in that direction. Each block is written as on the command "
                  "line; blank lines and lines starting with # are skipped. FILE - is standard "
                  "input.") +
            "\n" +
            Paragraph("Each wrong row gives one line 'FILE:LINE: expected OUT, got GOT' (with "
                      "--impl all, followed by the engine), each malformed row 'FILE:LINE: ' "
                      "and what is wrong; a summary follows, 'N rows, all correct' or 'N rows, "
                      "K wrong, M malformed'. A file that cannot be read or holds no rows is "
                      "reported on standard error, and the next file is checked.") +
            Environment() +
            ExitStatus({{"0", "every row of every file is correct"},
                        {"1", "a wrong or malformed row, a file that cannot be read or holds no "
                              "rows, or an error writing"},
                        {"2", "a mistake on the command line"}}) +
            Examples("  qel check tests/data/cipher_kat.tsv\n"
                     "  qel check --impl all my-vectors.tsv\n"
                     "  cat *.tsv | qel check -\n"),
    });
    commands.push_back({
        "speed", "time the cipher: the window's chained run, or independent blocks",
        "[--mode chain|independent] [--direction 1|0|both] [--threads N[,N...]|all] "
        "[--impl NAME|all] [--runs R] [--seconds S] [--blocks N] [--compare BASELINE.json "
        "[--fail-if-slower]] [--json]",
        "Times the cipher, after checking each implementation against known answers, and "
        "checks the timed output against another engine afterwards.", "", 0,
        {
            {"", "--mode", "MODE",
             "chain (the default): the window's run, one block after the other, each result "
             "the next key and message; independent: fresh random blocks under one random key "
             "and vector through the many-blocks call"},
            {"", "--direction", "D",
             "1 (the default), 0 or both: in chain mode the raw operation in that direction "
             "chained the same way (as 'qel cipher -d'); in independent mode direction 0 "
             "decrypts, under the inverse of the random key; both times each and gives the "
             "ratio"},
            {"", "--threads", "N",
             "independent mode only: the blocks split over N threads (default 1), each on its "
             "own CPU of those the process may use; a list such as 1,2,4 or all (1 up to the "
             "logical CPUs) gives one row per count with the speed-up over one thread; at most "
             "16 times the logical CPUs"},
            {"", "--impl", "NAME", qel::EngineNameList() + ", or all (default: the engine in use)"},
            {"", "--runs", "R", "timed runs (default 11; 3 for the slow reference)"},
            {"", "--seconds", "S",
             "repeat runs until S seconds have passed, at least the --runs of them (at most "
             "1000000 runs)"},
            {"", "--blocks", "N", "blocks a run (default 1000)"},
            {"", "--compare", "FILE",
             "time with the mode, directions, threads, blocks and runs of FILE, a record of "
             "'qel speed --json', then compare the new run with it as 'qel compare' does"},
            {"", "--fail-if-slower", "", "with --compare: status 1 when a row is slower"},
            {"", "--json", "", "print one JSON object instead of text"},
        },
        Paragraph(std::string("Chain mode draws two random blocks A and B for each run, then "
                              "encrypts N blocks in a chain: every result is the next key and "
                              "message, B stays the XOR vector. Independent mode encrypts N "
                              "fresh random blocks under one random key and vector, split over "
                              "the threads, which are started and waiting before the clock is "
                              "read; its time per block is the wall time over all blocks. Runs "
                              "are timed on ") +
                  qel::kBenchmarkClockName +
                  " after a warm-up of a quarter of a second (or at most 20000 runs). The "
                  "report names the engine in use and whether it is constant-time, the "
                  "machine's state (logical CPUs, hypervisor, frequency governor and boost, "
                  "load average before and after, other processes' CPU use during the run), "
                  "the qel version and the date, then gives for each implementation, "
                  "direction and thread count the warm-up and run lengths, the median and "
                  "quartiles of ns per block, blocks per second, MB/s, on x86 time-stamp "
                  "counter ticks per byte, and core cycles per byte where perf_event_open "
                  "allows a cycle counter (otherwise one line says why not); chain mode in "
                  "direction 1 gives the window's sentence. Each row ends with 'timed output "
                  "verified against ENGINE': the last run's output recomputed by the fastest "
                  "other engine. A warning says when the machine looked busy or a row's runs "
                  "were noisy (interquartile range above 5 % of the median).") +
            "\n" + Paragraph("Nothing is written until the whole report is ready.") +
            Environment() +
            ExitStatus({{"0", "every implementation timed (with --compare, whatever the "
                              "verdicts)"},
                        {"1", "an implementation gave a wrong known answer (it is not timed), "
                              "the timed output differs from the other engine's, the clock did "
                              "not advance, the baseline cannot be read or is no record, a "
                              "slower row with --fail-if-slower, or an error writing"},
                        {"2", "a mistake on the command line, or an implementation this CPU "
                              "cannot run"}}) +
            Examples("  qel speed\n"
                     "  qel speed --impl all --json\n"
                     "  qel speed --mode independent --threads 1,2 --blocks 100000\n"
                     "  qel speed --direction both --runs 21 --json > before.json\n"
                     "  qel speed --compare before.json --fail-if-slower\n"),
    });
    commands.push_back({
        "compare", "compare two saved qel speed --json records, row by row",
        "[--json] [--fail-if-slower] OLD.json NEW.json",
        "Compares two records of 'qel speed --json': for every row in both (the same engine, "
        "mode, direction, threads and blocks; when each record holds one engine, its rows are "
        "matched across the two names), the ratio of medians new over old, its 95 % bootstrap "
        "interval (a fixed seed: the same files give the same answer) and the two-sided "
        "Mann-Whitney U test's p over the samples.",
        "FILE", 2,
        {
            {"", "--json", "", "print one JSON object instead of text"},
            {"", "--fail-if-slower", "", "status 1 when a row's verdict is slower"},
        },
        Paragraph("The verdict is faster or slower when p < 0.05 and the interval excludes 1, "
                  "otherwise no significant change; too few samples when either side has "
                  "fewer than 7 (the reference engine runs 3 times unless --runs says more). "
                  "The U test is exact for up to 25 samples a side without ties, otherwise "
                  "the normal approximation with the tie correction. Differences in CPU, "
                  "compiler, flags, qel version or engine features are listed above the "
                  "table, and rows only in one record below it.") +
            Environment() +
            ExitStatus({{"0", "the comparison ran, whatever the verdicts"},
                        {"1", "a file cannot be read or is not a qel speed --json record, a "
                              "slower row with --fail-if-slower, or an error writing"},
                        {"2", "a mistake on the command line"}}) +
            Examples("  qel compare before.json after.json\n"
                     "  QEL_ENGINE=portable qel speed --runs 11 --json > portable.json\n"
                     "  qel speed --runs 11 --json > default.json\n"
                     "  qel compare portable.json default.json --json\n"),
    });
    commands.push_back({"help", "print the help of qel or of one command", "[COMMAND]",
                        "Prints the help of qel, or of COMMAND.", "COMMAND", 1, {}, ""});
    return commands;
}

std::string CommandNames(const std::vector<CommandSpec>& commands) {
    std::string names;
    for (std::size_t i = 0; i < commands.size(); ++i)
        names += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i].name;
    return names;
}

std::string MainHelp(const std::vector<CommandSpec>& commands) {
    std::string text = "Usage: qel COMMAND [OPTIONS] [ARGUMENTS]\n       qel --help | --version\n\n";
    text += "qel: the QEL block cipher on the command line.\n\nCommands:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CommandSpec& command : commands) rows.emplace_back(command.name, command.summary);
    text += TwoColumns(rows);
    text += "\nOptions:\n" + TwoColumns({{"-h, --help", "print this help and exit"},
                                        {"--version", "print the version and exit"}});
    text += "\n" + BlockRules() + "\n" + KeyFileRules() + Environment();
    text += ExitStatus({{"0", "success"},
                        {"1", "a bad input line, a wrong known answer, a file that cannot be "
                              "read, or an I/O error"},
                        {"2", "a mistake on the command line (then nothing is done)"}});
    text += "\n" + Paragraph("Each command's help gives its own exit statuses.");
    text += Examples("  qel encrypt --key-file my.key 1 0xabc\n"
                     "  qel decrypt --key-file my.key < encrypted.txt\n"
                     "  qel inverse 2\n"
                     "  qel check tests/data/cipher_kat.tsv\n"
                     "  qel speed --mode independent --threads 2\n");
    text += "\nRun 'qel help COMMAND' or 'qel COMMAND --help' for the options of a command.\n";
    return text;
}

void CheckEngineEnvironment() {
    const std::string error = qel::EngineEnvironmentError();
    if (!error.empty()) Fail(kExitUsage, error);
}

int RunBlockCommand(const std::string& name, const ParsedCommand& parsed) {
    const std::string missing_key = "no key given: use --key-file FILE (or -k KEY)" + SeeHelp(name);
    CipherJob job{};
    if (name == "cipher") {
        const auto direction = parsed.Value("--direction");
        if (!direction)
            Fail(kExitUsage, "no direction given: use -d 1 or -d 0" + SeeHelp(name));
        if (*direction != "0" && *direction != "1")
            Fail(kExitUsage, "bad direction " + qel::QuoteText(*direction) + ": expected 0 or 1");
        job.direction = *direction == "1" ? 1 : 0;
    } else {
        job.direction = name == "encrypt" ? 1 : 0;
    }
    const KeyUse use = name == "cipher" ? KeyUse::Cipher : name == "encrypt" ? KeyUse::Encrypt
                                                                             : KeyUse::Decrypt;
    job.key = ReadKey(parsed.Value("--key"), parsed.Value("--key-file"), use, missing_key);
    job.vector = ParseOrFail("vector", parsed.Value("--vector").value_or("0"), kExitUsage);
    RunCipherJob(job, parsed.arguments);
    return 0;
}

int Run(std::span<char* const> args) {
    const std::vector<CommandSpec> commands = Commands();
    const auto find = [&](std::string_view name) -> const CommandSpec* {
        for (const CommandSpec& command : commands)
            if (command.name == name) return &command;
        return nullptr;
    };
    const auto unknown = [&](std::string_view name) {
        Fail(kExitUsage, "unknown command " + qel::QuoteText(name) + ": expected " +
                             CommandNames(commands) + SeeHelp({}));
    };
    const auto print = [](const std::string& text) {
        WriteOut(text);
        FlushOut();
        return 0;
    };

    if (args.empty())
        Fail(kExitUsage, "no command given: expected " + CommandNames(commands) + SeeHelp({}));
    const std::string_view first = args[0];
    if (first == "-h" || first == "--help") return print(MainHelp(commands));
    if (first == "--version") {
        if (args.size() > 1)
            Fail(kExitUsage, "unexpected argument " + qel::QuoteText(args[1]) +
                                 " after --version" + SeeHelp({}));
        return print(std::string("qel ") + kVersion + "\n");
    }
    if (first.size() > 1 && first[0] == '-')
        Fail(kExitUsage, "unknown option " + qel::QuoteText(first) +
                             ": a command comes first" + SeeHelp({}));
    const CommandSpec* command = find(first);
    if (command == nullptr) unknown(first);
    const ParsedCommand parsed = ParseCommand(*command, args.subspan(1));
    if (parsed.help) return print(CommandHelp(*command));

    if (command->name == "help") {
        if (parsed.arguments.empty()) return print(MainHelp(commands));
        const CommandSpec* topic = find(parsed.arguments[0]);
        if (topic == nullptr) unknown(parsed.arguments[0]);
        return print(CommandHelp(*topic));
    }
    CheckEngineEnvironment();
    if (command->name == "inverse") {
        std::optional<std::string_view> key;
        if (!parsed.arguments.empty()) key = parsed.arguments[0];
        const qel::TBlock128 inverse = ReadKey(
            key, parsed.Value("--key-file"), KeyUse::Invert,
            "no key given: expected KEY or --key-file FILE" + SeeHelp("inverse"));
        return print(qel::FormatBlock(inverse) + "\n");
    }
    if (command->name == "speed") return RunSpeedCommand(parsed);
    if (command->name == "compare") return RunCompareCommand(parsed);
    if (command->name == "check") {
        CheckOptions options;
        options.engines = ChooseEngines(parsed.Value("--impl"), "check");
        options.files = parsed.arguments;
        if (options.files.empty())
            Fail(kExitUsage, "no FILE given: name the known-answer files, or - for standard "
                             "input" + SeeHelp("check"));
        return RunCheck(options);
    }
    return RunBlockCommand(command->name, parsed);
}

}  // namespace
}  // namespace qel_cli

int main(int argc, char** argv) {
    // A closed pipe shows as a write error (EPIPE), which ends the program
    // quietly, instead of a signal.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return qel_cli::Run(std::span<char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
    } catch (const qel_cli::Failure& failure) {
        std::fflush(stdout);
        if (!failure.message.empty()) qel_cli::ReportError(failure.message);
        return failure.status;
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        qel_cli::ReportError("out of memory");
        return qel_cli::kExitFailure;
    }
}
