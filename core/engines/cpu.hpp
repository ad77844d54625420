// SPDX-License-Identifier: MIT
// The one CPU probe: which instruction-set features this CPU has and the
// operating system lets programs use, by the names the engine table gives.
#pragma once

#include <string>
#include <string_view>

namespace qel {

enum class TFeatureState {
    Usable,       // the CPU has it and the operating system saves its registers
    Absent,       // the CPU lacks it, or this build does not know the name
    NotSavedByOs  // the CPU has it, but the operating system does not save its registers
};

// Names: pclmulqdq, sse4.1, bmi2, avx512f, avx512vl, avx512bw, avx512vbmi,
// vpclmulqdq, gfni (x86-64); pmull (64-bit ARM on Linux).
TFeatureState CpuFeatureState(std::string_view name);

// The CPU's brand string; empty when it reports none.
const std::string& CpuBrandString();

}  // namespace qel
