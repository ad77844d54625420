// SPDX-License-Identifier: MIT
#include "qel/engine.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "engines/cpu.hpp"
#include "engines/engine_list.hpp"
#include "engines/feature_names.hpp"
#include "quote_text.hpp"

namespace qel {

namespace {

// The engine table, in priority order: ActiveEngine() defaults to the first
// row this CPU runs. The constant-time engines come first, fastest first;
// "portable-ct" runs everywhere, so the default is always constant-time, and
// the variable-time rows are there to be chosen by name and compared.
// "reference", the literal routines, closes the table. Engines whose code
// this target cannot build have no row. Every engine added is constant-time,
// or its row says why not.
const TEngineDescriptor* const kEngineDescriptors[] = {
#if defined(QEL_HAVE_PMULL)
    &kPmullCt,
#endif
#if defined(QEL_HAVE_CLMUL)
    &kClmulAvx512Ct,
    &kClmulAvx2Ct,
    &kClmulCt,
#endif
    &kPortableCt,
#if defined(QEL_HAVE_CLMUL)
    // Variable-time: key-indexed buckets and data-indexed tables.
    &kClmulAvx512,
    &kClmul,
#endif
    &kPortable,
    &kReference,
};
constexpr std::size_t kEngineCount = std::size(kEngineDescriptors);

// The rows, made from the descriptors at the first use (the descriptors
// live in files of their own, so a row cannot be a constant here).
struct TEngineRows {
    TEngine Row[kEngineCount];
    std::array<char, features::kMaxText> FeatureText[kEngineCount];

    TEngineRows() {
        for (std::size_t i = 0; i < kEngineCount; ++i) {
            const TEngineDescriptor& engine = *kEngineDescriptors[i];
            FeatureText[i] = features::Text(engine.Needs);
            Row[i] = {engine.Name,
                      FeatureText[i].data(),
                      engine.Needs,
                      engine.ConstantTime,
                      engine.Procs.Chains.MultiplyChain != nullptr,
                      &engine.Procs};
        }
    }
};

std::span<const TEngine> Table() {
    static const TEngineRows rows;
    return rows.Row;
}

const TEngine& DefaultEngine() {
    for (const TEngine& engine : Table())
        if (EngineSupported(engine)) return engine;
    return Table().back();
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

std::span<const TEngine> Engines() { return Table(); }

const TEngine* FindEngine(std::string_view name) {
    for (const TEngine& engine : Table())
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
    const std::span<const TEngine> table = Table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i > 0) list += i + 1 == table.size() ? " or " : ", ";
        list += table[i].Name;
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

const char* CpuFeatureName(TCpuFeature feature) {
    return features::kNames[static_cast<int>(feature)].data();
}

std::string FormatCpuFeatures(TCpuFeatures set) { return features::Text(set).data(); }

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
