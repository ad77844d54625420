// SPDX-License-Identifier: MIT
#include "help_text.hpp"

#include <string_view>
#include <utility>

#include <benchmark_run/benchmark_run.hpp>
#include <qel/qel.hpp>

namespace qel_cli {
namespace {

using Statuses = std::vector<std::pair<std::string, std::string>>;

// The block syntax sentence comes from qel::kBlockTextRule rather than being written out here. The
// std::string start lets + join the literal, that rule and the closing literal. Used by the help
// of encrypt, decrypt, cipher and inverse, and by the main help.
std::string BlockRules() {
    return Paragraph(std::string("Blocks, keys and vectors are 128-bit numbers in hexadecimal, "
                                 "most significant digit first: ") +
                     qel::kBlockTextRule + ". Results are 32 lowercase digits, one a line.");
}

// Only the block-reading commands (encrypt, decrypt and cipher) include this paragraph. The main
// help and inverse leave it out, so changes to standard input handling are described in one place.
std::string StandardInputRules() {
    return Paragraph(
        "Without BLOCK arguments, or with - alone, the blocks are read from standard input, one "
        "a line, and the results of the lines read so far are written before qel waits for more "
        "input. Blank lines and lines starting with # are skipped; spaces, tabs and a CR around a "
        "block are ignored; a line longer than 1024 bytes (its line ending excluded) is refused "
        "with its number.");
}

// Two paragraphs joined by a newline: files and -o first, then --binary and --threads. Encrypt,
// decrypt and cipher share this text, so it must stay true for all three.
std::string FileAndThreadRules() {
    return Paragraph(
               "-i FILE (repeatable) reads the blocks from the files in order instead, - "
               "standing for standard input; an input that is a regular file the output also "
               "goes to, with input left to read, is refused. -o FILE writes the results into a "
               "temporary file beside FILE (with FILE's old mode, otherwise 0600), renamed over "
               "FILE at the end: after an error or a stop signal FILE is untouched.") +
           "\n" +
           Paragraph(
               "--binary reads and writes raw 16-byte blocks, each the number in little-endian "
               "byte order, instead of hexadecimal lines (BLOCK arguments stay hexadecimal); an "
               "input that ends with a partial block is an error naming its size and offset, "
               "after the results of the whole blocks; binary output to a terminal is refused "
               "unless -o is given. --threads N (or all, one per CPU this process may use) "
               "ciphers the input on N threads, the output, messages and status the same as "
               "on one.");
}

// Included by every command that takes a key (encrypt, decrypt, cipher, inverse) and by the main
// help.
std::string KeyFileRules() {
    return Paragraph(
        "A key given with -k is seen by every user of this machine (in the process list) and "
        "stays in the shell's history: for real keys use --key-file, a file that holds the key's "
        "digits on its first line (spaces around them and a final newline are ignored).");
}

// The section starts with a newline so it follows the previous paragraph directly. The engine
// names come from qel::EngineNameList(), so the list follows the engines that are built in.
// CompareHelp omits this section because compare runs no cipher.
std::string Environment() {
    return "\nEnvironment:\n" +
           TwoColumns({{"QEL_ENGINE", "the engine to use: " + qel::EngineNameList() +
                                          " (default: the first of them this CPU runs); an "
                                          "unknown one, or one this CPU cannot run, is an "
                                          "error with status 2"}});
}

// Each pair is a status and its meaning, set out by TwoColumns. The heading starts with a newline
// like the other sections.
std::string ExitStatus(const Statuses& statuses) {
    return "\nExit status:\n" + TwoColumns(statuses);
}

// The lines are passed as already indented and newline-terminated; nothing is added to them but
// the heading.
std::string Examples(std::string_view lines) { return "\nExamples:\n" + std::string(lines); }

// Shared by encrypt, decrypt and cipher, the three commands that read blocks. Inverse and check
// give their own lists, because they neither read blocks nor write results a line at a time.
const Statuses kBlockStatuses = {
    {"0", "every block done (also when the reader of the output goes away early)"},
    {"1",
     "a bad line on standard input or in an -i file (the results of the lines before it are "
     "written; also when the reader has gone away), a partial block at the end of binary "
     "input, an input that is the output's own file, or an error reading or writing"},
    {"2",
     "a mistake on the command line, a bad BLOCK argument, or a key that is bad, refused "
     "or cannot be read; nothing is written"},
    {"128+N",
     "stopped by signal N: SIGINT, SIGTERM or SIGHUP (130, 143 or 129); the results "
     "computed before it are written, and the output ends with a whole line"},
};

// The section order is block rules, standard input, files and threads, key file, then a paragraph
// on refused keys. The refused-keys paragraph belongs to encrypt and decrypt only, and environment
// and exit status follow it. CipherHelp builds the same sequence by hand without that paragraph,
// so a new shared section must be added in both places.
std::string EncryptDecryptDetails() {
    return BlockRules() + "\n" + StandardInputRules() + "\n" + FileAndThreadRules() + "\n" +
           KeyFileRules() + "\n" +
           Paragraph(
               "A key whose split value is 0 or 2^127 - 1 destroys information (different "
               "blocks give the same result) and is refused; 'qel cipher' applies it "
               "anyway.") +
           Environment() + ExitStatus(kBlockStatuses);
}

}  // namespace

// The first string of the HelpProse is the one-sentence summary and the second the body. Here the
// body is the shared details followed by encrypt's own examples.
HelpProse EncryptHelp() {
    return {"Encrypts each BLOCK under the key: the block operation in direction 1.",
            EncryptDecryptDetails() +
                Examples("  qel encrypt -k 2319abcdd98d0dbb80806f3994b84956 1 0xABC\n"
                         "  qel encrypt --key-file my.key < blocks.txt > encrypted.txt\n"
                         "  qel encrypt --key-file my.key -i big.txt -o big.enc --threads all\n"
                         "  printf '1\\n2\\n' | qel encrypt --key-file my.key -\n")};
}

// Same body as EncryptHelp. Only the summary, which describes decryption as direction 0 under the
// inverse key, and the examples differ.
HelpProse DecryptHelp() {
    return {
        "Decrypts each BLOCK: undoes 'qel encrypt' under the same key and vector (the block "
        "operation in direction 0 under the inverse key).",
        EncryptDecryptDetails() +
            Examples("  qel decrypt --key-file my.key < encrypted.txt\n"
                     "  qel decrypt --key-file my.key --binary -i data.enc -o data.bin\n"
                     "  qel decrypt --key-file my.key 0fd5f210c8ddce55e793e24a6ab3d411 -v 77\n")};
}

// Cipher applies any key, so the refused-keys paragraph of EncryptDecryptDetails is left out. No
// newline is needed between KeyFileRules and Environment, because Environment begins with one.
HelpProse CipherHelp() {
    return {
        "The raw block operation: transforms each BLOCK in direction 0 or 1 under the key, "
        "any key, even one that destroys information.",
        BlockRules() + "\n" + StandardInputRules() + "\n" + FileAndThreadRules() + "\n" +
            KeyFileRules() + Environment() + ExitStatus(kBlockStatuses) +
            Examples("  qel cipher -d 0 -k 7fffffffffffffffffffffffffffffff 1234\n"
                     "  qel cipher -d 1 --key-file my.key -v 77 < blocks.txt\n")};
}

// Inverse reads a single key, not blocks, so only the block syntax, key file and environment
// sections apply. Its exit statuses have no 128+N entry.
HelpProse InverseHelp() {
    return {
        "Prints the inverse of the key: its split value is the inverse of KEY's modulo "
        "2^127 - 1, and it keeps KEY's parity, so that 'qel decrypt' under KEY is "
        "'qel cipher -d 0' under the inverse. Keys whose split value is 0 or 2^127 - 1 have "
        "no inverse.",
        BlockRules() + "\n" + KeyFileRules() + Environment() +
            ExitStatus({{"0", "the inverse key is printed"},
                        {"1", "an error writing it"},
                        {"2",
                         "a mistake on the command line, or a key that is bad, has no "
                         "inverse or cannot be read"}}) +
            Examples("  qel inverse 2\n"
                     "  qel inverse --key-file my.key > my-inverse.key\n")};
}

// The body describes the row format, then the per-row messages and the summary line. It ends with
// check's own exit statuses, including 128+N, where the summary is left out.
HelpProse CheckHelp() {
    return {
        "Checks known-answer files: recomputes each row with the engine in use, or with the "
        "engines --impl names, and compares the result with the row's out field.",
        Paragraph("A row holds direction, key, vector, message and out, separated by tabs, "
                  "as in core/known_answers/cipher_kat.tsv: out is the block operation on "
                  "message under key and vector in that direction. Each block is written as on the "
                  "command line; blank lines and lines starting with # are skipped. FILE - "
                  "is standard input.") +
            "\n" +
            Paragraph("Each wrong row gives one line 'FILE:LINE: expected OUT, got GOT' "
                      "(with --impl all, followed by the engine), each malformed row "
                      "'FILE:LINE: ' and what is wrong; a summary follows, 'N rows, all "
                      "correct' or 'N rows, K wrong, M malformed'. A file that cannot be "
                      "read or holds no rows is reported on standard error, and the next "
                      "file is checked.") +
            Environment() +
            ExitStatus({{"0", "every row of every file is correct"},
                        {"1",
                         "a wrong or malformed row, a file that cannot be read or holds "
                         "no rows (also when the reader of the output goes away "
                         "after it), or an error writing"},
                        {"2", "a mistake on the command line"},
                        {"128+N",
                         "stopped by signal N: SIGINT, SIGTERM or SIGHUP (130, 143 "
                         "or 129); the lines of the rows checked before it are "
                         "written, whole, without the summary"}}) +
            Examples("  qel check core/known_answers/cipher_kat.tsv\n"
                     "  qel check --impl all my-vectors.tsv\n"
                     "  cat *.tsv | qel check -\n")};
}

// The std::string start lets the literal be joined with qel::kBenchmarkClockName in the middle of
// the first paragraph. The run counts, the warm-up length, the 5 % noise limit and the 2 % that
// compare calls no change are written out in the text. None of them is taken from a constant, so a
// change to any of these numbers in the code needs a matching edit here.
HelpProse SpeedHelp() {
    return {
        "Times the cipher, after checking each implementation against known answers, and "
        "checks the timed output against another engine afterwards.",
        Paragraph(std::string("Chain mode draws two random blocks A and B for each run, then "
                              "encrypts N blocks in a chain: every result is the next key "
                              "and message, B stays the XOR vector. Independent mode "
                              "encrypts N fresh random blocks under one random key and "
                              "vector, split over the threads, which are started and "
                              "waiting before the clock is read; its time per block is the "
                              "wall time over all blocks. Runs are timed on ") +
                  qel::kBenchmarkClockName +
                  " after a warm-up of a quarter of a second (or at most 20000 runs, each of "
                  "at most 100 blocks). Without --runs and --seconds each row is timed for "
                  "at least 11 runs and one second (the slow reference: 3 runs), enough for "
                  "two runs on an idle machine to agree within the 2 % that qel compare "
                  "calls no change. The "
                  "report names the engine in use and whether it is constant-time, the "
                  "machine's state (logical CPUs, hypervisor, frequency governor and boost, "
                  "load average before and after, other processes' CPU use during the "
                  "run), the qel version and the date, then gives for each "
                  "implementation, direction and thread count the warm-up and run "
                  "lengths, the median and quartiles of ns per block, blocks per second, "
                  "MB/s, on x86 time-stamp counter ticks per byte, and core cycles per "
                  "byte where perf_event_open allows a cycle counter (otherwise one line "
                  "says why not); chain mode in direction 1 gives the window's sentence. "
                  "Each row ends with 'timed output verified against ENGINE': the last "
                  "run's output recomputed by the fastest other engine. A warning says "
                  "when the machine looked busy, a row's runs were noisy (interquartile "
                  "range above 5 % of the median), or there were more threads than the CPUs "
                  "this process may use.") +
            "\n" +
            Paragraph("Nothing is written until the whole report is ready. A report of more "
                      "than one row ends with a summary table, one line a row: engine, mode, "
                      "direction, threads, median ns per block, interquartile range, blocks "
                      "per second and the median relative to the fastest row's; --brief "
                      "prints it alone, and the exports write it as CSV or Markdown beside "
                      "the report. On a terminal the warnings are in colour (never in a file "
                      "or a pipe, nor with NO_COLOR set), and while rows are timed a progress "
                      "line on standard error names the row, its engine and run, and the "
                      "time left.") +
            Environment() +
            ExitStatus({{"0",
                         "every implementation timed (with --compare, whatever the "
                         "verdicts)"},
                        {"1",
                         "an implementation gave a wrong known answer (it is not "
                         "timed), the timed output differs from the other engine's, "
                         "the clock did not advance, the baseline cannot be read or "
                         "is no record, the runs and blocks need more memory than "
                         "this process can allocate (checked before anything runs), "
                         "a slower row with --fail-if-slower, or an error writing"},
                        {"2",
                         "a mistake on the command line, or an implementation this "
                         "CPU cannot run"},
                        {"128+N", "stopped by signal N; no report is written"}}) +
            Examples("  qel speed\n"
                     "  qel speed --impl all --json\n"
                     "  qel speed --mode independent --threads 1,2 --blocks 100000\n"
                     "  qel speed --direction both --json > before.json\n"
                     "  qel speed --compare before.json --fail-if-slower\n"
                     "  qel speed --impl clmul-avx512-ct,portable-ct --brief\n"
                     "  qel speed --impl all --export-csv speed.csv --export-markdown speed.md\n")};
}

// The limits stated here are written out rather than taken from the constants in compare.hpp: 7
// samples (kMinSamples), 2 % (kDefaultThresholdPercent), 256 MiB (kMaxRecordBytes), 32 levels
// (kMaxRecordDepth), and 0.001 and 1e10 ns (kMinPlausibleNs, kMaxPlausibleNs). A change to any of
// those constants needs a matching edit here. There is no Environment section because QEL_ENGINE
// does not affect compare.
HelpProse CompareHelp() {
    return {
        "Compares two records of 'qel speed --json': for every row in both (the same "
        "engine, mode, direction, threads and blocks; when each record holds one engine, "
        "its rows are matched across the two names), the ratio of medians new over old, "
        "its 95 % bootstrap interval (a fixed seed: the same files give the same answer) "
        "and the two-sided Mann-Whitney U test's p over the samples.",
        Paragraph("The verdict is faster or slower when p < 0.05, the interval excludes 1 "
                  "and the ratio differs from 1 by more than the threshold (--threshold, "
                  "default 2 %); within PCT % when it differs by less; otherwise no "
                  "significant change; too few samples when either side has fewer than 7 "
                  "(the reference engine runs 3 times unless --runs says more). The U test "
                  "is exact for up to 25 samples a side without ties, otherwise the normal "
                  "approximation with the tie correction; a side of more than 2000 samples "
                  "is bootstrapped from a subsample of 2000 drawn from the same fixed seed. "
                  "Differences in CPU, compiler, flags, qel version or engine features are "
                  "listed above the table, each record's warnings of a busy machine above "
                  "it and of noisy runs under the row they concern, and rows only in one "
                  "record below it.") +
            "\n" +
            Paragraph("A record is read from a file or a pipe (such as <(qel speed --json)), "
                      "at most 256 MiB; devices, directories and sockets are refused, and so "
                      "are records nested deeper than 32 levels, numbers beyond a double, "
                      "keys given twice in one object, rows given twice, and samples below "
                      "0.001 or above 1e10 ns per block. Text from a record is quoted when "
                      "it holds anything but printable ASCII. compare runs no cipher: "
                      "QEL_ENGINE does not matter to it. On a terminal the verdicts faster "
                      "and slower and the warnings are in colour, unless NO_COLOR is set.") +
            ExitStatus({{"0", "the comparison ran, whatever the verdicts"},
                        {"1",
                         "a file cannot be read or is not a qel speed --json record, "
                         "a slower row with --fail-if-slower, or an error writing"},
                        {"2", "a mistake on the command line"}}) +
            Examples("  qel compare before.json after.json\n"
                     "  qel compare --threshold 5 --fail-if-slower before.json after.json\n"
                     "  QEL_ENGINE=portable qel speed --json > portable.json\n"
                     "  qel speed --json > default.json\n"
                     "  qel compare portable.json default.json --json\n")};
}

// The body is empty, so help's own help is just the summary sentence.
HelpProse HelpHelp() { return {"Prints the help of qel, or of COMMAND.", ""}; }

// Builds the top-level help: usage, the command table, global options, the shared block and key
// rules with the environment, then a general exit status table and examples.
std::string MainHelp(const std::vector<CommandSpec>& commands) {
    std::string text =
        "Usage: qel COMMAND [OPTIONS] [ARGUMENTS]\n       qel --help | --version\n\n";
    text += "qel: the QEL block cipher on the command line.\n\nCommands:\n";
    // One row per CommandSpec, in the order the caller passes them, so the table order follows the
    // command list.
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CommandSpec& command : commands) rows.emplace_back(command.name, command.summary);
    text += TwoColumns(rows);
    text += "\nOptions:\n" + TwoColumns({{"-h, --help", "print this help and exit"},
                                         {"--version", "print the version and exit"}});
    // Separates the options table from the paragraphs that follow.
    text += '\n';
    // Standard input rules are left out of the main help because only some commands read blocks.
    text += BlockRules() + "\n" + KeyFileRules() + Environment();
    text += ExitStatus({{"0", "success"},
                        {"1",
                         "a bad input line, a wrong known answer, a file that cannot be "
                         "read, or an I/O error"},
                        {"2", "a mistake on the command line (then nothing is done)"},
                        {"128+N",
                         "stopped by signal N (SIGINT, SIGTERM, SIGHUP); encrypt, "
                         "decrypt, cipher and check first write their whole lines"}});
    // Separates the exit status table from the closing paragraph, since the table does not end
    // with a blank line.
    text += '\n';
    text += Paragraph("Each command's help gives its own exit statuses.");
    text += Examples(
        "  qel encrypt --key-file my.key 1 0xabc\n"
        "  qel decrypt --key-file my.key < encrypted.txt\n"
        "  qel inverse 2\n"
        "  qel check core/known_answers/cipher_kat.tsv\n"
        "  qel speed --mode independent --threads 2\n");
    // Points to both forms of per-command help, which the table above gives only as one-line
    // summaries.
    text += "\nRun 'qel help COMMAND' or 'qel COMMAND --help' for the options of a command.\n";
    return text;
}

}  // namespace qel_cli
