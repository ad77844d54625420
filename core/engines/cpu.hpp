// SPDX-License-Identifier: MIT
// The one CPU probe: which instruction-set features this CPU has and the
// operating system lets programs use.
#pragma once

#include <string>

#include "qel/engine.hpp"

namespace qel {

enum class TFeatureState {
    Usable,       // the CPU has it and the operating system saves its registers
    Absent,       // the CPU lacks it, or the probe of this target does not know it
    NotSavedByOs  // the CPU has it, but the operating system does not save its registers
};

TFeatureState CpuFeatureState(TCpuFeature feature);

// The features the probe of this target asks the CPU or the operating
// system about: pclmulqdq ... gfni on x86-64, pmull and dit on 64-bit ARM
// under Linux.
TCpuFeatures ProbedCpuFeatures();

// The CPU's brand string; empty when it reports none.
std::string CpuBrandString();

}  // namespace qel
