// SPDX-License-Identifier: MIT
// The public block operations: the engine's routine, then the scrub of the
// stack its frames used.
#include <cassert>

#include "engines/cpu.hpp"
#include "engines/dit.hpp"
#include "engines/engine_procs.hpp"
#include "qel/cipher.hpp"
#include "stack_scrub.hpp"

namespace qel {

#if defined(__aarch64__)
namespace {
const bool g_dit_available = CpuFeatureState(TCpuFeature::Dit) == TFeatureState::Usable;
}  // namespace

bool DitAvailable() { return g_dit_available; }
#endif

void CipherBlock(const TEngine& engine, const TBlock128& Message, const TBlock128& Key,
                 const TBlock128& Vector, TBlock128& Out, std::uint8_t Direction) {
    assert(EngineSupported(engine));
    const TEngineProcs& procs = *engine.Procs;
    const TDataIndependentTiming dit(engine.ConstantTime);
    procs.Block(Message, Key, Vector, Out, Direction);
    ScrubStack(procs.StackBytes);
}

void CipherBlock(const TBlock128& Message, const TBlock128& Key, const TBlock128& Vector,
                 TBlock128& Out, std::uint8_t Direction) {
    // The engine is read once, so that one call never mixes two engines.
    CipherBlock(ActiveEngine(), Message, Key, Vector, Out, Direction);
}

void CipherBlocks(const TEngine& engine, std::span<const TBlock128> Messages, const TBlock128& Key,
                  const TBlock128& Vector, std::span<TBlock128> Out, std::uint8_t Direction) {
    assert(Messages.size() == Out.size());
    assert(EngineSupported(engine));
    const TEngineProcs& procs = *engine.Procs;
    const TDataIndependentTiming dit(engine.ConstantTime);
    if (procs.Blocks != nullptr) {
        procs.Blocks(Messages.data(), Key, Vector, Out.data(), Messages.size(), Direction);
        ScrubStack(procs.BlocksStackBytes);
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
}

void CipherBlocks(std::span<const TBlock128> Messages, const TBlock128& Key,
                  const TBlock128& Vector, std::span<TBlock128> Out, std::uint8_t Direction) {
    CipherBlocks(ActiveEngine(), Messages, Key, Vector, Out, Direction);
}

}  // namespace qel
