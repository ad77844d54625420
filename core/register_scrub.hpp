// SPDX-License-Identifier: MIT
#pragma once

namespace qel {

// Zeroes every register the calling convention lets a callee leave changed:
// the argument and scratch general registers and the vector registers
// (zmm0-31 and the opmask registers where the CPU has AVX-512, ymm0-15
// where it has AVX, xmm0-15 otherwise; v0-v7, v16-v31 and the upper halves
// of v8-v15 on 64-bit ARM; the scratch general and floating-point registers
// on s390x). The block operations end with it, so that what an engine held
// there does not outlive the call in a signal frame, a core dump or a
// register save. The form for this CPU is chosen once; calling it is a few
// nanoseconds.
void ScrubRegisters();

}  // namespace qel
