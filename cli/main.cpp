// qel: the QEL block cipher from the command line.
#include <CLI/CLI.hpp>

#include <charconv>
#include <csignal>
#include <cstdio>

#include "block_commands.hpp"
#include "build_info.hpp"
#include "output.hpp"
#include <qel/qel.hpp>
#include "speed.hpp"

namespace qel_cli {
namespace {

const std::string kBlockRules =
    std::string("Blocks, keys and vectors are 128-bit numbers in hexadecimal, most\n"
                "significant digit first: ") +
    qel::kBlockTextRule + ".\nResults are 32 lowercase digits, one a line.";
constexpr const char* kStdinRules =
    "Without BLOCK arguments the blocks are read from standard input, one a line,\n"
    "and the results are written before qel waits for more input. Blank lines and\n"
    "lines starting with # are skipped; spaces, tabs and a CR around a block are\n"
    "ignored; a line longer than 1024 bytes (its line ending excluded) is refused.";
constexpr const char* kExitRules =
    "Exit status: 0 done; 1 a bad line on standard input (the results before it\n"
    "are written), an I/O error or a wrong implementation; 2 anything wrong on the\n"
    "command line (then nothing is written).";

int ParseCount(std::string_view option, const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 1)
        Fail(kExitUsage, std::string(option) + " " + qel::QuoteText(text) +
                             ": expected a whole number from 1 to 2147483647");
    return value;
}

std::string ParseErrorMessage(const CLI::App& app, const CLI::ParseError& error) {
    std::string message = error.what();
    if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z' &&
        !(message.size() > 1 && message[1] >= 'A' && message[1] <= 'Z'))
        message[0] = char(message[0] - 'A' + 'a');
    const auto chosen = app.get_subcommands();
    return message + " (see 'qel " + (chosen.empty() ? "" : chosen[0]->get_name() + " ") + "--help')";
}

void CheckEngineEnvironment() {
    const std::string error = qel::EngineEnvironmentError();
    if (!error.empty()) Fail(kExitUsage, error);
}

int Run(int argc, char** argv) {
    CLI::App app("qel: the QEL block cipher on the command line.\n" + kBlockRules,
                 "qel");
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("Positionals", "Arguments");
    app.set_version_flag("--version", std::string("qel ") + kVersion, "Print the version and exit");
    app.require_subcommand(0, 1);

    std::string key, vector = "0", direction;
    std::vector<std::string> blocks;
    auto add_key_and_blocks = [&](CLI::App* command, const char* block_help) {
        command->add_option("-k,--key", key, "The key")->required()->type_name("KEY");
        command->add_option("-v,--vector", vector, "The XOR vector (default: the zero block)")
            ->type_name("VECTOR");
        command->add_option("BLOCK", blocks, block_help)->type_name("");
        command->footer(kBlockRules + "\n" + kStdinRules);
    };

    CLI::App* encrypt = app.add_subcommand("encrypt", "Encrypt blocks under KEY (direction 1)");
    add_key_and_blocks(encrypt, "Blocks to encrypt (default: standard input)");
    CLI::App* decrypt =
        app.add_subcommand("decrypt", "Decrypt blocks: undoes encrypt under the same KEY");
    add_key_and_blocks(decrypt, "Blocks to decrypt (default: standard input)");
    CLI::App* cipher = app.add_subcommand(
        "cipher", "The raw block operation in direction 0 or 1, any key");
    cipher->add_option("-d,--direction", direction, "0 or 1")
        ->required()
        ->type_name("0|1");
    add_key_and_blocks(cipher, "Blocks to transform (default: standard input)");

    CLI::App* inverse =
        app.add_subcommand("inverse", "Print the inverse key (decrypt is cipher -d 0 under it)");
    inverse->add_option("KEY", key, "The key to invert")->required()->type_name("");

    std::string impl, runs, block_count = "1000";
    bool json = false;
    CLI::App* speed = app.add_subcommand(
        "speed", "Time the window's chained benchmark per implementation");
    speed->add_option("--impl", impl, qel::EngineNameList() + " or all (default: in use)")
        ->type_name("NAME");
    speed->add_option("--runs", runs, "Timed runs (default 11; 3 for the slow reference)")
        ->type_name("R");
    speed->add_option("--blocks", block_count, "Blocks a run (default 1000)")->type_name("N");
    speed->add_flag("--json", json, "Print one JSON object instead of text");

    for (CLI::App* command : {encrypt, decrypt, cipher, inverse, speed}) command->group("Commands");
    inverse->footer(
        "The inverse key's split value is the inverse of KEY's modulo 2^127 - 1, and it\n"
        "keeps KEY's parity: 'qel decrypt -k KEY' is 'qel cipher -d 0 -k INVERSE'.\n"
        "Keys whose split value is 0 or 2^127 - 1 have no inverse.");
    speed->footer(
        std::string("Each run draws two random blocks A and B, then encrypts N blocks in a chain:\n"
                    "every result is the next key and message, B stays the XOR vector. Before\n"
                    "timing, each implementation is checked against known answers. Runs are\n"
                    "timed on ") +
        qel::kBenchmarkClockName +
        " after a warm-up; the report gives the median and\n"
        "quartiles of ns per block, blocks per second, MB/s and, on x86, time-stamp\n"
        "counter ticks per byte.");
    app.footer(std::string(kStdinRules) + "\n" + kExitRules +
               "\nRun 'qel COMMAND --help' for the options of a command.");

    if (argc > 1 && argv[1][0] != '-' && 
        app.get_subcommands([&](const CLI::App* c) { return c->get_name() == argv[1]; }).empty())
        Fail(kExitUsage, "unknown command " + qel::QuoteText(argv[1]) +
                             ": expected encrypt, decrypt, cipher, inverse or speed (see 'qel --help')");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        WriteOut(app.help());
        FlushOut();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        WriteOut(app.help("", CLI::AppFormatMode::All));
        FlushOut();
        return 0;
    } catch (const CLI::CallForVersion& version) {
        WriteOut(std::string(version.what()) + "\n");
        FlushOut();
        return 0;
    } catch (const CLI::ParseError& error) {
        Fail(kExitUsage, ParseErrorMessage(app, error));
    }

    if (app.get_subcommands().empty())
        Fail(kExitUsage,
             "no command given: expected encrypt, decrypt, cipher, inverse or speed (see 'qel --help')");
    CheckEngineEnvironment();

    if (*inverse) {
        WriteOut(qel::FormatBlock(ParseInvertibleKey(key)) + "\n");
        FlushOut();
        return 0;
    }
    if (*speed) {
        SpeedOptions options;
        if (!impl.empty() && impl != "all") {
            const qel::TEngine* engine = qel::FindEngine(impl);
            if (engine == nullptr)
                Fail(kExitUsage, "unknown implementation " + qel::QuoteText(impl) + " (expected " +
                                     qel::EngineNameList() + " or all)");
            if (!qel::EngineSupported(*engine))
                Fail(kExitUsage, "implementation " + qel::QuoteText(impl) + " cannot run here: " +
                                     qel::EngineUnsupportedReason(*engine) +
                                     " (see 'qel speed --impl all' for the ones that can)");
        }
        options.impl = impl;
        if (!runs.empty()) options.runs = ParseCount("--runs", runs);
        options.blocks = ParseCount("--blocks", block_count);
        options.json = json;
        RunSpeed(options);
        return 0;
    }

    CipherJob job{};
    if (*encrypt) {
        job.key = ParseUsableKey(key);
        job.direction = 1;
    } else if (*decrypt) {
        ParseUsableKey(key);
        job.key = ParseInvertibleKey(key);
        job.direction = 0;
    } else {
        if (direction != "0" && direction != "1")
            Fail(kExitUsage, "bad direction " + qel::QuoteText(direction) + ": expected 0 or 1");
        job.key = ParseOrFail("key", key, kExitUsage);
        job.direction = direction == "1" ? 1 : 0;
    }
    job.vector = ParseOrFail("vector", vector, kExitUsage);
    RunCipherJob(job, blocks);
    return 0;
}

}  // namespace
}  // namespace qel_cli

int main(int argc, char** argv) {
    // A closed pipe is reported as a write error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return qel_cli::Run(argc, argv);
    } catch (const qel_cli::Failure& failure) {
        std::fflush(stdout);
        qel_cli::ReportError(failure.message);
        return failure.status;
    }
}
