// SPDX-License-Identifier: MIT
// The constant-time engine's AVX-512 variant. This file alone is compiled
// with AVX-512F, VL, BW, VBMI, VPCLMULQDQ and GFNI enabled; nothing in it runs
// unless the engine table finds those features usable.
//
// One block's power by 2-bit windows on one 512-bit register of four starts
// (windowed_power.hpp); many blocks eight at a time in two registers, a last
// group of two to four in one (zmm_field.hpp). The x^30 field's powers run
// in the x^63 field. No table is indexed by secret data, and no branch or
// address depends on it.
#include "engines/bench_procs.hpp"
#include "engines/common/block_steps.hpp"
#include "engines/engine_descriptor.hpp"
#include "engines/x86/windowed_power.hpp"
#include "engines/x86/zmm_field.hpp"

namespace qel {

using enum TCpuFeature;

extern constexpr TEngineDescriptor kClmulAvx512Ct = DescribeEngine({
    .Name = "clmul-avx512-ct",
    .Needs =
        CpuFeatures({Pclmulqdq, Sse41, Avx512F, Avx512Vl, Avx512Bw, Avx512Vbmi, Vpclmulqdq, Gfni}),
    .ConstantTime = true,
    .Procs = steps::MakeEngineProcs<windowed::WindowPower<zmm::Lanes>,
                                    steps::GroupPowers<zmm::GroupField8>,
                                    steps::GroupPowers<zmm::GroupField4>>(
        field::MakeFieldBench<zmm::ElementField>()),
});

}  // namespace qel
