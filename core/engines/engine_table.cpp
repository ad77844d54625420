// SPDX-License-Identifier: MIT
#include "qel/engine.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "cipher_block.hpp"
#include "engines/cpu.hpp"
#include "engines/engine_procs.hpp"
#include "quote_text.hpp"

namespace qel {

// The literal routines, with every register, state and wipe.
const TEngineProcs kReference = {
    .Power = DlmPower, .MulMod = MulMod127, .Block = ReferenceCipherBlock, .StackBytes = 1536};

namespace {

// Indexed by TCpuFeature.
constexpr const char* kFeatureNames[kCpuFeatureCount] = {
    "pclmulqdq", "sse4.1",     "bmi2",       "avx2", "avx512f", "avx512vl",
    "avx512bw",  "avx512vbmi", "vpclmulqdq", "gfni", "pmull",   "dit"};

constexpr std::size_t Length(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

// FormatCpuFeatures' text of a set, at compile time, for the table's rows.
constexpr std::size_t kMaxFeatureText = 128;
constexpr std::array<char, kMaxFeatureText> FeatureText(TCpuFeatures features) {
    std::array<char, kMaxFeatureText> text{};
    std::size_t n = 0;
    for (int f = 0; f < kCpuFeatureCount; ++f) {
        if (!features.Has(TCpuFeature(f))) continue;
        if (n > 0) text[n++] = ' ';
        for (std::size_t i = 0; i < Length(kFeatureNames[f]); ++i) text[n++] = kFeatureNames[f][i];
    }
    return text;
}

template <std::uint32_t Bits>
constexpr std::array<char, kMaxFeatureText> kFeatureText = FeatureText(TCpuFeatures{Bits});

// A row: the features named once, as bits, with their text for display.
template <TCpuFeature... Needs>
constexpr TEngine Row(const char* name, bool constant_time, bool field_elements,
                      const TEngineProcs* procs) {
    constexpr TCpuFeatures needs = CpuFeatures({Needs...});
    return {name, kFeatureText<needs.Bits>.data(), needs, constant_time, field_elements, procs};
}

using enum TCpuFeature;

// The engine table, in priority order: ActiveEngine() defaults to the first
// row this CPU runs. The constant-time engines come first, fastest first;
// "portable-ct" runs everywhere, so the default is always constant-time, and
// the variable-time rows are there to be chosen by name and compared.
// "reference", the literal routines, closes the table. Engines whose code
// this target cannot build have no row. Every engine added is constant-time,
// or its row says why not.
constexpr TEngine kEngineTable[] = {
#if defined(QEL_HAVE_PMULL)
    Row<Pmull>("pmull-ct", true, true, &kPmullCt),
#endif
#if defined(QEL_HAVE_CLMUL)
    Row<Pclmulqdq, Sse41, Avx512F, Avx512Vl, Avx512Bw, Avx512Vbmi, Vpclmulqdq, Gfni>(
        "clmul-avx512-ct", true, true, &kClmulAvx512Ct),
    Row<Pclmulqdq, Sse41, Avx2, Vpclmulqdq, Gfni>("clmul-avx2-ct", true, true, &kClmulAvx2Ct),
    Row<Pclmulqdq, Sse41>("clmul-ct", true, true, &kClmulCt),
#endif
    Row<>("portable-ct", true, true, &kPortableCt),
#if defined(QEL_HAVE_CLMUL)
    // Variable-time: key-indexed buckets and data-indexed tables.
    Row<Pclmulqdq, Sse41, Bmi2, Avx512F, Avx512Vl, Avx512Bw, Vpclmulqdq>("clmul-avx512", false,
                                                                         true, &kClmulAvx512),
    Row<Pclmulqdq, Sse41, Bmi2>("clmul", false, true, &kClmul),
#endif
    Row<>("portable", false, true, &kPortable),
    Row<>("reference", false, false, &kReference),
};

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

// The choice is made when the library is loaded, before main, so that no
// keyed call is the first to take the once-lock, read the environment or
// run the CPU probe (each a library call that a lazily bound program would
// resolve on the spot) and that a fork() never finds the choice half made.
[[maybe_unused]] const TEngine& g_chosen_at_load = ActiveEngine();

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
    for (int f = 0; f < kCpuFeatureCount; ++f)
        if (engine.Needs.Has(TCpuFeature(f)) &&
            CpuFeatureState(TCpuFeature(f)) != TFeatureState::Usable)
            return false;
    return true;
}

std::string EngineUnsupportedReason(const TEngine& engine) {
    TCpuFeatures absent, not_saved;
    for (int f = 0; f < kCpuFeatureCount; ++f) {
        if (!engine.Needs.Has(TCpuFeature(f))) continue;
        const TFeatureState state = CpuFeatureState(TCpuFeature(f));
        if (state == TFeatureState::Absent) absent.Bits |= CpuFeatures({TCpuFeature(f)}).Bits;
        if (state == TFeatureState::NotSavedByOs)
            not_saved.Bits |= CpuFeatures({TCpuFeature(f)}).Bits;
    }
    std::string reason;
    if (!absent.Empty()) reason.append("this CPU lacks ").append(FormatCpuFeatures(absent));
    if (!not_saved.Empty()) {
        if (!reason.empty()) reason.append("; ");
        reason.append("the operating system does not save the registers of ")
            .append(FormatCpuFeatures(not_saved));
    }
    return reason;
}

const char* CpuFeatureName(TCpuFeature feature) { return kFeatureNames[static_cast<int>(feature)]; }

std::string FormatCpuFeatures(TCpuFeatures features) { return FeatureText(features).data(); }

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
        return "QEL_ENGINE: engine " + QuoteText(forced) +
               " cannot run here: " + EngineUnsupportedReason(*engine);
    return {};
}

std::string CpuBrand() {
    const std::string& brand = CpuBrandString();
    return brand.empty() ? std::string("unknown CPU") : brand;
}

}  // namespace qel
