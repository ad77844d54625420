// SPDX-License-Identifier: MIT
// A call by its argument words, and the registers it leaves, stored by the
// caller's first instructions after it returns.
#pragma once

#include <cstdint>

namespace qel_registers {

// The callee and its arguments as the calling convention places them: on
// x86-64 words 0-5 in rdi, rsi, rdx, rcx, r8, r9 and words 6, 7 on the
// stack; on AArch64 words 0-7 in x0-x7.
struct TCallWords {
    const void* Function;
    std::uint64_t Word[8];
};

// x86-64: General rax, rcx, rdx, rsi, rdi, r8-r11; Vector xmm/ymm/zmm 0-31,
// as wide as the form stores; Mask k0-k7. AArch64: General x0-x17; Vector
// q0-q31 in the first 16 bytes of each row.
struct alignas(64) TRegisterFile {
    std::uint64_t General[32];
    std::uint8_t Vector[32][64];
    std::uint64_t Mask[8];
};

// How much of the vector registers the harness stores (x86-64).
enum TVectorForm : int { kXmm = 0, kYmm = 1, kZmm = 2 };

}  // namespace qel_registers

extern "C" void qel_call_and_store_registers(const qel_registers::TCallWords* call,
                                             qel_registers::TRegisterFile* registers, int form);
