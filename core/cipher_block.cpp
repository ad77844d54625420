// SPDX-License-Identifier: MIT
#include "cipher_block.hpp"

#include "block_routines.hpp"
#include "dlm.hpp"
#include "mod_mersenne.hpp"

namespace qel {
namespace {

void XorInto(TBlock128& block, const TBlock128& vector) {
    for (int w = 0; w < 8; ++w) block.Words[w] ^= vector.Words[w];
}

}  // namespace

void ReferenceCipherBlock(const TBlock128& Message, const TBlock128& Key, const TBlock128& Vector,
                          TBlock128& Out, std::uint8_t Direction) {
    TBlock128 t;
    TBlock128 u;
    if (Direction != 0) {
        DlmBlock(Message, Key, t, 1);
        if (BlockParity(t) == 0) ComplementBlock(t);
        ModMulBlock(t, Key, u);
        XorInto(u, Vector);
        DlmBlock(u, Key, Out, 0);
    } else {
        DlmBlock(Message, Key, t, 0);
        XorInto(t, Vector);
        ModMulBlock(t, Key, u);
        if (BlockParity(u) == 0) ComplementBlock(u);
        DlmBlock(u, Key, Out, 1);
    }
    WipeBlock(t);
}

}  // namespace qel
