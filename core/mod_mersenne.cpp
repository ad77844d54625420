// SPDX-License-Identifier: MIT
#include "mod_mersenne.hpp"

#include "block_routines.hpp"
#include "random.hpp"

namespace qel {
namespace {

// Keeps Len at least 1, so a zero value has length 1.
void Trim(const TProduct256& W, std::int32_t& Len) {
    while (Len > 1 && W.Words[Len - 1] == 0) --Len;
}

// True only when words 0-7 spell M exactly: 0x7FFF on top, seven 0xFFFF below.
bool IsModulus(const TProduct256& W) {
    if (W.Words[7] != 0x7FFF) return false;
    for (int i = 0; i < 7; ++i)
        if (W.Words[i] != 0xFFFF) return false;
    return true;
}

void WipeLowWords(TProduct256& P) { WipeWords(std::span<std::uint16_t, 8>(P.Words, 8)); }

}  // namespace

// The first row stores into P[0 ... LenA] rather than adding, so P need not be cleared beforehand;
// later rows add into it.
void MulWords(const std::uint16_t* A, std::int32_t LenA, const std::uint16_t* B, std::int32_t LenB,
              std::uint16_t* P, std::int32_t& Count) {
    // t <= 0xFFFF * 0xFFFF + 0xFFFF + 0xFFFF = 2^32 - 1: every carry fits a word.
    std::uint32_t carry = 0;
    for (std::int32_t i = 0; i < LenA; ++i) {
        const std::uint32_t t = std::uint32_t(A[i]) * B[0] + carry;
        P[i] = std::uint16_t(t);
        carry = t >> 16;
    }
    P[LenA] = std::uint16_t(carry);
    for (std::int32_t j = 1; j < LenB; ++j) {
        carry = 0;
        for (std::int32_t i = 0; i < LenA; ++i) {
            const std::uint32_t t = std::uint32_t(A[i]) * B[j] + P[i + j] + carry;
            P[i + j] = std::uint16_t(t);
            carry = t >> 16;
        }
        P[j + LenA] = std::uint16_t(carry);
    }
    Count = LenA + LenB;
    if (P[LenA + LenB - 1] == 0) --Count;
}

// Value << 1 is split across two words: its low 16 bits go to word k and the bit shifted out
// (Value >> 15) to word k + 1. Value 0x8001 adds 0x0002 at k and 1 at k + 1.
void AddAtWord(std::span<std::uint16_t> W, std::uint16_t Value, std::int32_t Position) {
    const std::size_t n = W.size();
    std::size_t k = std::size_t(Position);
    std::uint32_t sum = std::uint32_t(W[k]) + std::uint16_t(Value << 1);
    W[k] = std::uint16_t(sum);
    ++k;
    if (k >= n) return;
    sum = std::uint32_t(W[k]) + (Value >> 15) + (sum >> 16);
    W[k] = std::uint16_t(sum);
    for (++k; (sum >> 16) != 0 && k < n; ++k) {
        sum = std::uint32_t(W[k]) + 1;
        W[k] = std::uint16_t(sum);
    }
}

void IncrementWords(std::span<std::uint16_t> W) {
    for (std::uint16_t& word : W)
        if (++word != 0) break;
}

void ReduceMod127(TProduct256& W, std::int32_t& Len) {
    // Below 8 words, or with a top word under 0x7FFF, the value is already below M.
    if (Len < 8) return;
    if (Len == 8 && W.Words[7] < 0x7FFF) return;

    // A word at position k >= 8 is worth 2 * word at position k - 8, since
    // 2^128 = 2 * 2^127 and 2^127 = 1 (mod M).
    while (Len > 8) {
        const std::int32_t position = Len - 9;
        const std::uint16_t t = W.Words[Len - 1];
        W.Words[Len - 1] = 0;
        AddAtWord(W.Words, t, position);
        // A carry that rippled up into the word just cleared makes it exactly 1, worth 2 at
        // position; it is cleared and folded again.
        if (W.Words[Len - 1] != 0) {
            W.Words[Len - 1] = 0;
            AddAtWord(W.Words, 1, position);
        }
        Trim(W, Len);
    }
    // Bit 127 is worth 1 mod M: 2^127 + 5 becomes 6.
    while (Len == 8 && W.Words[7] > 0x7FFF) {
        W.Words[7] &= 0x7FFF;
        IncrementWords(W.Words);
        Trim(W, Len);
    }
    // M itself is the only 8-word value left that is not below M; it becomes 0 with length 1.
    if (Len == 8 && IsModulus(W)) {
        for (int i = 0; i < 8; ++i) W.Words[i] = 0;
        Len = 1;
    }
}

void MulMod127(const TBlock128& A, const TBlock128& B, TProduct256& P) {
    std::int32_t count = 0;
    // The 16-word product has count 15 or 16, which ReduceMod127 folds down to at most 8 words.
    MulWords(A.Words, 8, B.Words, 8, P.Words, count);
    ReduceMod127(P, count);
}

void ModMulBlockWith(TMulMod127Proc multiply, const TBlock128& Message, const TBlock128& Key,
                     TBlock128& Out) {
    TBlock128 x;
    TBlock128 y;
    TProduct256 product;
    if (!IsNonTrivial(Message)) {
        Out = Message;
    } else {
        std::uint8_t message_flag = 0;
        std::uint8_t key_flag = 0;
        // Both inputs are split before Out is written, which is what lets Out be Message or Key.
        SplitBlock(Message, x, message_flag);
        SplitBlock(Key, y, key_flag);
        multiply(x, y, product);
        // x is spent: it carries the product's low half into JoinBlock.
        for (int i = 0; i < 8; ++i) x.Words[i] = product.Words[i];
        JoinBlock(message_flag, x, Out);
    }
    // Runs on both paths, after Out is written.
    WipeBlock(x);
    // MulMod127 leaves words 8-15 at 0, so only words 0-7 hold the product.
    WipeLowWords(product);
    WipeBlock(y);
}

void ModMulBlock(const TBlock128& Message, const TBlock128& Key, TBlock128& Out) {
    ModMulBlockWith(MulMod127, Message, Key, Out);
}

}  // namespace qel
