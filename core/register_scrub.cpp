// SPDX-License-Identifier: MIT
// One routine of plain instructions per instruction-set family, so that any
// compiler of the build accepts it (none is told which registers it writes:
// each is a function call, after which the caller keeps nothing in them).
#include "register_scrub.hpp"

#include "engines/cpu.hpp"

#if defined(__x86_64__)
extern "C" {
__attribute__((visibility("hidden"))) void qel_scrub_registers_sse();
__attribute__((visibility("hidden"))) void qel_scrub_registers_avx();
__attribute__((visibility("hidden"))) void qel_scrub_registers_avx512();
}

// VZEROALL zeroes zmm0-15 whole, but not zmm16-31; VPXORD on an xmm register
// zeroes the whole zmm register; KXORW zeroes the whole opmask register.
__asm__(R"(
    .text
    .p2align 4
    .globl qel_scrub_registers_sse
    .hidden qel_scrub_registers_sse
    .type qel_scrub_registers_sse, @function
qel_scrub_registers_sse:
    pxor %xmm0, %xmm0
    pxor %xmm1, %xmm1
    pxor %xmm2, %xmm2
    pxor %xmm3, %xmm3
    pxor %xmm4, %xmm4
    pxor %xmm5, %xmm5
    pxor %xmm6, %xmm6
    pxor %xmm7, %xmm7
    pxor %xmm8, %xmm8
    pxor %xmm9, %xmm9
    pxor %xmm10, %xmm10
    pxor %xmm11, %xmm11
    pxor %xmm12, %xmm12
    pxor %xmm13, %xmm13
    pxor %xmm14, %xmm14
    pxor %xmm15, %xmm15
    jmp qel_scrub_general_registers
    .size qel_scrub_registers_sse, .-qel_scrub_registers_sse

    .p2align 4
    .globl qel_scrub_registers_avx
    .hidden qel_scrub_registers_avx
    .type qel_scrub_registers_avx, @function
qel_scrub_registers_avx:
    vzeroall
    jmp qel_scrub_general_registers
    .size qel_scrub_registers_avx, .-qel_scrub_registers_avx

    .p2align 4
    .globl qel_scrub_registers_avx512
    .hidden qel_scrub_registers_avx512
    .type qel_scrub_registers_avx512, @function
qel_scrub_registers_avx512:
    vzeroall
    vpxord %xmm16, %xmm16, %xmm16
    vpxord %xmm17, %xmm17, %xmm17
    vpxord %xmm18, %xmm18, %xmm18
    vpxord %xmm19, %xmm19, %xmm19
    vpxord %xmm20, %xmm20, %xmm20
    vpxord %xmm21, %xmm21, %xmm21
    vpxord %xmm22, %xmm22, %xmm22
    vpxord %xmm23, %xmm23, %xmm23
    vpxord %xmm24, %xmm24, %xmm24
    vpxord %xmm25, %xmm25, %xmm25
    vpxord %xmm26, %xmm26, %xmm26
    vpxord %xmm27, %xmm27, %xmm27
    vpxord %xmm28, %xmm28, %xmm28
    vpxord %xmm29, %xmm29, %xmm29
    vpxord %xmm30, %xmm30, %xmm30
    vpxord %xmm31, %xmm31, %xmm31
    kxorw %k0, %k0, %k0
    kxorw %k1, %k1, %k1
    kxorw %k2, %k2, %k2
    kxorw %k3, %k3, %k3
    kxorw %k4, %k4, %k4
    kxorw %k5, %k5, %k5
    kxorw %k6, %k6, %k6
    kxorw %k7, %k7, %k7
    jmp qel_scrub_general_registers
    .size qel_scrub_registers_avx512, .-qel_scrub_registers_avx512

    .p2align 4
    .type qel_scrub_general_registers, @function
qel_scrub_general_registers:
    xorl %eax, %eax
    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %esi, %esi
    xorl %edi, %edi
    xorl %r8d, %r8d
    xorl %r9d, %r9d
    xorl %r10d, %r10d
    xorl %r11d, %r11d
    ret
    .size qel_scrub_general_registers, .-qel_scrub_general_registers
)");

namespace qel {
namespace {

using TScrubRoutine = void (*)();

TScrubRoutine ChooseScrubRoutine() {
    if (CpuFeatureState(TCpuFeature::Avx512F) == TFeatureState::Usable)
        return qel_scrub_registers_avx512;
    if (CpuFeatureState(TCpuFeature::Avx2) == TFeatureState::Usable) return qel_scrub_registers_avx;
    return qel_scrub_registers_sse;
}

TScrubRoutine ScrubRoutine() {
    static const TScrubRoutine routine = ChooseScrubRoutine();
    return routine;
}

// Chosen at load, so that no block operation is the first to run the probe.
[[maybe_unused]] const TScrubRoutine g_chosen_at_load = ScrubRoutine();

}  // namespace

void ScrubRegisters() { ScrubRoutine()(); }

}  // namespace qel

#elif defined(__aarch64__)
extern "C" __attribute__((visibility("hidden"))) void qel_scrub_registers_arm64();

// d8-d15 belong to the caller: only their upper halves are scratch. x18 is
// the platform register, x29 and x30 the frame and the return.
__asm__(R"(
    .text
    .p2align 4
    .globl qel_scrub_registers_arm64
    .hidden qel_scrub_registers_arm64
    .type qel_scrub_registers_arm64, %function
qel_scrub_registers_arm64:
    movi v0.16b, #0
    movi v1.16b, #0
    movi v2.16b, #0
    movi v3.16b, #0
    movi v4.16b, #0
    movi v5.16b, #0
    movi v6.16b, #0
    movi v7.16b, #0
    mov v8.d[1], xzr
    mov v9.d[1], xzr
    mov v10.d[1], xzr
    mov v11.d[1], xzr
    mov v12.d[1], xzr
    mov v13.d[1], xzr
    mov v14.d[1], xzr
    mov v15.d[1], xzr
    movi v16.16b, #0
    movi v17.16b, #0
    movi v18.16b, #0
    movi v19.16b, #0
    movi v20.16b, #0
    movi v21.16b, #0
    movi v22.16b, #0
    movi v23.16b, #0
    movi v24.16b, #0
    movi v25.16b, #0
    movi v26.16b, #0
    movi v27.16b, #0
    movi v28.16b, #0
    movi v29.16b, #0
    movi v30.16b, #0
    movi v31.16b, #0
    mov x0, xzr
    mov x1, xzr
    mov x2, xzr
    mov x3, xzr
    mov x4, xzr
    mov x5, xzr
    mov x6, xzr
    mov x7, xzr
    mov x8, xzr
    mov x9, xzr
    mov x10, xzr
    mov x11, xzr
    mov x12, xzr
    mov x13, xzr
    mov x14, xzr
    mov x15, xzr
    mov x16, xzr
    mov x17, xzr
    ret
    .size qel_scrub_registers_arm64, .-qel_scrub_registers_arm64
)");

namespace qel {
void ScrubRegisters() { qel_scrub_registers_arm64(); }
}  // namespace qel

#elif defined(__s390x__)
extern "C" __attribute__((visibility("hidden"))) void qel_scrub_registers_s390x();

// r0-r5 and f0-f7 are scratch; r14 holds the return. The build's baseline
// has no vector registers.
__asm__(R"(
    .text
    .p2align 3
    .globl qel_scrub_registers_s390x
    .hidden qel_scrub_registers_s390x
    .type qel_scrub_registers_s390x, @function
qel_scrub_registers_s390x:
    lghi %r0, 0
    lghi %r1, 0
    lghi %r2, 0
    lghi %r3, 0
    lghi %r4, 0
    lghi %r5, 0
    lzdr %f0
    lzdr %f1
    lzdr %f2
    lzdr %f3
    lzdr %f4
    lzdr %f5
    lzdr %f6
    lzdr %f7
    br %r14
    .size qel_scrub_registers_s390x, .-qel_scrub_registers_s390x
)");

namespace qel {
void ScrubRegisters() { qel_scrub_registers_s390x(); }
}  // namespace qel

#else
namespace qel {
// No routine for this target: the block operations leave registers as the
// compiler does.
void ScrubRegisters() {}
}  // namespace qel
#endif
