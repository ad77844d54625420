// SPDX-License-Identifier: MIT
// InverseKey in the same steps for every key: a fixed chain of products
// modulo 2^127 - 1 without a branch or an address that depends on the key,
// the trivial keys told apart by masks after the same work; and the literal
// routine it replaces, kept as its reference.
#include "inverse_key.hpp"

#include "block_routines.hpp"
#include "block_uint128.hpp"
#include "engines/common/constant_time.hpp"
#include "mod_mersenne.hpp"
#include "qel/cipher.hpp"
#include "random.hpp"
#include "register_scrub.hpp"
#include "stack_scrub.hpp"

namespace qel {
namespace {

// InverseKeySteps and the products it inlines, with room to spare.
constexpr std::size_t kInverseKeyStackBytes = 512;

// MulMod127 and its callees, with room to spare.
constexpr std::size_t kReferenceInverseKeyStackBytes = 1024;

// x^(2^n) t mod 2^127 - 1.
inline TUInt128 SquaredTimes(TUInt128 x, int n, TUInt128 t) {
    for (int i = 0; i < n; ++i) x = ct::MulMod127Value(x, x);
    return ct::MulMod127Value(x, t);
}

// x^(2^127 - 3) mod 2^127 - 1, x^-1 for x not 0 mod 2^127 - 1, by the
// chain t_n = x^(2^n - 1), t_(a + b) = t_a^(2^b) t_b: t_2, t_3, t_5, t_10,
// t_20, t_40, t_80, t_120, t_125, then t_125^4 x; 126 squarings and 10
// products for every x.
TUInt128 InverseMod127(TUInt128 x) {
    const TUInt128 t2 = SquaredTimes(x, 1, x);
    const TUInt128 t3 = SquaredTimes(t2, 1, x);
    const TUInt128 t5 = SquaredTimes(t3, 2, t2);
    const TUInt128 t10 = SquaredTimes(t5, 5, t5);
    const TUInt128 t20 = SquaredTimes(t10, 10, t10);
    const TUInt128 t40 = SquaredTimes(t20, 20, t20);
    const TUInt128 t80 = SquaredTimes(t40, 40, t40);
    const TUInt128 t120 = SquaredTimes(t80, 40, t40);
    const TUInt128 t125 = SquaredTimes(t120, 5, t5);
    return SquaredTimes(t125, 2, x);
}

// InverseKey's contract, in a frame of its own below InverseKey's, where
// the scrub reaches.
__attribute__((noinline)) bool InverseKeySteps(const TBlock128& Key, TBlock128& Inverse) {
    const TUInt128 key = BlockToUInt128(Key);
    const std::uint64_t even = ct::MaskOf(ct::OddParity(key) ^ 1);
    const TUInt128 value = ct::SplitValue(key);
    // The four trivial keys: split value 0 or 2^127 - 1, no inverse.
    const std::uint64_t trivial = ct::ZeroMask(value) | ct::ZeroMask(value ^ kLow127);
    const TUInt128 inverse = ct::Join(even, InverseMod127(value));
    // Inverse keeps what it held when there is no inverse (Inverse may be Key).
    Inverse = BlockFromUInt128(ct::Select(trivial, BlockToUInt128(Inverse), inverse));
    return trivial == 0;
}

}  // namespace

bool InverseKey(const TBlock128& Key, TBlock128& Inverse) {
    const bool invertible = InverseKeySteps(Key, Inverse);
    ScrubStack(kInverseKeyStackBytes);
    ScrubRegisters();
    return invertible;
}

bool ReferenceInverseKey(const TBlock128& Key, TBlock128& Inverse) {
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
    ScrubStack(kReferenceInverseKeyStackBytes);
    return true;
}

}  // namespace qel
