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
#include "engines/x86/clmul_field.hpp"

namespace qel {
namespace {

template <int MiddleDegree>
using ClmulCtLanes = ct::LockstepField<ClmulCtField<MiddleDegree>, 2>;

}  // namespace

const TFieldBenchProcs kClmulCtBench = field::MakeFieldBench<ClmulCtField>();

const TEngineProcs kClmulCt =
    steps::MakeEngineProcs<ct::OnePower<ClmulCtField>, steps::GroupPowers<ClmulCtLanes>>(1536,
                                                                                         4096);

}  // namespace qel
