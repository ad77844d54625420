// SPDX-License-Identifier: MIT
// The constant-time engine for x86-64 CPUs with AVX2, VPCLMULQDQ and GFNI but
// no AVX-512. This file alone is compiled with those (and PCLMULQDQ) and no
// AVX-512 flag, so that no 512-bit register, mask register or EVEX-only
// instruction can enter it (a test reads its object code); nothing in it
// runs unless the engine table finds the features usable, the operating
// system saving the 256-bit registers.
//
// One block's power by one chain of squares that the exponent's eight words
// share, joined through a normal basis, the x^30 field's powers in the x^63
// field (ymm_power.hpp); many blocks four at a time, in either field itself
// (ymm_field.hpp). No table is indexed by secret data, and no branch or
// address depends on it.
#include "engines/bench_procs.hpp"
#include "engines/common/block_steps.hpp"
#include "engines/engine_descriptor.hpp"
#include "engines/x86/ymm_field.hpp"
#include "engines/x86/ymm_power.hpp"

namespace qel {

using enum TCpuFeature;

extern constexpr TEngineDescriptor kClmulAvx2Ct = DescribeEngine({
    .Name = "clmul-avx2-ct",
    .Needs = CpuFeatures({Pclmulqdq, Sse41, Avx2, Vpclmulqdq, Gfni}),
    .ConstantTime = true,
    .Procs = steps::MakeEngineProcs<ymm::SharedChainPower, steps::GroupPowers<ymm::GroupField>>(
        field::MakeFieldBench<ymm::ElementField>()),
});

}  // namespace qel
