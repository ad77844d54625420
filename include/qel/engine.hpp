// SPDX-License-Identifier: MIT
// The engines: implementations of the cipher's arithmetic that all give the
// same results bit for bit, and the choice of the one the block operations
// use.
//
// Threads: every function here may be called from any thread. The active
// engine is one process-wide choice, made when the library is loaded (before
// main; QEL_ENGINE is read then), or at its first use if that comes earlier,
// as from another static initialiser; SetActiveEngine
// applies to every block operation that starts after it returns, while an
// operation already running on another thread finishes with the engine it
// started with (each operation reads the choice once).
#pragma once

#include "cxx20_required.hpp"
#if __cplusplus >= 202002L

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel {

struct TEngineProcs;  // an engine's routines (internal)

// The CPU features an engine may need, each one bit of TCpuFeatures. Their
// names (CpuFeatureName) are for display only.
enum class TCpuFeature : std::uint8_t {
    Pclmulqdq,  // x86-64
    Sse41,
    Bmi2,
    Avx2,
    Avx512F,
    Avx512Vl,
    Avx512Bw,
    Avx512Vbmi,
    Vpclmulqdq,
    Gfni,
    Pmull,  // 64-bit ARM
    Dit,    // 64-bit ARM: data-independent timing; the last feature
};
inline constexpr int kCpuFeatureCount = static_cast<int>(TCpuFeature::Dit) + 1;

// A set of CPU features.
struct TCpuFeatures {
    std::uint32_t Bits = 0;

    constexpr bool Has(TCpuFeature feature) const {
        return (Bits >> static_cast<int>(feature) & 1) != 0;
    }
    constexpr bool Contains(TCpuFeatures other) const { return (Bits & other.Bits) == other.Bits; }
    constexpr bool Empty() const { return Bits == 0; }
    friend constexpr bool operator==(TCpuFeatures, TCpuFeatures) = default;
};

constexpr TCpuFeatures CpuFeatures(std::initializer_list<TCpuFeature> features) {
    TCpuFeatures set;
    for (TCpuFeature feature : features) set.Bits |= std::uint32_t(1) << static_cast<int>(feature);
    return set;
}

// "pclmulqdq", "sse4.1", ...
const char* CpuFeatureName(TCpuFeature feature);

// The names of the set's features in the order above, space-separated; ""
// for none.
std::string FormatCpuFeatures(TCpuFeatures features);

// One row of the engine table.
struct TEngine {
    const char* Name;      // the name QEL_ENGINE and 'qel speed --impl' take
    const char* Features;  // Needs as FormatCpuFeatures writes it, for display
    TCpuFeatures Needs;    // the CPU features it needs
    bool ConstantTime;     // no branch and no address depends on the key, message or vector
    bool FieldElements;    // works on field elements of its own (all but the literal routines)
    const TEngineProcs* Procs;
};

// Every engine of this build, in priority order: the default is the first
// one this CPU and operating system can run.
std::span<const TEngine> Engines();

// The engine of that name, or nullptr.
const TEngine* FindEngine(std::string_view name);

// The engines' names in table order, as "a, b or c".
std::string EngineNameList();

// True when this CPU has every feature the engine needs and the operating
// system saves the registers it uses; otherwise the reason says why not.
bool EngineSupported(const TEngine& engine);
std::string EngineUnsupportedReason(const TEngine& engine);

inline const char* EngineName(const TEngine& engine) { return engine.Name; }

// The engine the block operations use: the one QEL_ENGINE names when that is
// set and names an engine this CPU runs, otherwise the default.
const TEngine& ActiveEngine();

// Makes engine the active one. Returns false, changing nothing, when this
// CPU cannot run it.
bool SetActiveEngine(const TEngine& engine);

// Empty when QEL_ENGINE is unset or names an engine this CPU runs;
// otherwise one line saying what is wrong with it (its value quoted, with
// control and non-ASCII bytes escaped). Programs check this at start-up.
std::string EngineEnvironmentError();

// The CPU's brand string ("unknown CPU" when it has none).
std::string CpuBrand();

// Whether the CPU says it runs under a hypervisor (CPUID's hypervisor bit on
// x86); nothing where the CPU has no such bit.
std::optional<bool> CpuHypervisorPresent();

}  // namespace qel

#endif  // C++20
