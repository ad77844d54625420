// SPDX-License-Identifier: MIT
#include "registers_after_call.hpp"

#include <cstddef>

// The assembly hardcodes these offsets. Word[0] at 8 is read by `mov 8(%rbx)` and `ldp [x19, #8]`,
// and Word[6] and Word[7] are at 56 and 64, which the x86-64 code copies to the stack.
static_assert(offsetof(qel_registers::TCallWords, Word) == 8);
// Vector follows General[32] (32·8 = 256 bytes). Both the `256+64*n` stores and `add x9, x20,
// #256` with its 64-byte post-increment depend on this offset and on the 64-byte row stride.
static_assert(offsetof(qel_registers::TRegisterFile, Vector) == 256);
// Mask follows 32 rows of 64 bytes (256 + 2048 = 2304). The `kmovq` stores at `2304+8*n` depend on
// this offset.
static_assert(offsetof(qel_registers::TRegisterFile, Mask) == 2304);

#if defined(__x86_64__)
// rbx: the call, r12: the registers, r13: the form. Five pushes and two
// stack words keep rsp 16-byte aligned at the call.
__asm__(R"(
    .text
    .p2align 4
    .globl qel_call_and_store_registers
    .type qel_call_and_store_registers, @function
qel_call_and_store_registers:
    push %rbp
    mov %rsp, %rbp
    push %rbx
    push %r12
    push %r13
    push %r14
    mov %rdi, %rbx
    mov %rsi, %r12
    mov %edx, %r13d
    sub $16, %rsp
    mov 56(%rbx), %rax
    mov %rax, 0(%rsp)
    mov 64(%rbx), %rax
    mov %rax, 8(%rsp)
    mov 8(%rbx), %rdi
    mov 16(%rbx), %rsi
    mov 24(%rbx), %rdx
    mov 32(%rbx), %rcx
    mov 40(%rbx), %r8
    mov 48(%rbx), %r9
    call *(%rbx)
    mov %rax, 0(%r12)
    mov %rcx, 8(%r12)
    mov %rdx, 16(%r12)
    mov %rsi, 24(%r12)
    mov %rdi, 32(%r12)
    mov %r8, 40(%r12)
    mov %r9, 48(%r12)
    mov %r10, 56(%r12)
    mov %r11, 64(%r12)
    cmp $2, %r13d
    je 3f
    cmp $1, %r13d
    je 2f
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
    movdqu %xmm\n, 256+64*\n(%r12)
    .endr
    jmp 4f
2:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
    vmovdqu %ymm\n, 256+64*\n(%r12)
    .endr
    jmp 4f
3:
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    vmovdqu64 %zmm\n, 256+64*\n(%r12)
    .endr
    .irp n, 0,1,2,3,4,5,6,7
    kmovq %k\n, 2304+8*\n(%r12)
    .endr
    vzeroupper
4:
    add $16, %rsp
    pop %r14
    pop %r13
    pop %r12
    pop %rbx
    pop %rbp
    ret
    .size qel_call_and_store_registers, .-qel_call_and_store_registers
)");
#elif defined(__aarch64__)
// x19: the call, x20: the registers.
__asm__(R"(
    .text
    .p2align 4
    .globl qel_call_and_store_registers
    .type qel_call_and_store_registers, %function
qel_call_and_store_registers:
    stp x29, x30, [sp, #-32]!
    mov x29, sp
    stp x19, x20, [sp, #16]
    mov x19, x0
    mov x20, x1
    ldr x16, [x19]
    ldp x0, x1, [x19, #8]
    ldp x2, x3, [x19, #24]
    ldp x4, x5, [x19, #40]
    ldp x6, x7, [x19, #56]
    blr x16
    stp x0, x1, [x20, #0]
    stp x2, x3, [x20, #16]
    stp x4, x5, [x20, #32]
    stp x6, x7, [x20, #48]
    stp x8, x9, [x20, #64]
    stp x10, x11, [x20, #80]
    stp x12, x13, [x20, #96]
    stp x14, x15, [x20, #112]
    stp x16, x17, [x20, #128]
    add x9, x20, #256
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    str q\n, [x9], #64
    .endr
    ldp x19, x20, [sp, #16]
    ldp x29, x30, [sp], #32
    ret
    .size qel_call_and_store_registers, .-qel_call_and_store_registers
)");
#endif
