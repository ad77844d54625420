// SPDX-License-Identifier: MIT
#include "engines/cpu.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QEL_X86 1
#elif defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#define QEL_ARM64_LINUX 1
#endif

namespace qel {
namespace {

struct TCpu {
    TCpuFeatures present;  // reported by the CPU
    bool os_saves_ymm = false;
    bool os_saves_zmm = false;
    char brand[49] = {};             // without leading and trailing spaces
    std::optional<bool> hypervisor;  // CPUID's hypervisor bit; none off x86
};
// Never destroyed: an atexit handler or a static destructor may still ask.
static_assert(std::is_trivially_destructible_v<TCpu>);

// Usable only when the operating system saves the AVX state (the 256-bit
// registers), or the AVX-512 state as well.
constexpr TCpuFeatures kNeedYmm =
    CpuFeatures({TCpuFeature::Avx2, TCpuFeature::Vpclmulqdq, TCpuFeature::Gfni});
constexpr TCpuFeatures kNeedZmm = CpuFeatures(
    {TCpuFeature::Avx512F, TCpuFeature::Avx512Vl, TCpuFeature::Avx512Bw, TCpuFeature::Avx512Vbmi});

#if defined(QEL_X86)
constexpr TCpuFeatures kProbed =
    CpuFeatures({TCpuFeature::Pclmulqdq, TCpuFeature::Sse41, TCpuFeature::Bmi2, TCpuFeature::Avx2,
                 TCpuFeature::Avx512F, TCpuFeature::Avx512Vl, TCpuFeature::Avx512Bw,
                 TCpuFeature::Avx512Vbmi, TCpuFeature::Vpclmulqdq, TCpuFeature::Gfni});
#elif defined(QEL_ARM64_LINUX)
constexpr TCpuFeatures kProbed = CpuFeatures({TCpuFeature::Pmull, TCpuFeature::Dit});
#else
constexpr TCpuFeatures kProbed{};
#endif

TCpu ProbeCpu() {
    TCpu cpu{};
    auto set = [&cpu](TCpuFeature feature, bool present) {
        if (present) cpu.present.Bits |= CpuFeatures({feature}).Bits;
    };
#if defined(QEL_X86)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        cpu.hypervisor = (c & (1u << 31)) != 0;
        set(TCpuFeature::Pclmulqdq, (c & bit_PCLMUL) != 0);
        set(TCpuFeature::Sse41, (c & bit_SSE4_1) != 0);
        if ((c & bit_OSXSAVE) != 0) {
            unsigned xcr0_low = 0, xcr0_high = 0;
            __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
            // SSE and AVX; and opmask and both halves of the upper ZMM state.
            cpu.os_saves_ymm = (xcr0_low & 0x06u) == 0x06u;
            cpu.os_saves_zmm = (xcr0_low & 0xE6u) == 0xE6u;
        }
    }
    if (unsigned(__get_cpuid_max(0, nullptr)) >= 7u) {
        __cpuid_count(7, 0, a, b, c, d);
        set(TCpuFeature::Bmi2, (b & bit_BMI2) != 0);
        set(TCpuFeature::Avx2, (b & bit_AVX2) != 0);
        set(TCpuFeature::Avx512F, (b & bit_AVX512F) != 0);
        set(TCpuFeature::Avx512Vl, (b & bit_AVX512VL) != 0);
        set(TCpuFeature::Avx512Bw, (b & bit_AVX512BW) != 0);
        set(TCpuFeature::Avx512Vbmi, (c & bit_AVX512VBMI) != 0);
        set(TCpuFeature::Vpclmulqdq, (c & bit_VPCLMULQDQ) != 0);
        set(TCpuFeature::Gfni, (c & bit_GFNI) != 0);
    }
    if (unsigned(__get_cpuid_max(0x8000'0000u, nullptr)) >= 0x8000'0004u) {
        char text[49] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            unsigned r[4] = {};
            __get_cpuid(0x8000'0002u + leaf, &r[0], &r[1], &r[2], &r[3]);
            std::memcpy(text + 16 * leaf, r, 16);
        }
        std::size_t first = 0, end = std::strlen(text);
        while (first < end && text[first] == ' ') ++first;
        while (end > first && text[end - 1] == ' ') --end;
        std::memcpy(cpu.brand, text + first, end - first);
    }
#elif defined(QEL_ARM64_LINUX)
    // The kernel reports what user space may run.
    const unsigned long hwcap = getauxval(AT_HWCAP);
    set(TCpuFeature::Pmull, (hwcap & HWCAP_PMULL) != 0);
    // DIT: the kernel's flag, or the ID register it lets user space read
    // (HWCAP_CPUID), whose field the kernel shows as it supports it.
    bool dit = (hwcap & HWCAP_DIT) != 0;
    if (!dit && (hwcap & HWCAP_CPUID) != 0) {
        std::uint64_t pfr0 = 0;
        __asm__("mrs %0, ID_AA64PFR0_EL1" : "=r"(pfr0));
        dit = ((pfr0 >> 48) & 0xF) != 0;
    }
    set(TCpuFeature::Dit, dit);
#else
    (void)set;
#endif
    return cpu;
}

const TCpu& Cpu() {
    static const TCpu cpu = ProbeCpu();
    return cpu;
}

}  // namespace

TFeatureState CpuFeatureState(TCpuFeature feature) {
    const TCpu& cpu = Cpu();
    if (!cpu.present.Has(feature)) return TFeatureState::Absent;
    if ((kNeedZmm.Has(feature) && !cpu.os_saves_zmm) ||
        (kNeedYmm.Has(feature) && !cpu.os_saves_ymm))
        return TFeatureState::NotSavedByOs;
    return TFeatureState::Usable;
}

TCpuFeatures ProbedCpuFeatures() { return kProbed; }

std::string CpuBrandString() { return Cpu().brand; }

std::optional<bool> CpuHypervisorPresent() { return Cpu().hypervisor; }

}  // namespace qel
