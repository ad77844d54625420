// SPDX-License-Identifier: MIT
// PSTATE.DIT on 64-bit ARM: while it is set, the CPU promises that the
// timing of the data-processing instructions does not depend on their
// operands. The constant-time engines' calls set it where the operating
// system reports it (HWCAP_DIT) and restore what the caller had.
#pragma once

#include <cstdint>

namespace qel {

#if defined(__aarch64__)
// Whether this CPU and operating system have DIT; read once, at load.
bool DitAvailable();

class TDataIndependentTiming {
public:
    explicit TDataIndependentTiming(bool wanted) : active_(wanted && DitAvailable()) {
        if (active_) {
            saved_ = Read();
            Write(saved_ | kDit);
        }
    }
    ~TDataIndependentTiming() {
        if (active_) Write(saved_);
    }
    TDataIndependentTiming(const TDataIndependentTiming&) = delete;
    TDataIndependentTiming& operator=(const TDataIndependentTiming&) = delete;

    // Whether DIT is set now; only where DitAvailable().
    static bool IsSet() { return (Read() & kDit) != 0; }
    static void Set(bool on) { Write(on ? kDit : 0); }

private:
    static constexpr std::uint64_t kDit = std::uint64_t(1) << 24;
    // DIT by its system register encoding, which every assembler takes.
    static std::uint64_t Read() {
        std::uint64_t v;
        __asm__ volatile("mrs %0, s3_3_c4_c2_5" : "=r"(v));
        return v;
    }
    static void Write(std::uint64_t v) {
        __asm__ volatile("msr s3_3_c4_c2_5, %0" : : "r"(v) : "memory");
    }

    bool active_;
    std::uint64_t saved_ = 0;
};
#else
class TDataIndependentTiming {
public:
    explicit TDataIndependentTiming(bool) {}
};
#endif

}  // namespace qel
