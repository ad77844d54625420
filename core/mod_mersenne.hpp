// SPDX-License-Identifier: MIT
// Arithmetic modulo the prime M = 2^127 - 1 on arrays of 16-bit words, least
// significant word first, and the modular-multiplication block operation.
#pragma once

#include <cstdint>
#include <span>

#include "qel/block.hpp"

namespace qel {

// The full product of two 8-word values; reduced in place to words 0-7.
struct TProduct256 {
    std::uint16_t Words[16];
};
static_assert(sizeof(TProduct256) == 32);

// P := A * B, schoolbook. LenA, LenB >= 1; P holds LenA + LenB words and
// overlaps neither operand. Count := LenA + LenB, less one when the top word
// of P is 0.
void MulWords(const std::uint16_t* A, std::int32_t LenA, const std::uint16_t* B, std::int32_t LenB,
              std::uint16_t* P, std::int32_t& Count);

// W := W mod M, fully reduced to 0 ... M - 1. Len (1 ... 16) counts the words
// from word 0; every word at Len and above must be 0. Len comes back as the
// length of the result.
void ReduceMod127(TProduct256& W, std::int32_t& Len);

// W := W + 2 * Value * 2^(16 * Position). The carry stops at the end of W.
void AddAtWord(std::span<std::uint16_t> W, std::uint16_t Value, std::int32_t Position);

// W := W + 1. The carry stops at the end of W.
void IncrementWords(std::span<std::uint16_t> W);

// P words 0-7 := A * B mod M, fully reduced; P words 8-15 := 0.
void MulMod127(const TBlock128& A, const TBlock128& B, TProduct256& P);

// MulMod127's signature, for the engines' modular products.
using TMulMod127Proc = void (*)(const TBlock128& A, const TBlock128& B, TProduct256& P);

// Out := Message times Key modulo M, on the split values, joined with the
// message's parity flag. The four trivial messages pass unchanged. Out may be
// Message or Key. ModMulBlock takes MulMod127, ModMulBlockWith the product
// it is given; both make the same wipes.
void ModMulBlock(const TBlock128& Message, const TBlock128& Key, TBlock128& Out);
void ModMulBlockWith(TMulMod127Proc multiply, const TBlock128& Message, const TBlock128& Key,
                     TBlock128& Out);

}  // namespace qel
