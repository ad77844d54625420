// SPDX-License-Identifier: MIT
// The block operation's steps in their order, once, over "how to take the
// powers": every engine but the literal routines builds its CipherBlock, its
// CipherBlocks and its power from it. The steps themselves are branch-free;
// whether the powers are constant-time is up to the power type.
//
// A power type (PowerType, concepts.hpp) P gives kLanes and, for t = 63
// and 30, P::Powers<t>(value, k, out): out[i] := DlmPower's out value of the
// 127-bit value[i] under the exponent k (all 128 bits) in the field of
// middle degree t.
//
// In an unnamed namespace, as field.hpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block_routines.hpp"
#include "engines/common/concepts.hpp"
#include "engines/common/constant_time.hpp"
#include "engines/common/field.hpp"
#include "engines/engine_procs.hpp"

namespace qel {
namespace steps {
namespace {

// The steps work on each block's split value and parity flag (Even, all ones
// when even), which every step but the XOR keeps: the block itself is
// Join(Even, value) at every stage, the four trivial blocks included, so it
// is formed only for the XOR and at the end, and the flags are known before
// the powers run.
struct TSplitBlock {
    TUInt128 Value;
    std::uint64_t Even;
};

inline TSplitBlock SplitBlockValue(TUInt128 block, std::uint64_t even) {
    return {ct::Select(even, block >> 1, block & kLow127), even};
}

// All ones for the split values 0 and 2^127 - 1, whose blocks every DLM and
// modular step passes unchanged.
inline std::uint64_t TrivialValueMask(TUInt128 value) {
    return ct::ZeroMask(value) | ct::ZeroMask(value ^ kLow127);
}

// DlmBlock on each block: every value but the trivial ones raised to the
// power k. The powers run for every block, the trivial ones included.
template <class P, int MiddleDegree>
inline void DlmSteps(TSplitBlock (&block)[P::kLanes], TUInt128 k) {
    constexpr int n = P::kLanes;
    TUInt128 value[n];
    for (int i = 0; i < n; ++i) value[i] = block[i].Value;
    TUInt128 result[n];
    P::template Powers<MiddleDegree>(value, k, result);
    for (int i = 0; i < n; ++i)
        block[i].Value = ct::Select(TrivialValueMask(value[i]), value[i], result[i]);
}

// ModMulBlock: every value but the trivial ones multiplied by k modulo
// 2^127 - 1.
inline void ModMulStep(TSplitBlock& block, TUInt128 k) {
    block.Value =
        ct::Select(TrivialValueMask(block.Value), block.Value, ct::MulMod127Value(block.Value, k));
}

// ComplementBlock of an odd block: its split value v becomes 2^127 - 1 - v.
inline void ComplementIfOdd(TSplitBlock& block) {
    block.Value ^= ~ct::Mask128(block.Even) & kLow127;
}

// The block XOR the vector, split again; vector_even flips the flag when the
// vector is odd.
inline void XorVector(TSplitBlock& block, TUInt128 vector, std::uint64_t vector_odd) {
    block = SplitBlockValue(ct::Join(block.Even, block.Value) ^ vector, block.Even ^ vector_odd);
}

// CipherBlock on P::kLanes blocks under the split key value k: direction 1
// the x^63 DLM, the complement of an odd block, the product, the vector, the
// x^30 DLM; direction 0 the mirrored steps.
template <class P>
inline void CipherSteps(TUInt128 (&t)[P::kLanes], TUInt128 k, TUInt128 vector,
                        std::uint8_t direction) {
    constexpr int n = P::kLanes;
    const std::uint64_t vector_odd = ct::MaskOf(ct::OddParity(vector));
    TSplitBlock b[n];
    for (int i = 0; i < n; ++i) b[i] = SplitBlockValue(t[i], ct::MaskOf(ct::OddParity(t[i]) ^ 1));
    if (direction != 0) {
        DlmSteps<P, 63>(b, k);
        for (TSplitBlock& x : b) {
            ComplementIfOdd(x);
            ModMulStep(x, k);
            XorVector(x, vector, vector_odd);
        }
        DlmSteps<P, 30>(b, k);
    } else {
        DlmSteps<P, 30>(b, k);
        for (TSplitBlock& x : b) {
            XorVector(x, vector, vector_odd);
            ModMulStep(x, k);
            ComplementIfOdd(x);
        }
        DlmSteps<P, 63>(b, k);
    }
    for (int i = 0; i < n; ++i) t[i] = ct::Join(b[i].Even, b[i].Value);
}

// CipherBlock's contract; Out is written once, after every input was read.
template <class P>
void StepsCipherBlock(const TBlock128& Message, const TBlock128& Key, const TBlock128& Vector,
                      TBlock128& Out, std::uint8_t Direction) {
    static_assert(P::kLanes == 1);
    TUInt128 t[1] = {BlockToUInt128(Message)};
    CipherSteps<P>(t, ct::SplitValue(BlockToUInt128(Key)), BlockToUInt128(Vector), Direction);
    Out = BlockFromUInt128(t[0]);
}

// One block under the split key value k, in a frame of its own: the
// many-blocks routine's last block when it is alone.
template <class P1>
__attribute__((noinline)) TUInt128 OneBlockSteps(TUInt128 message, TUInt128 k, TUInt128 vector,
                                                 std::uint8_t direction) {
    TUInt128 t[1] = {message};
    CipherSteps<P1>(t, k, vector, direction);
    return t[0];
}

// A group of up to P::kLanes blocks, filled up with copies of its first
// block, whose results are dropped. In a frame of its own, so that the
// groups of two widths never add their frames up on the stack.
template <class P>
__attribute__((noinline)) void GroupSteps(const TBlock128* Messages, TUInt128 k, TUInt128 vector,
                                          TBlock128* Out, std::size_t lanes,
                                          std::uint8_t Direction) {
    constexpr std::size_t n = P::kLanes;
    TUInt128 t[n];
    for (std::size_t i = 0; i < n; ++i) t[i] = BlockToUInt128(Messages[i < lanes ? i : 0]);
    CipherSteps<P>(t, k, vector, Direction);
    for (std::size_t i = 0; i < lanes; ++i) Out[i] = BlockFromUInt128(t[i]);
}

// CipherBlocks' contract, PN::kLanes blocks at a time; a last group of one
// block takes P1, a last group of more takes PM when it fits in PM's lanes,
// else PN, filled up as GroupSteps does. Key and Vector are read once, at
// entry, so either may lie inside Out; each group reads all its messages
// before it writes any result, so Out may be Messages.
template <class PN, class P1, class PM = PN>
void StepsCipherBlocks(const TBlock128* Messages, const TBlock128& Key, const TBlock128& Vector,
                       TBlock128* Out, std::size_t Count, std::uint8_t Direction) {
    constexpr std::size_t n = PN::kLanes;
    const TUInt128 k = ct::SplitValue(BlockToUInt128(Key));
    const TUInt128 vector = BlockToUInt128(Vector);
    for (std::size_t first = 0; first < Count; first += n) {
        const std::size_t lanes = Count - first < n ? Count - first : n;
        if (n > 1 && lanes == 1) {
            Out[first] = BlockFromUInt128(
                OneBlockSteps<P1>(BlockToUInt128(Messages[first]), k, vector, Direction));
            break;
        }
        if (lanes <= PM::kLanes && PM::kLanes < n)
            GroupSteps<PM>(Messages + first, k, vector, Out + first, lanes, Direction);
        else
            GroupSteps<PN>(Messages + first, k, vector, Out + first, lanes, Direction);
    }
}

// DlmPower's contract.
template <class P1>
void StepsPower(const TBlock128& Message, const TBlock128& Key, TBlock128& Out,
                std::uint8_t Direction) {
    const TUInt128 value[1] = {BlockToUInt128(Message) & kLow127};
    TUInt128 out[1];
    field::InFieldOf(Direction, [&](auto t) {
        P1::template Powers<decltype(t)::value>(value, BlockToUInt128(Key), out);
    });
    Out = BlockFromUInt128(out[0]);
}

// g^k * (1 + x + ... + x^126) in the field or group field F: its own
// PowerTimesOnes where it folds the factor into its power, else PowerOf and
// one product.
template <class F>
inline typename F::Elem PowerTimesOnes(const typename F::Elem& g, TPoly128 exponent) {
    if constexpr (requires { F::PowerTimesOnes(g, exponent); }) {
        return F::PowerTimesOnes(g, exponent);
    } else if constexpr (requires { F::Broadcast(kLow127); }) {
        return F::Mul(F::PowerOf(g, exponent), F::Broadcast(kLow127));
    } else {
        return F::Mul(F::PowerOf(g, exponent), F::Load(kLow127));
    }
}

// One block's power in the fields F<63> and F<30>: PhiInverse(Phi(value)^k),
// the exponent all 128 bits of k, PhiInverse(e) being (e * (1 + x + ... +
// x^126) mod f) rotated right by t.
template <template <int> class F>
requires PowerField<F<63>> && PowerField<F<30>>
struct OnePower {
    static constexpr int kLanes = 1;
    template <int MiddleDegree>
    static void Powers(const TUInt128 (&value)[1], TUInt128 exponent, TUInt128 (&out)[1]) {
        using G = F<MiddleDegree>;
        const typename G::Elem g = G::Load(field::Phi<MiddleDegree>(value[0]));
        out[0] = field::RotateRight127<MiddleDegree>(G::Store(PowerTimesOnes<G>(g, exponent)));
    }
};

// One block's power from P::PowerTimesOnes<t>(g, k), g^k * (1 + x + ... +
// x^126) of degree <= 127 for the element g = Phi(value) of the x^t field,
// as the one-block powers of the vector engines compute it.
template <class P>
struct ElementPower {
    static constexpr int kLanes = 1;
    template <int MiddleDegree>
    static void Powers(const TUInt128 (&value)[1], TUInt128 exponent, TUInt128 (&out)[1]) {
        const TUInt128 e_ones =
            P::template PowerTimesOnes<MiddleDegree>(field::Phi<MiddleDegree>(value[0]), exponent);
        out[0] = field::RotateRight127<MiddleDegree>(field::FullReduce<MiddleDegree>(e_ones));
    }
};

// The powers of group fields L<63> and L<30> over their lanes.
template <template <int> class L>
requires GroupFieldType<L<63>> && GroupFieldType<L<30>>
struct GroupPowers {
    static constexpr int kLanes = L<63>::kLanes;
    static_assert(L<30>::kLanes == kLanes);
    template <int MiddleDegree>
    static void Powers(const TUInt128 (&value)[kLanes], TUInt128 k, TUInt128 (&out)[kLanes]) {
        using G = L<MiddleDegree>;
        TPoly128 g[kLanes];
        for (int i = 0; i < kLanes; ++i) g[i] = field::Phi<MiddleDegree>(value[i]);
        G::StoreLanes(PowerTimesOnes<G>(G::LoadLanes(g), k), g);
        for (int i = 0; i < kLanes; ++i) out[i] = field::RotateRight127<MiddleDegree>(g[i]);
    }
};

// An engine's routines: P1 the power of one block, PN that of a group, PM
// that of a smaller group for the last blocks; its chains for the
// benchmarks. The stack depths are the descriptor's to fill in
// (DescribeEngine).
template <PowerType P1, PowerType PN, PowerType PM = PN>
requires(P1::kLanes == 1 && PM::kLanes <= PN::kLanes) constexpr TEngineProcs
    MakeEngineProcs(TFieldBenchProcs chains) {
    return TEngineProcs{.Power = &StepsPower<P1>,
                        .MulMod = &MulMod127Fast,
                        .Block = &StepsCipherBlock<P1>,
                        .Blocks = &StepsCipherBlocks<PN, P1, PM>,
                        .StackBytes = 0,
                        .BlocksStackBytes = 0,
                        .Chains = chains};
}

}  // namespace
}  // namespace steps
}  // namespace qel
