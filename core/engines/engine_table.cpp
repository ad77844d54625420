// SPDX-License-Identifier: MIT
#include "qel/engine.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "cipher_block.hpp"
#include "engines/cpu.hpp"
#include "engines/engine_procs.hpp"
#include "qel/block_text.hpp"

namespace qel {

// The literal routines, with every register, state and wipe.
const TEngineProcs kReference = {
    .Power = DlmPower, .MulMod = MulMod127, .Block = ReferenceCipherBlock, .StackBytes = 1536};

namespace {

// The engine table, in priority order: ActiveEngine() defaults to the first
// row this CPU runs. The constant-time engines come first, fastest first;
// "portable-ct" runs everywhere, so the default is always constant-time, and
// the variable-time rows are there to be chosen by name and compared.
// "reference", the literal routines, closes the table. Engines whose code
// this target cannot build have no row. Every engine added is constant-time,
// or its row says why not.
constexpr TEngine kEngineTable[] = {
#if defined(QEL_HAVE_PMULL)
    {"pmull-ct", "pmull", true, true, &kPmullCt},
#endif
#if defined(QEL_HAVE_CLMUL)
    {"clmul-avx512-ct", "pclmulqdq sse4.1 avx512f avx512vl avx512bw avx512vbmi vpclmulqdq gfni",
     true, true, &kClmulAvx512Ct},
    {"clmul-ct", "pclmulqdq sse4.1", true, true, &kClmulCt},
#endif
    {"portable-ct", "", true, true, &kPortableCt},
#if defined(QEL_HAVE_CLMUL)
    // Variable-time: key-indexed buckets and data-indexed tables.
    {"clmul-avx512", "pclmulqdq sse4.1 bmi2 avx512f avx512vl avx512bw vpclmulqdq", false, true,
     &kClmulAvx512},
    {"clmul", "pclmulqdq sse4.1 bmi2", false, true, &kClmul},
#endif
    {"portable", "", false, true, &kPortable},
    {"reference", "", false, false, &kReference},
};

// Calls f(feature) for each space-separated name of engine.Features.
template <class F>
void ForEachFeature(const TEngine& engine, F f) {
    const std::string_view features = engine.Features;
    std::size_t start = 0;
    while (start < features.size()) {
        std::size_t end = features.find(' ', start);
        if (end == std::string_view::npos) end = features.size();
        if (end > start) f(features.substr(start, end - start));
        start = end + 1;
    }
}

const TEngine& DefaultEngine() {
    for (const TEngine& engine : kEngineTable)
        if (EngineSupported(engine)) return engine;
    return kEngineTable[std::size(kEngineTable) - 1];
}

// nullptr until the first ActiveEngine() or SetActiveEngine().
std::atomic<const TEngine*> g_active{nullptr};
std::once_flag g_choose_once;

void ChooseFirstEngine() {
    const TEngine* choice = &DefaultEngine();
    if (const char* forced = std::getenv("QEL_ENGINE")) {
        const TEngine* engine = FindEngine(forced);
        if (engine != nullptr && EngineSupported(*engine)) choice = engine;
    }
    // A SetActiveEngine() that came first wins.
    const TEngine* expected = nullptr;
    g_active.compare_exchange_strong(expected, choice, std::memory_order_acq_rel);
}

}  // namespace

std::span<const TEngine> Engines() { return kEngineTable; }

const TEngine* FindEngine(std::string_view name) {
    for (const TEngine& engine : kEngineTable)
        if (name == engine.Name) return &engine;
    // Names that rows had before, still accepted.
    static constexpr std::pair<std::string_view, std::string_view> kFormerNames[] = {
        {"pmull", "pmull-ct"},
    };
    for (const auto& [former, current] : kFormerNames)
        if (name == former) return FindEngine(current);
    return nullptr;
}

std::string EngineNameList() {
    std::string list;
    const std::size_t n = std::size(kEngineTable);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) list += i + 1 == n ? " or " : ", ";
        list += kEngineTable[i].Name;
    }
    return list;
}

bool EngineSupported(const TEngine& engine) {
    bool usable = true;
    ForEachFeature(engine, [&usable](std::string_view feature) {
        usable = usable && CpuFeatureState(feature) == TFeatureState::Usable;
    });
    return usable;
}

std::string EngineUnsupportedReason(const TEngine& engine) {
    std::string absent, not_saved;
    ForEachFeature(engine, [&](std::string_view feature) {
        const TFeatureState state = CpuFeatureState(feature);
        if (state == TFeatureState::Usable) return;
        std::string& list = state == TFeatureState::Absent ? absent : not_saved;
        if (!list.empty()) list.push_back(' ');
        list.append(feature);
    });
    std::string reason;
    if (!absent.empty()) reason.append("this CPU lacks ").append(absent);
    if (!not_saved.empty()) {
        if (!reason.empty()) reason.append("; ");
        reason.append("the operating system does not save the registers of ").append(not_saved);
    }
    return reason;
}

const TEngine& ActiveEngine() {
    const TEngine* engine = g_active.load(std::memory_order_acquire);
    if (engine == nullptr) {
        std::call_once(g_choose_once, ChooseFirstEngine);
        engine = g_active.load(std::memory_order_acquire);
    }
    return *engine;
}

bool SetActiveEngine(const TEngine& engine) {
    if (!EngineSupported(engine)) return false;
    g_active.store(&engine, std::memory_order_release);
    return true;
}

std::string EngineEnvironmentError() {
    const char* forced = std::getenv("QEL_ENGINE");
    if (forced == nullptr) return {};
    const TEngine* engine = FindEngine(forced);
    if (engine == nullptr)
        return "QEL_ENGINE: unknown engine " + QuoteText(forced) + " (expected " +
               EngineNameList() + ")";
    if (!EngineSupported(*engine))
        return "QEL_ENGINE: engine " + QuoteText(forced) + " cannot run here: " +
               EngineUnsupportedReason(*engine);
    return {};
}

std::string CpuBrand() {
    const std::string& brand = CpuBrandString();
    return brand.empty() ? std::string("unknown CPU") : brand;
}

}  // namespace qel
