// The implementations of the DLM exponentiation and the choice between them.
// Every implementation gives DlmPower's results bit for bit; "reference" is
// the literal routine itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "block.hpp"

namespace qel {

enum class Engine : unsigned char { Reference, Portable, Clmul };
inline constexpr Engine kAllEngines[] = {Engine::Reference, Engine::Portable, Engine::Clmul};

// "reference", "portable", "clmul".
const char* EngineName(Engine engine);
std::optional<Engine> EngineFromName(std::string_view name);

// True when the engine is built in and this CPU has the instructions it needs.
bool EngineSupported(Engine engine);

// The engine DlmBlock uses. Chosen once, at first use: the one QEL_ENGINE
// names when that is set and valid, otherwise the fastest supported one.
Engine ActiveEngine();

// Forces an engine (tests, benchmarks, --impl). Returns false, changing
// nothing, when the engine is not supported here.
bool SetActiveEngine(Engine engine);

// Empty when QEL_ENGINE is unset or names a supported engine; otherwise one
// line saying what is wrong with it. Programs check this at start-up.
std::string EngineEnvironmentError();

// The engine's DlmPower, with DlmPower's contract (nullptr when the engine
// is not supported here); and that of the active engine, which DlmBlock calls.
using TDlmPowerProc = void (*)(const TBlock128& Message, const TBlock128& Key, TBlock128& Out,
                               std::uint8_t Direction);
TDlmPowerProc EnginePower(Engine engine);
TDlmPowerProc ActiveDlmPower();

// The CPU's brand string, and the instruction-set extensions the engine uses
// (empty for the portable ones).
std::string CpuBrand();
std::string EngineFeatures(Engine engine);

}  // namespace qel
