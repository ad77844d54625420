// SPDX-License-Identifier: MIT
// qel: the QEL block cipher from the command line.
#include <csignal>
#include <new>
#include <span>

#include <qel/qel.hpp>

#include "build_info.hpp"
#include "commands.hpp"
#include "help_text.hpp"
#include "output.hpp"
#include "quote_text.hpp"

namespace qel_cli {
namespace {

void CheckEngineEnvironment() {
    const std::string error = qel::EngineEnvironmentError();
    if (!error.empty()) Fail(kExitUsage, error);
}

int Run(std::span<char* const> args) {
    const std::vector<CommandSpec> commands = Commands();
    // Help and version are handled before any command lookup. A lone "-" is not taken as an
    // option.
    if (args.empty())
        Fail(kExitUsage, "no command given: expected " + CommandNames(commands) + SeeHelp({}));
    const std::string_view first = args[0];
    if (first == "-h" || first == "--help") return PrintOut(MainHelp(commands));
    if (first == "--version") {
        if (args.size() > 1)
            Fail(kExitUsage, "unexpected argument " + qel::QuoteText(args[1]) + " after --version" +
                                 SeeHelp({}));
        return PrintOut(std::string("qel ") + kVersion + "\n");
    }
    if (first.size() > 1 && first[0] == '-')
        Fail(kExitUsage,
             "unknown option " + qel::QuoteText(first) + ": a command comes first" + SeeHelp({}));
    const CommandSpec* command = FindCommand(commands, first);
    if (command == nullptr) UnknownCommand(commands, first);
    const ParsedCommand parsed = ParseCommand(*command, args.subspan(1));
    if (parsed.help) return PrintOut(CommandHelp(*command));
    // The engine is checked only after parsing and help, so a command's help prints even where the
    // engine cannot run.
    if (command->uses_engine) CheckEngineEnvironment();
    return command->run(parsed);
}

}  // namespace
}  // namespace qel_cli

int main(int argc, char** argv) {
    // A closed pipe shows as a write error (EPIPE), which ends the program
    // quietly, and a file grown to the size limit as one (EFBIG), which is
    // reported, instead of a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        // The program name is skipped. If argc is 0, the span is empty.
        const int status = qel_cli::Run(std::span<char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
        // Buffered output is flushed first; then a stop signal caught during the run ends the
        // process with that signal.
        qel_cli::FlushOut();
        qel_cli::StopIfRequested();
        return status;
    } catch (const qel_cli::ReaderGone&) {
        // The reader of the output has gone, so qel ends quietly with status 0 unless a stop
        // signal was caught.
        qel_cli::StopIfRequested();
        return 0;
    } catch (const qel_cli::Failure& failure) {
        // Pending output is written before the error goes to standard error.
        qel_cli::WriteBeforeReport();
        if (!failure.message.empty()) qel_cli::ReportError(failure.message);
        qel_cli::StopIfRequested();
        return failure.status;
    } catch (const std::bad_alloc&) {
        // Out of memory: the pending output is written and the error is reported, with no
        // stop-signal check on this path.
        qel_cli::WriteBeforeReport();
        qel_cli::ReportError("out of memory");
        return qel_cli::kExitFailure;
    }
}
