// SPDX-License-Identifier: MIT
#include "qel/cipher.hpp"

#include <cassert>

#include "engines/engine_procs.hpp"
#include "random.hpp"

namespace qel {
namespace {

void XorInto(TBlock128& block, const TBlock128& vector) {
    for (int w = 0; w < 8; ++w) block.Words[w] ^= vector.Words[w];
}

}  // namespace

void GenericCipherBlock(const TEngineProcs& procs, const TBlock128& Message, const TBlock128& Key,
                        const TBlock128& Vector, TBlock128& Out, std::uint8_t Direction) {
    TBlock128 t;
    TBlock128 u;
    if (Direction != 0) {
        DlmBlockWith(procs.Power, Message, Key, t, 1);
        if (BlockParity(t) == 0) ComplementBlock(t);
        ModMulBlockWith(procs.MulMod, t, Key, u);
        XorInto(u, Vector);
        DlmBlockWith(procs.Power, u, Key, Out, 0);
    } else {
        DlmBlockWith(procs.Power, Message, Key, t, 0);
        XorInto(t, Vector);
        ModMulBlockWith(procs.MulMod, t, Key, u);
        if (BlockParity(u) == 0) ComplementBlock(u);
        DlmBlockWith(procs.Power, u, Key, Out, 1);
    }
    WipeBlock(t);
}

void CipherBlock(const TEngine& engine, const TBlock128& Message, const TBlock128& Key,
                     const TBlock128& Vector, TBlock128& Out, std::uint8_t Direction) {
    assert(EngineSupported(engine));
    const TEngineProcs& procs = *engine.Procs;
    if (procs.Block != nullptr) {
        procs.Block(Message, Key, Vector, Out, Direction);
    } else {
        GenericCipherBlock(procs, Message, Key, Vector, Out, Direction);
    }
    ScrubStack(procs.StackBytes);
}

__attribute__((noinline)) void ScrubStack(std::size_t bytes) {
    SecureZero(__builtin_alloca(bytes), bytes);
}

void CipherBlock(const TBlock128& Message, const TBlock128& Key, const TBlock128& Vector,
                 TBlock128& Out, std::uint8_t Direction) {
    // The engine is read once, so that one call never mixes two engines.
    CipherBlock(ActiveEngine(), Message, Key, Vector, Out, Direction);
}

void CipherBlocks(const TEngine& engine, std::span<const TBlock128> Messages,
                      const TBlock128& Key, const TBlock128& Vector, std::span<TBlock128> Out,
                      std::uint8_t Direction) {
    assert(Messages.size() == Out.size());
    assert(EngineSupported(engine));
    const TEngineProcs& procs = *engine.Procs;
    if (procs.Blocks != nullptr) {
        procs.Blocks(Messages.data(), Key, Vector, Out.data(), Messages.size(), Direction);
    } else {
        // Out[i] may be Messages[i]: each block is read before it is written.
        for (std::size_t i = 0; i < Messages.size(); ++i) {
            if (procs.Block != nullptr) {
                procs.Block(Messages[i], Key, Vector, Out[i], Direction);
            } else {
                GenericCipherBlock(procs, Messages[i], Key, Vector, Out[i], Direction);
            }
        }
    }
    ScrubStack(procs.Blocks != nullptr ? procs.BlocksStackBytes : procs.StackBytes);
}

void CipherBlocks(std::span<const TBlock128> Messages, const TBlock128& Key,
                  const TBlock128& Vector, std::span<TBlock128> Out, std::uint8_t Direction) {
    CipherBlocks(ActiveEngine(), Messages, Key, Vector, Out, Direction);
}

// MulMod127 and its callees, with room to spare.
constexpr std::size_t kInverseKeyStackBytes = 1024;

bool InverseKey(const TBlock128& Key, TBlock128& Inverse) {
    if (!IsNonTrivial(Key)) return false;
    TBlock128 k;
    std::uint8_t flag = 0;
    SplitBlock(Key, k, flag);

    // k^(M - 2) = k^-1 mod M, M - 2 = 2^127 - 3: bits 0 and 2-126 set.
    TBlock128 power = k;
    TProduct256 product;
    for (int bit = 125; bit >= 0; --bit) {
        MulMod127(power, power, product);
        for (int i = 0; i < 8; ++i) power.Words[i] = product.Words[i];
        if (bit != 1) {
            MulMod127(power, k, product);
            for (int i = 0; i < 8; ++i) power.Words[i] = product.Words[i];
        }
    }
    JoinBlock(flag, power, Inverse);
    WipeBlock(k);
    WipeBlock(power);
    WipeWords(std::span<std::uint16_t, 8>(product.Words, 8));
    ScrubStack(kInverseKeyStackBytes);
    return true;
}

}  // namespace qel
