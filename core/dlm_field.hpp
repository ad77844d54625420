// SPDX-License-Identifier: MIT
// Arithmetic in the two fields of 2^127 elements behind the DLM operation,
// GF(2)[x]/(x^127 + x^63 + 1) (variant 63) and GF(2)[x]/(x^127 + x^30 + 1)
// (variant 30), on module-level registers.
//
// Register form (DlmAcc): the 127-bit value sits in bits 1-127, bit 0 is 0.
// Factor form (multipliers): bits 1-127 hold the coefficients c_0 ... c_126
// of a polynomial; bit 0 is ignored on input and written 0.
// The square-factor routine maps a register to the factor form of the
// element the register stands for: Phi(0) = 0, Phi(2^127 - 1) = 1.
#pragma once

#include "qel/block.hpp"

namespace qel {

// The registers and routine references are per thread: each thread has the
// whole module to itself, so the block operations may run on several threads
// at once. Statically initialised (constinit), so that no access pays for a
// thread-local initialiser check.
// The running power; left operand and result.
extern thread_local constinit TBlock128 DlmAcc;
// The product accumulator; equals DlmAcc after a multiply.
extern thread_local constinit TBlock128 DlmScratch;
// The factor form of DlmAcc, from the square-factor routine.
extern thread_local constinit TBlock128 DlmSquareFactor;
// The factor form of the base of the current power.
extern thread_local constinit TBlock128 DlmBaseFactor;

using TSquareFactorProc = void (*)();
using TMultiplyProc = void (*)(const TBlock128& multiplier);
extern thread_local constinit TSquareFactorProc SquareFactorProc;
extern thread_local constinit TMultiplyProc MultiplyProc;

// DlmSquareFactor := Phi(DlmAcc). DlmAcc is not changed.
void SquareFactor63();
void SquareFactor30();

// DlmAcc := multiplier * DlmAcc, through DlmScratch, which keeps a copy.
// The multiplier must not be DlmAcc or DlmScratch.
void Multiply63(const TBlock128& multiplier);
void Multiply30(const TBlock128& multiplier);

}  // namespace qel
