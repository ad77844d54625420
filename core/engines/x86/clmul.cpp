// SPDX-License-Identifier: MIT
// The carry-less multiply engine on 128-bit registers. Compiled with
// PCLMULQDQ, SSE4.1 and BMI2 enabled; nothing in it runs unless the CPU probe
// found all three.
#include "engines/bench_procs.hpp"
#include "engines/common/block_steps.hpp"
#include "engines/engine_descriptor.hpp"
#include "engines/x86/clmul_field.hpp"

namespace qel {
namespace {

template <int MiddleDegree>
struct ClmulBucketField : ClmulField<MiddleDegree> {
    static __m128i PowerTimesOnes(__m128i g, TPoly128 exponent) {
        return vt::PowerTimesOnesByHalf<ClmulBucketField>(g, exponent);
    }
    static __m128i PowerOf(__m128i g, TPoly128 exponent) {
        return vt::PowerByBuckets<ClmulBucketField>(g, exponent);
    }
    static __m128i PowerSquarings(__m128i a) {
        return vt::BucketPowerSquarings<ClmulBucketField>(a);
    }
};

template <int MiddleDegree>
using ClmulWindowLanes = vt::WindowLanes<ClmulBucketField<MiddleDegree>, 4>;

}  // namespace

using enum TCpuFeature;

extern constexpr TEngineDescriptor kClmul = DescribeEngine({
    .Name = "clmul",
    .Needs = CpuFeatures({Pclmulqdq, Sse41, Bmi2}),
    .ConstantTime = false,
    .Procs = steps::MakeEngineProcs<steps::OnePower<ClmulBucketField>,
                                    steps::GroupPowers<ClmulWindowLanes>>(
        field::MakeTableFieldBench<ClmulBucketField>()),
});

}  // namespace qel
