// SPDX-License-Identifier: MIT
#include "engines/cpu.hpp"

#include <cstring>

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

struct TFeature {
    const char* name;
    bool present;    // reported by the CPU
    bool needs_zmm;  // usable only when the OS saves the AVX-512 state
};

struct TCpu {
    TFeature features[10];
    bool os_saves_zmm = false;
    std::string brand;
};

TCpu ProbeCpu() {
    TCpu cpu{{{"pclmulqdq", false, false},
              {"sse4.1", false, false},
              {"bmi2", false, false},
              {"avx512f", false, true},
              {"avx512vl", false, true},
              {"avx512bw", false, true},
              {"avx512vbmi", false, true},
              {"vpclmulqdq", false, true},
              {"gfni", false, false},
              {"pmull", false, false}},
             false,
             {}};
#if defined(QEL_X86)
    auto set = [&cpu](const char* name, bool present) {
        for (TFeature& f : cpu.features)
            if (std::strcmp(f.name, name) == 0) f.present = present;
    };
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        set("pclmulqdq", (c & bit_PCLMUL) != 0);
        set("sse4.1", (c & bit_SSE4_1) != 0);
        if ((c & bit_OSXSAVE) != 0) {
            unsigned xcr0_low = 0, xcr0_high = 0;
            __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
            // SSE, AVX, opmask, and both halves of the upper ZMM state.
            cpu.os_saves_zmm = (xcr0_low & 0xE6u) == 0xE6u;
        }
    }
    if (unsigned(__get_cpuid_max(0, nullptr)) >= 7u) {
        __cpuid_count(7, 0, a, b, c, d);
        set("bmi2", (b & bit_BMI2) != 0);
        set("avx512f", (b & bit_AVX512F) != 0);
        set("avx512vl", (b & bit_AVX512VL) != 0);
        set("avx512bw", (b & bit_AVX512BW) != 0);
        set("avx512vbmi", (c & bit_AVX512VBMI) != 0);
        set("vpclmulqdq", (c & bit_VPCLMULQDQ) != 0);
        set("gfni", (c & bit_GFNI) != 0);
    }
    if (unsigned(__get_cpuid_max(0x8000'0000u, nullptr)) >= 0x8000'0004u) {
        char text[49] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            unsigned r[4] = {};
            __get_cpuid(0x8000'0002u + leaf, &r[0], &r[1], &r[2], &r[3]);
            std::memcpy(text + 16 * leaf, r, 16);
        }
        cpu.brand = text;
        const auto first = cpu.brand.find_first_not_of(' ');
        const auto last = cpu.brand.find_last_not_of(' ');
        cpu.brand = first == std::string::npos ? std::string()
                                               : cpu.brand.substr(first, last - first + 1);
    }
#elif defined(QEL_ARM64_LINUX)
    // The kernel reports what user space may run.
    const unsigned long hwcap = getauxval(AT_HWCAP);
    for (TFeature& f : cpu.features)
        if (std::strcmp(f.name, "pmull") == 0) f.present = (hwcap & HWCAP_PMULL) != 0;
#endif
    return cpu;
}

const TCpu& Cpu() {
    static const TCpu cpu = ProbeCpu();
    return cpu;
}

}  // namespace

TFeatureState CpuFeatureState(std::string_view name) {
    for (const TFeature& f : Cpu().features) {
        if (name != f.name) continue;
        if (!f.present) return TFeatureState::Absent;
        return f.needs_zmm && !Cpu().os_saves_zmm ? TFeatureState::NotSavedByOs
                                                  : TFeatureState::Usable;
    }
    return TFeatureState::Absent;
}

const std::string& CpuBrandString() { return Cpu().brand; }

}  // namespace qel
