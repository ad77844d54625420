// SPDX-License-Identifier: MIT
// Checks what QEL_ENGINE does to the engine choice of a fresh process.
// Without arguments it runs itself once per setting: unset, every name of
// the engine table, and names no engine has. With one argument it checks the
// setting QEL_ENGINE holds ("unset" when it is not set).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

#include <qel/qel.hpp>

#include "quote_text.hpp"

using namespace qel;

namespace {

int Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

// Runs this program with the setting in QEL_ENGINE; true when it passed.
// In a cross build the program runs under an emulator, which CTest names in
// QEL_TEST_EMULATOR (its words separated by ';'), and so must the child.
bool RunChild(const char* self, const std::string& setting) {
    if (setting == "unset") {
        unsetenv("QEL_ENGINE");
    } else {
        setenv("QEL_ENGINE", setting.c_str(), 1);
    }
    std::vector<std::string> words;
    if (const char* emulator = std::getenv("QEL_TEST_EMULATOR")) {
        std::string list = emulator;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find(';', start), list.size());
            if (end > start) words.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    words.push_back(self);
    words.push_back(setting);
    std::vector<char*> child_argv;
    for (std::string& word : words) child_argv.push_back(word.data());
    child_argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, child_argv[0], nullptr, nullptr, child_argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int RunAll(const char* self) {
    std::vector<std::string> settings = {"unset", "bogus", "", "Clmul", "portable\n\x1b[31m"};
    for (const TEngine& engine : Engines()) settings.push_back(engine.Name);
    int failures = 0;
    for (const std::string& setting : settings) {
        if (RunChild(self, setting)) continue;
        std::fprintf(stderr, "QEL_ENGINE setting %s failed\n", QuoteText(setting).c_str());
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return RunAll(argv[0]);
    if (argc != 2) return Fail("usage: qel_engine_env_check [SETTING]");
    const std::string setting = argv[1];
    const std::string error = EngineEnvironmentError();
    const TEngine* named = FindEngine(setting);
    const bool valid = named != nullptr && EngineSupported(*named);
    const TEngine* first_supported = nullptr;
    for (const TEngine& engine : Engines())
        if (first_supported == nullptr && EngineSupported(engine)) first_supported = &engine;
    const TEngine* expected = valid ? named : first_supported;

    if (setting == "unset" || valid) {
        if (!error.empty()) return Fail("unexpected error: " + error);
    } else if (error.find(QuoteText(setting)) == std::string::npos ||
               error.find_first_of("\n\x1b") != std::string::npos) {
        return Fail("expected one line naming " + QuoteText(setting) + ", got " + QuoteText(error));
    }
    if (&ActiveEngine() != expected)
        return Fail(std::string("active engine ") + ActiveEngine().Name + ", expected " +
                    expected->Name);
    std::printf("QEL_ENGINE=%s -> %s\n", setting.c_str(), ActiveEngine().Name);
    return 0;
}
