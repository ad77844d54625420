// SPDX-License-Identifier: MIT
// The x86 engines' windowed power built for 128-bit vectors, for the
// memcheck probe: the power of windowed_power.hpp on the 128-bit lane type
// (xmm_field.hpp) and the engines' block operation. Compiled with PCLMULQDQ
// and SSE4.1; used only where the CPU has both.
#include "windowed_power_xmm.hpp"

#include "engines/common/block_steps.hpp"
#include "engines/x86/windowed_power.hpp"
#include "engines/x86/xmm_field.hpp"

namespace qel {
namespace {

using Window128 = windowed::WindowPower<xmm::XmmLanes>;
// Outside the table, so not measured: a generous scrub.
constexpr TEngineProcs kWindowedPowerXmmProcs = [] {
    TEngineProcs procs = steps::MakeEngineProcs<Window128, Window128>({});
    procs.StackBytes = procs.BlocksStackBytes = 4096;
    return procs;
}();

}  // namespace

const TEngine kWindowedPowerXmmEngine = {"windowed power, 128-bit build",
                                         "pclmulqdq sse4.1",
                                         CpuFeatures({TCpuFeature::Pclmulqdq, TCpuFeature::Sse41}),
                                         true,
                                         true,
                                         &kWindowedPowerXmmProcs};

}  // namespace qel
