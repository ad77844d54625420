#include "qel/engine.hpp"

#include <cstdlib>
#include <cstring>

#include "dlm.hpp"
#include "dlm_fast.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QEL_X86 1
#endif

namespace qel {
namespace {

// The one CPU probe of the program.
struct TCpu {
    bool pclmulqdq = false;
    bool sse41 = false;
    bool bmi2 = false;
    bool avx512 = false;  // F, VL, BW and VPCLMULQDQ, with the registers enabled by the OS
    std::string brand;
};

TCpu ProbeCpu() {
    TCpu cpu;
#if defined(QEL_X86)
    unsigned a = 0, b = 0, c = 0, d = 0;
    bool os_saves_zmm = false;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        cpu.pclmulqdq = (c & bit_PCLMUL) != 0;
        cpu.sse41 = (c & bit_SSE4_1) != 0;
        if ((c & bit_OSXSAVE) != 0) {
            unsigned xcr0_low = 0, xcr0_high = 0;
            __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
            // SSE, AVX, opmask, and both halves of the upper ZMM state.
            os_saves_zmm = (xcr0_low & 0xE6u) == 0xE6u;
        }
    }
    if (unsigned(__get_cpuid_max(0, nullptr)) >= 7u) {
        __cpuid_count(7, 0, a, b, c, d);
        cpu.bmi2 = (b & bit_BMI2) != 0;
        cpu.avx512 = os_saves_zmm && (b & bit_AVX512F) != 0 && (b & bit_AVX512VL) != 0 &&
                     (b & bit_AVX512BW) != 0 &&
                     (c & bit_VPCLMULQDQ) != 0;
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
#endif
    return cpu;
}

const TCpu& Cpu() {
    static const TCpu cpu = ProbeCpu();
    return cpu;
}

bool g_chosen = false;
Engine g_active = Engine::Reference;
TDlmPowerProc g_active_power = DlmPower;

void Activate(Engine engine) {
    g_chosen = true;
    g_active = engine;
    g_active_power = EnginePower(engine);
}

void ChooseOnce() {
    if (g_chosen) return;
    Engine choice = Engine::Reference;
    for (Engine engine : kAllEngines)
        if (EngineSupported(engine)) choice = engine;
    if (const char* forced = std::getenv("QEL_ENGINE")) {
        const std::optional<Engine> engine = EngineFromName(forced);
        if (engine && EngineSupported(*engine)) choice = *engine;
    }
    Activate(choice);
}

}  // namespace

const char* EngineName(Engine engine) {
    switch (engine) {
        case Engine::Reference: return "reference";
        case Engine::Portable: return "portable";
        case Engine::Clmul: return "clmul";
    }
    return "unknown";
}

std::optional<Engine> EngineFromName(std::string_view name) {
    for (Engine engine : kAllEngines)
        if (name == EngineName(engine)) return engine;
    return std::nullopt;
}

bool EngineSupported(Engine engine) {
    switch (engine) {
        case Engine::Reference:
        case Engine::Portable: return true;
        case Engine::Clmul:
#if defined(QEL_HAVE_CLMUL)
            return Cpu().pclmulqdq && Cpu().sse41 && Cpu().bmi2;
#else
            return false;
#endif
    }
    return false;
}

TDlmPowerProc EnginePower(Engine engine) {
    if (!EngineSupported(engine)) return nullptr;
    switch (engine) {
        case Engine::Reference: return DlmPower;
        case Engine::Portable: return kPortableKernels.Power;
        case Engine::Clmul:
#if defined(QEL_HAVE_CLMUL)
            return ClmulAvx512Supported() ? kClmulAvx512Kernels.Power : kClmulKernels.Power;
#else
            return nullptr;
#endif
    }
    return nullptr;
}

Engine ActiveEngine() {
    ChooseOnce();
    return g_active;
}

TDlmPowerProc ActiveDlmPower() {
    ChooseOnce();
    return g_active_power;
}

bool SetActiveEngine(Engine engine) {
    if (!EngineSupported(engine)) return false;
    Activate(engine);
    return true;
}

std::string EngineEnvironmentError() {
    const char* forced = std::getenv("QEL_ENGINE");
    if (forced == nullptr) return {};
    const std::optional<Engine> engine = EngineFromName(forced);
    if (!engine)
        return std::string("QEL_ENGINE: unknown engine \"") + forced +
               "\" (expected reference, portable or clmul)";
    if (!EngineSupported(*engine))
        return std::string("QEL_ENGINE: engine \"") + forced + "\" is not supported on this CPU";
    return {};
}

std::string CpuBrand() {
    const std::string& brand = Cpu().brand;
    return brand.empty() ? std::string("unknown CPU") : brand;
}

bool ClmulAvx512Supported() {
#if defined(QEL_HAVE_CLMUL)
    return EngineSupported(Engine::Clmul) && Cpu().avx512;
#else
    return false;
#endif
}

std::string EngineFeatures(Engine engine) {
    if (engine != Engine::Clmul) return {};
    return ClmulAvx512Supported() ? "pclmulqdq sse4.1 bmi2 avx512f avx512vl avx512bw vpclmulqdq"
                                  : "pclmulqdq sse4.1 bmi2";
}

}  // namespace qel
