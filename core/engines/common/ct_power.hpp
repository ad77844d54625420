// SPDX-License-Identifier: MIT
// The constant-time engines' exponentiation and block operation, generic over
// a field type: the same instructions and the same addresses whatever the
// key, the message and the vector (the direction, which says whether the
// call encrypts or decrypts, is not secret and picks the fields).
//
// A field F (F::kMiddleDegree = t, f = x^127 + x^t + 1) gives Load, Store,
// One, Mul and Sqr as the fast engines' fields do (elements may be kept
// unreduced in 128 bits), and
//   Mask MaskOfBit(std::uint64_t bit)   all ones when bit 0 of bit is set;
//   Elem Select(Mask m, Elem a, Elem b) m ? a : b, without a branch;
//   template <int N> void Jumps(const TPoly128* const (&maps)[N], Elem a,
//                               Elem (&out)[N])
//                                       out[n] := the linear map maps[n]
//                                       (row i the image of x^i) of a, every
//                                       row read;
//   Elem PowerOf(Elem g, TPoly128 k)    g^k over all 128 bits of k, k = 0
//                                       giving 1, in a fixed schedule (or
//   Elem PowerTimesOnes(Elem g, TPoly128 k)
//                                       g^k * (1 + x + ... + x^126)).
//
// Everything here is in an unnamed namespace, as in dlm_fast.hpp: files with
// other instruction-set flags include it too.
#pragma once

#include <cstdint>

#include "engines/common/constant_time.hpp"
#include "engines/common/vt_power.hpp"
#include "dlm_field.hpp"
#include "engines/engine_procs.hpp"
#include "random.hpp"

namespace qel {

// The linear maps x -> x^(2^(16 n)) of one field, n = 1 ... 7: Rows[n - 1][i]
// is the image of x^i (i = 0 ... 127), reduced below x^127.
struct alignas(64) TJumpRows {
    TPoly128 Rows[7][128];
};

// Built on first use (thread-safe), never changed afterwards.
const TJumpRows& JumpRows(int middle_degree);

namespace ct {
namespace {

// The rows of x -> x^(2^bits), bits = 16, 32, ... 112.
inline const TPoly128 (&Pow2To(const TJumpRows& jumps, int bits))[128] {
    return jumps.Rows[bits / 16 - 1];
}

// One of the sixteen products of subsets of four bases, by the four bits of
// digit j: a tree of selects over every entry, so that no address depends on
// the digit.
template <class F>
inline typename F::Elem PickEntry(const typename F::Elem (&t)[16], const std::uint32_t (&k)[4],
                                  int j) {
    using Elem = typename F::Elem;
    Elem level[8];
    const auto m0 = F::MaskOfBit(k[0] >> j);
    for (int i = 0; i < 8; ++i) level[i] = F::Select(m0, t[2 * i + 1], t[2 * i]);
    const auto m1 = F::MaskOfBit(k[1] >> j);
    for (int i = 0; i < 4; ++i) level[i] = F::Select(m1, level[2 * i + 1], level[2 * i]);
    const auto m2 = F::MaskOfBit(k[2] >> j);
    for (int i = 0; i < 2; ++i) level[i] = F::Select(m2, level[2 * i + 1], level[2 * i]);
    return F::Select(F::MaskOfBit(k[3] >> j), level[1], level[0]);
}

// h = g^k: k = k_0 + k_1 2^32 + k_2 2^64 + k_3 2^96 and G_q = g^(2^(32 q)), so
// g^k = prod_q G_q^(k_q). Bit j of the four k_q together pick one of the 16
// products of subsets of G_0 ... G_3, and h := h^2 * T[digit j]: 11 products
// and three linear maps for the table, then two chains side by side, digits
// 31 ... 16 and 15 ... 0, 15 squarings and products each, joined as
// high^(2^16) * low by one more linear map. Every entry is read at every
// step.
template <class F>
inline typename F::Elem PowerByFourBases(typename F::Elem g, TPoly128 exponent,
                                         const TJumpRows& jumps) {
    using Elem = typename F::Elem;
    Elem t[16];
    t[0] = F::One();
    t[1] = g;
    const TPoly128* const base_maps[3] = {Pow2To(jumps, 32), Pow2To(jumps, 64), Pow2To(jumps, 96)};
    Elem bases[3];
    F::Jumps(base_maps, g, bases);
    t[2] = bases[0];
    t[4] = bases[1];
    t[8] = bases[2];
    t[3] = F::Mul(t[1], t[2]);
    t[5] = F::Mul(t[1], t[4]);
    t[6] = F::Mul(t[2], t[4]);
    t[9] = F::Mul(t[1], t[8]);
    t[10] = F::Mul(t[2], t[8]);
    t[12] = F::Mul(t[4], t[8]);
    t[7] = F::Mul(t[3], t[4]);
    t[11] = F::Mul(t[3], t[8]);
    t[13] = F::Mul(t[5], t[8]);
    t[14] = F::Mul(t[6], t[8]);
    t[15] = F::Mul(t[3], t[12]);
    std::uint32_t k[4];
    for (int q = 0; q < 4; ++q) k[q] = std::uint32_t(exponent >> (32 * q));
    Elem chain[2] = {PickEntry<F>(t, k, 31), PickEntry<F>(t, k, 15)};
    for (int j = 14; j >= 0; --j) {
        chain[0] = F::Mul(F::Sqr(chain[0]), PickEntry<F>(t, k, j + 16));
        chain[1] = F::Mul(F::Sqr(chain[1]), PickEntry<F>(t, k, j));
    }
    const TPoly128* const join_map[1] = {Pow2To(jumps, 16)};
    Elem high[1];
    F::Jumps(join_map, chain[0], high);
    SecureZero(t, sizeof t);
    return F::Mul(high[0], chain[1]);
}

// The linear maps by masked rows: row i of each map enters when bit i of a
// is set, one mask for all of them. Generic over the field's masks and
// selects; a field may do better.
template <class F, int N>
inline void JumpsByRows(const TPoly128* const (&maps)[N], TPoly128 a,
                        typename F::Elem (&out)[N]) {
    for (typename F::Elem& o : out) o = F::Load(0);
    for (int i = 0; i < 128; ++i) {
        const auto m = F::MaskOfBit(std::uint64_t(a >> i));
        for (int n = 0; n < N; ++n) out[n] = F::Select(m, F::Add(out[n], F::Load(maps[n][i])), out[n]);
    }
}

// N elements of the field F through one schedule, lane by lane: the powers
// of N blocks under one key take the same steps, so that N independent
// chains keep the multiplier busy where one would wait on its latency; a
// group field (fast::LaneArray).
template <class F, int N>
struct LockstepField : fast::LaneArray<F, N> {
    using Elem = typename fast::LaneArray<F, N>::Elem;
    using Mask = typename F::Mask;

    static Mask MaskOfBit(std::uint64_t bit) { return F::MaskOfBit(bit); }
    static Elem Select(Mask m, const Elem& a, const Elem& b) {
        Elem r;
        for (int i = 0; i < N; ++i) r.Lane[i] = F::Select(m, a.Lane[i], b.Lane[i]);
        return r;
    }
    template <int M>
    static void Jumps(const TPoly128* const (&maps)[M], const Elem& a, Elem (&out)[M]) {
        for (int i = 0; i < N; ++i) {
            typename F::Elem lane[M];
            F::Jumps(maps, a.Lane[i], lane);
            for (int m = 0; m < M; ++m) out[m].Lane[i] = lane[m];
        }
    }
    static Elem PowerOf(const Elem& g, TPoly128 exponent) {
        return PowerByFourBases<LockstepField>(g, exponent, JumpRows(F::kMiddleDegree));
    }
};

// PowerValue on a group: out[i] = PhiInverse(Phi(value[i])^k).
template <class L>
inline void PowerValues(const TUInt128 (&value)[L::kLanes], TUInt128 exponent,
                        TUInt128 (&out)[L::kLanes]) {
    constexpr int t = L::kMiddleDegree;
    TPoly128 g[L::kLanes];
    for (int i = 0; i < L::kLanes; ++i) g[i] = fast::Phi<t>(value[i]);
    L::StoreLanes(L::Mul(L::PowerOf(L::LoadLanes(g), exponent), L::Broadcast(kLow127)), g);
    for (int i = 0; i < L::kLanes; ++i) out[i] = fast::RotateRight127<t>(g[i]);
}

// The out value DlmPower gives for a 127-bit message value:
// PhiInverse(Phi(value)^k), the exponent all 128 bits of k.
template <class F>
inline TUInt128 PowerValue(TUInt128 value, TUInt128 exponent) {
    constexpr int t = F::kMiddleDegree;
    const typename F::Elem g = F::Load(fast::Phi<t>(value));
    // PhiInverse(e) = (e * (1 + x + ... + x^126) mod f) rotated right by t.
    // A field may fold that product into its power (PowerTimesOnes).
    typename F::Elem e_ones;
    if constexpr (requires { F::PowerTimesOnes(g, exponent); }) {
        e_ones = F::PowerTimesOnes(g, exponent);
    } else {
        e_ones = F::Mul(F::PowerOf(g, exponent), F::Load(kLow127));
    }
    return fast::RotateRight127<t>(F::Store(e_ones));
}

// DlmPower's left-over state after a power in F: the routine references
// of the field, DlmAcc and DlmScratch wiped with the call's draw, and the two
// factor registers, which would hold secret-derived elements, zeroed.
template <class F>
inline void LeavePowerState(const TWipeDraw& draw) {
    constexpr bool x63 = F::kMiddleDegree == 63;
    SquareFactorProc = x63 ? SquareFactor63 : SquareFactor30;
    MultiplyProc = x63 ? Multiply63 : Multiply30;
    SecureZero(DlmBaseFactor);
    SecureZero(DlmSquareFactor);
    WipeWordsWith(draw, DlmScratch.Words);
    WipeWordsWith(draw, DlmAcc.Words);
}

template <class F>
inline TUInt128 PowerWithState(TUInt128 value, TUInt128 exponent, const TWipeDraw& draw) {
    const TUInt128 result = PowerValue<F>(value, exponent);
    LeavePowerState<F>(draw);
    return result;
}

// Local blocks standing for the literal routines' working blocks, wiped as
// they are, with the call's one draw, so that a call makes the same stores and
// leaves the generator as they do; the values themselves live in registers
// and in the stack that the block operation's caller scrubs.
template <int N>
struct TWorkBlocks {
    TBlock128 Block[N];
    void Wipe(int first, int count, const TWipeDraw& draw) {
        for (int i = first; i < first + count && i < N; ++i) WipeWordsWith(draw, Block[i].Words);
    }
};

// What a DLM or modular step keeps of its block: all ones in Trivial for the
// four blocks that pass unchanged, the parity flag as a mask in Even, and
// the split value.
struct TStepInput {
    std::uint64_t Trivial;
    std::uint64_t Even;
    TUInt128 Value;
};

inline TStepInput SplitForStep(TUInt128 block) {
    const std::uint64_t even = MaskOf(OddParity(block) ^ 1);
    return {TrivialMask(block), even, Select(even, block >> 1, block & kLow127)};
}

inline TUInt128 JoinAfterStep(const TStepInput& in, TUInt128 block, TUInt128 result) {
    return Select(in.Trivial, block, Join(in.Even, result));
}

// DlmBlock: the four trivial blocks pass unchanged, every other block is
// raised to the power k on its split value and joined with its parity flag.
// The power runs for every block, the trivial ones included.
template <class F>
inline TUInt128 DlmStep(TUInt128 block, TUInt128 k, const TWipeDraw& draw) {
    TWorkBlocks<4> work;  // the triviality test's copy; message, result and key values
    const TStepInput in = SplitForStep(block);
    work.Wipe(0, 1, draw);
    const TUInt128 result = PowerWithState<F>(in.Value, k, draw);
    work.Wipe(1, 3, draw);
    return JoinAfterStep(in, block, result);
}

// ModMulBlock: the four trivial blocks pass unchanged, every other block's
// split value is multiplied by k modulo 2^127 - 1 and joined with its flag.
inline TUInt128 ModMulStep(TUInt128 block, TUInt128 k, const TWipeDraw& draw) {
    TWorkBlocks<4> work;  // the triviality test's copy; message value, product, key value
    const TStepInput in = SplitForStep(block);
    work.Wipe(0, 1, draw);
    const TUInt128 product = MulMod127Value(in.Value, k);
    work.Wipe(1, 3, draw);
    return JoinAfterStep(in, block, product);
}

// CipherBlock's contract; Out is written once, after every input was read.
// The call's 17 wipes share one clock reading.
template <template <int> class F>
void ConstantTimeCipherBlock(const TBlock128& Message, const TBlock128& Key,
                             const TBlock128& Vector, TBlock128& Out, std::uint8_t Direction) {
    const TWipeDraw draw = DrawWipe();
    const TUInt128 k = SplitValue(BlockToUInt128(Key));
    const TUInt128 vector = BlockToUInt128(Vector);
    TUInt128 t = BlockToUInt128(Message);
    TWorkBlocks<1> first;  // the first intermediate block
    if (Direction != 0) {
        t = ComplementIfOdd(DlmStep<F<63>>(t, k, draw));
        t = ModMulStep(t, k, draw) ^ vector;
        t = DlmStep<F<30>>(t, k, draw);
    } else {
        t = DlmStep<F<30>>(t, k, draw) ^ vector;
        t = ComplementIfOdd(ModMulStep(t, k, draw));
        t = DlmStep<F<63>>(t, k, draw);
    }
    Out = BlockFromUInt128(t);
    first.Wipe(0, 1, draw);
}

// DlmStep on a group of blocks, with DlmPower's left-over state once.
template <class L>
inline void DlmSteps(TUInt128 (&block)[L::kLanes], TUInt128 k, const TWipeDraw& draw) {
    constexpr int n = L::kLanes;
    TStepInput in[n];
    TUInt128 value[n];
    for (int i = 0; i < n; ++i) {
        in[i] = SplitForStep(block[i]);
        value[i] = in[i].Value;
    }
    TUInt128 result[n];
    PowerValues<L>(value, k, result);
    LeavePowerState<L>(draw);
    for (int i = 0; i < n; ++i) block[i] = JoinAfterStep(in[i], block[i], result[i]);
}

// CipherBlocks' contract, L<63>::kLanes blocks at a time through the group
// fields L<63> and L<30>: their powers' own schedule, the rest branch-free.
// A last group of fewer blocks is filled up with copies of its first block,
// whose results are dropped, unless it is a single block and the engine has
// a block operation for it (Single). Each group reads all its messages
// before it writes any result, so Out may be Messages. The wipes of one
// group share one clock reading.
template <template <int> class L, TCipherBlockProc Single>
void CipherBlocksInGroups(const TBlock128* Messages, const TBlock128& Key, const TBlock128& Vector,
                          TBlock128* Out, std::size_t Count, std::uint8_t Direction) {
    constexpr int n = L<63>::kLanes;
    static_assert(L<30>::kLanes == n);
    const TUInt128 k = SplitValue(BlockToUInt128(Key));
    const TUInt128 vector = BlockToUInt128(Vector);
    for (std::size_t first = 0; first < Count; first += n) {
        const std::size_t lanes = Count - first < n ? Count - first : n;
        if (lanes == 1 && Single != nullptr) {
            Single(Messages[first], Key, Vector, Out[first], Direction);
            break;
        }
        const TWipeDraw draw = DrawWipe();
        TUInt128 t[n];
        for (std::size_t i = 0; i < n; ++i) t[i] = BlockToUInt128(Messages[first + (i < lanes ? i : 0)]);
        if (Direction != 0) {
            DlmSteps<L<63>>(t, k, draw);
            for (TUInt128& x : t) x = ModMulStep(ComplementIfOdd(x), k, draw) ^ vector;
            DlmSteps<L<30>>(t, k, draw);
        } else {
            DlmSteps<L<30>>(t, k, draw);
            for (TUInt128& x : t) x = ComplementIfOdd(ModMulStep(x ^ vector, k, draw));
            DlmSteps<L<63>>(t, k, draw);
        }
        for (std::size_t i = 0; i < lanes; ++i) Out[first + i] = BlockFromUInt128(t[i]);
    }
}

// DlmPower's contract and left-over state (the factor registers zeroed).
template <template <int> class F>
void ConstantTimePower(const TBlock128& Message, const TBlock128& Key, TBlock128& Out,
                       std::uint8_t Direction) {
    const TUInt128 value = BlockToUInt128(Message) & kLow127;
    const TUInt128 k = BlockToUInt128(Key);
    const TWipeDraw draw = DrawWipe();
    Out = BlockFromUInt128(Direction != 0 ? PowerWithState<F<63>>(value, k, draw)
                                          : PowerWithState<F<30>>(value, k, draw));
}

// The routines of a constant-time engine whose fields are F<63> and F<30>.
// It has no table step, so no table chain and no squaring floor.
template <template <int> class F>
constexpr TEngineProcs MakeConstantTimeProcs(std::size_t stack_bytes) {
    return TEngineProcs{.Power = &ConstantTimePower<F>,
                        .MulMod = &MulMod127Fast,
                        .Block = &ConstantTimeCipherBlock<F>,
                        .StackBytes = stack_bytes,
                        .MultiplyChain = &fast::MultiplyChain<F>,
                        .SquareChain = &fast::SquareChain<F>};
}

// An engine's routines with the many-blocks routine of the group fields L
// (Single as in CipherBlocksInGroups).
template <template <int> class L, TCipherBlockProc Single>
constexpr TEngineProcs WithGroups(TEngineProcs procs, std::size_t blocks_stack_bytes) {
    procs.Blocks = &CipherBlocksInGroups<L, Single>;
    procs.BlocksStackBytes = blocks_stack_bytes;
    return procs;
}

// A constant-time engine with groups: a single last block takes its
// one-block routine.
template <template <int> class F, template <int> class L>
constexpr TEngineProcs MakeConstantTimeProcs(std::size_t stack_bytes,
                                             std::size_t blocks_stack_bytes) {
    return WithGroups<L, &ConstantTimeCipherBlock<F>>(MakeConstantTimeProcs<F>(stack_bytes),
                                                      blocks_stack_bytes);
}

// A variable-time engine's routines (fast::MakeProcs) with groups.
template <template <int> class F, template <int> class L>
constexpr TEngineProcs MakeProcsWithGroups(std::size_t stack_bytes,
                                           std::size_t blocks_stack_bytes) {
    return WithGroups<L, nullptr>(fast::MakeProcs<F>(stack_bytes), blocks_stack_bytes);
}

}  // namespace
}  // namespace ct
}  // namespace qel
