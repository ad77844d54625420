// SPDX-License-Identifier: MIT
// InverseKey: the literal modular product, whatever engine is active.
#include "block_routines.hpp"
#include "mod_mersenne.hpp"
#include "qel/cipher.hpp"
#include "random.hpp"
#include "stack_scrub.hpp"

namespace qel {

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
