// SPDX-License-Identifier: MIT
// The constant-time carry-less multiply engine on 128-bit registers.
// Compiled with PCLMULQDQ and SSE4.1 enabled; nothing in it runs unless the
// CPU probe found both. Products and squarings by PCLMULQDQ (schoolbook and
// two products: measured the shortest chain here, ahead of Karatsuba and of
// nibble-table squares), selects by byte blends, the linear maps by masked
// rows: no instruction whose time or address depends on its operands. The
// power is two chains of squarings and products, so the reduction is the
// one tuned for latency.
#include "engines/bench_procs.hpp"
#include "engines/common/block_steps.hpp"
#include "engines/engine_descriptor.hpp"
#include "engines/x86/clmul_field.hpp"

namespace qel {
namespace {

template <int MiddleDegree>
using ClmulCtLanes = ct::LockstepField<ClmulCtField<MiddleDegree>, 2>;

}  // namespace

using enum TCpuFeature;

extern constexpr TEngineDescriptor kClmulCt = DescribeEngine({
    .Name = "clmul-ct",
    .Needs = CpuFeatures({Pclmulqdq, Sse41}),
    .ConstantTime = true,
    .Procs =
        steps::MakeEngineProcs<steps::OnePower<ClmulCtField>, steps::GroupPowers<ClmulCtLanes>>(
            field::MakeFieldBench<ClmulCtField>()),
});

}  // namespace qel
