// SPDX-License-Identifier: MIT
#include "dlm_field.hpp"

#include "block_routines.hpp"

namespace qel {

thread_local constinit TBlock128 DlmAcc{};
thread_local constinit TBlock128 DlmScratch{};
thread_local constinit TBlock128 DlmSquareFactor{};
thread_local constinit TBlock128 DlmBaseFactor{};
thread_local constinit TSquareFactorProc SquareFactorProc = nullptr;
thread_local constinit TMultiplyProc MultiplyProc = nullptr;

namespace {

bool GetBit(const TBlock128& block, int bit) {
    return ((block.Words[bit >> 4] >> (bit & 15)) & 1) != 0;
}

void XorBit(TBlock128& block, int bit, bool value) {
    block.Words[bit >> 4] ^= std::uint16_t(std::uint16_t(value) << (bit & 15));
}

// ShiftLeftOne, also reporting the bit that leaves bit 127.
bool ShiftLeftCarry(const TBlock128& source, TBlock128& target) {
    const bool out = (source.Words[7] >> 15) != 0;
    ShiftLeftOne(source, target);
    return out;
}

// One step of the 127-bit feedback shift register whose characteristic
// polynomial is x^127 + x^(128 - Tap) + 1. Tap is the bit of the shifted
// register fed back into bit 1: 65 (variant 63) or 98 (variant 30).
template <int Tap>
void FeedbackStep() {
    if (ShiftLeftCarry(DlmAcc, DlmAcc)) DlmAcc.Words[0] |= 0x0002;
    XorBit(DlmAcc, 1, GetBit(DlmAcc, Tap));
}

template <int Tap>
void Multiply(const TBlock128& multiplier) {
    DlmScratch = TBlock128{};
    for (int i = 1; i <= 127; ++i) {
        if (GetBit(multiplier, i))
            for (int w = 0; w < 8; ++w) DlmScratch.Words[w] ^= DlmAcc.Words[w];
        FeedbackStep<Tap>();
    }
    DlmAcc = DlmScratch;
}

// The square factor's shift, XOR and last bit, common to both variants;
// only the fold between them differs.
void SquareFactorHead() {
    if (ShiftLeftCarry(DlmAcc, DlmSquareFactor)) DlmSquareFactor.Words[0] |= 0x0002;
    for (int w = 0; w < 8; ++w) DlmSquareFactor.Words[w] ^= DlmAcc.Words[w];
}

void SquareFactorTail(int acc_bit) {
    XorBit(DlmSquareFactor, 1, GetBit(DlmAcc, acc_bit));
    DlmSquareFactor.Words[0] &= 0xFFFE;
}

}  // namespace

void SquareFactor63() {
    SquareFactorHead();
    SetUnit(DlmSquareFactor, 0, GetUnit(DlmSquareFactor, 0) ^ GetUnit(DlmSquareFactor, 2));
    SetUnit(DlmSquareFactor, 1, GetUnit(DlmSquareFactor, 1) ^ GetUnit(DlmSquareFactor, 3));
    SquareFactorTail(64);
}

void SquareFactor30() {
    SquareFactorHead();
    SetUnit(DlmSquareFactor, 0, GetUnit(DlmSquareFactor, 0) ^ (GetUnit(DlmSquareFactor, 3) >> 1));
    SquareFactorTail(97);
}

void Multiply63(const TBlock128& multiplier) { Multiply<65>(multiplier); }
void Multiply30(const TBlock128& multiplier) { Multiply<98>(multiplier); }

}  // namespace qel
