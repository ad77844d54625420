// SPDX-License-Identifier: MIT
// The public block operations: the preconditions, the engine's routine, then
// the scrub of the stack its frames used and of the registers it left.
#include <cstdio>
#include <cstdlib>

#include "engines/cpu.hpp"
#include "engines/dit.hpp"
#include "engines/engine_procs.hpp"
#include "qel/cipher.hpp"
#include "register_scrub.hpp"
#include "stack_scrub.hpp"

namespace qel {
namespace {

// The features this CPU and operating system let the engines use, read once.
TCpuFeatures UsableFeatures() {
    static const TCpuFeatures usable = [] {
        TCpuFeatures set;
        for (int f = 0; f < kCpuFeatureCount; ++f)
            if (CpuFeatureState(TCpuFeature(f)) == TFeatureState::Usable)
                set.Bits |= CpuFeatures({TCpuFeature(f)}).Bits;
        return set;
    }();
    return usable;
}

[[maybe_unused]] const TCpuFeatures g_read_at_load = UsableFeatures();

// A broken precondition: one line on standard error, then abort, as no
// result could be trusted after it.
[[noreturn]] __attribute__((noinline, cold)) void RefuseEngine(const char* operation,
                                                               const TEngine& engine) {
    std::fprintf(stderr, "qel: %s: engine \"%s\" cannot run on this CPU: %s\n", operation,
                 engine.Name, EngineUnsupportedReason(engine).c_str());
    std::abort();
}

[[noreturn]] __attribute__((noinline, cold)) void RefuseSizes(std::size_t messages,
                                                              std::size_t out) {
    std::fprintf(stderr, "qel: CipherBlocks: Out.size() (%zu) differs from Messages.size() (%zu)\n",
                 out, messages);
    std::abort();
}

}  // namespace

#if defined(__aarch64__)
namespace {
const bool g_dit_available = CpuFeatureState(TCpuFeature::Dit) == TFeatureState::Usable;
}  // namespace

bool DitAvailable() { return g_dit_available; }
#endif

void CipherBlock(const TEngine& engine, const TBlock128& Message, const TBlock128& Key,
                 const TBlock128& Vector, TBlock128& Out, std::uint8_t Direction) {
    if (!UsableFeatures().Contains(engine.Needs)) RefuseEngine("CipherBlock", engine);
    const TEngineProcs& procs = *engine.Procs;
    const TDataIndependentTiming dit(engine.ConstantTime);
    procs.Block(Message, Key, Vector, Out, Direction);
    ScrubStack(procs.StackBytes);
    ScrubRegisters();
}

void CipherBlock(const TBlock128& Message, const TBlock128& Key, const TBlock128& Vector,
                 TBlock128& Out, std::uint8_t Direction) {
    // The engine is read once, so that one call never mixes two engines.
    CipherBlock(ActiveEngine(), Message, Key, Vector, Out, Direction);
}

void CipherBlocks(const TEngine& engine, std::span<const TBlock128> Messages, const TBlock128& Key,
                  const TBlock128& Vector, std::span<TBlock128> Out, std::uint8_t Direction) {
    if (Messages.size() != Out.size()) RefuseSizes(Messages.size(), Out.size());
    if (!UsableFeatures().Contains(engine.Needs)) RefuseEngine("CipherBlocks", engine);
    const TEngineProcs& procs = *engine.Procs;
    const TDataIndependentTiming dit(engine.ConstantTime);
    if (procs.Blocks != nullptr) {
        procs.Blocks(Messages.data(), Key, Vector, Out.data(), Messages.size(), Direction);
        ScrubStack(procs.BlocksStackBytes);
        ScrubRegisters();
        return;
    }
    // Key and Vector may lie inside Out: copies, taken before the first
    // block is written. Out[i] may be Messages[i]: each block is read before
    // it is written.
    TBlock128 key = Key;
    const TBlock128 vector = Vector;
    for (std::size_t i = 0; i < Messages.size(); ++i)
        procs.Block(Messages[i], key, vector, Out[i], Direction);
    SecureZero(key);
    ScrubStack(procs.StackBytes);
    ScrubRegisters();
}

void CipherBlocks(std::span<const TBlock128> Messages, const TBlock128& Key,
                  const TBlock128& Vector, std::span<TBlock128> Out, std::uint8_t Direction) {
    CipherBlocks(ActiveEngine(), Messages, Key, Vector, Out, Direction);
}

}  // namespace qel
