// Checks what QEL_ENGINE does to the engine choice of a fresh process.
// Argument: the variable's value, "unset" when it is not set.
#include <cstdio>
#include <string>

#include <qel/qel.hpp>

#include "dlm.hpp"
#include "mod_mersenne.hpp"
#include "dlm_field.hpp"
#include "random.hpp"

using namespace qel;

namespace {

Engine Fastest() {
    Engine fastest = Engine::Reference;
    for (Engine engine : kAllEngines)
        if (EngineSupported(engine)) fastest = engine;
    return fastest;
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: qel_engine_env_check SETTING");
    const std::string setting = argv[1];
    const std::string error = EngineEnvironmentError();
    const std::optional<Engine> named = EngineFromName(setting);
    const bool valid = named && EngineSupported(*named);
    const Engine expected = valid ? *named : Fastest();

    if (setting == "unset" || valid) {
        if (!error.empty()) return Fail("unexpected error: " + error);
    } else if (error.empty() || error.find(setting) == std::string::npos) {
        return Fail("expected an error naming \"" + setting + "\", got \"" + error + "\"");
    }
    if (ActiveEngine() != expected)
        return Fail(std::string("active engine ") + EngineName(ActiveEngine()) + ", expected " +
                    EngineName(expected));
    // The choice drives DlmBlock.
    if (ActiveDlmPower() != EnginePower(expected)) return Fail("DlmBlock power routine differs");
    std::printf("QEL_ENGINE=%s -> %s\n", setting.c_str(), EngineName(ActiveEngine()));
    return 0;
}
