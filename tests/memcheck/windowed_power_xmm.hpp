// SPDX-License-Identifier: MIT
// The x86 engines' windowed power built for 128-bit vectors (windowed_power_xmm.cpp): an
// engine row outside the table, for the memcheck probe only.
#pragma once

#include <qel/engine.hpp>

namespace qel {

extern const TEngine kWindowedPowerXmmEngine;

}  // namespace qel
