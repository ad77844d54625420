#include "engine.hpp"

#include <cstdlib>

namespace qel {
namespace {

bool g_chosen = false;
Engine g_active = Engine::Reference;

void ChooseOnce() {
    if (g_chosen) return;
    g_chosen = true;
    g_active = Engine::Reference;
    for (Engine engine : kAllEngines)
        if (EngineSupported(engine)) g_active = engine;
    if (const char* forced = std::getenv("QEL_ENGINE")) {
        const std::optional<Engine> engine = EngineFromName(forced);
        if (engine && EngineSupported(*engine)) g_active = *engine;
    }
}

}  // namespace

const char* EngineName(Engine engine) {
    switch (engine) {
        case Engine::Reference: return "reference";
        case Engine::Portable: return "portable";
        case Engine::Clmul: return "clmul";
    }
    return "unknown";
}

std::optional<Engine> EngineFromName(std::string_view name) {
    for (Engine engine : kAllEngines)
        if (name == EngineName(engine)) return engine;
    return std::nullopt;
}

bool EngineSupported(Engine engine) { return engine == Engine::Reference; }

Engine ActiveEngine() {
    ChooseOnce();
    return g_active;
}

bool SetActiveEngine(Engine engine) {
    if (!EngineSupported(engine)) return false;
    g_chosen = true;
    g_active = engine;
    return true;
}

std::string EngineEnvironmentError() {
    const char* forced = std::getenv("QEL_ENGINE");
    if (forced == nullptr) return {};
    const std::optional<Engine> engine = EngineFromName(forced);
    if (!engine)
        return std::string("QEL_ENGINE: unknown engine \"") + forced +
               "\" (expected reference, portable or clmul)";
    if (!EngineSupported(*engine))
        return std::string("QEL_ENGINE: engine \"") + forced + "\" is not supported on this CPU";
    return {};
}

std::string CpuBrand() { return "unknown CPU"; }

std::string EngineFeatures(Engine) { return {}; }

}  // namespace qel
