// SPDX-License-Identifier: MIT
// The carry-less multiply engine on 128-bit registers. Compiled with
// PCLMULQDQ, SSE4.1 and BMI2 enabled; nothing in it runs unless the CPU probe
// found all three.
#include "engines/x86/clmul_field.hpp"
#include "engines/common/ct_power.hpp"

namespace qel {
namespace {

template <int MiddleDegree>
struct ClmulBucketField : ClmulField<MiddleDegree> {
    static __m128i PowerOf(__m128i g, TPoly128 exponent, const TFieldTables& tables) {
        return fast::PowerByBuckets<ClmulBucketField>(g, exponent, tables);
    }
    static __m128i Floor(__m128i a, const TFieldTables& tables) {
        return fast::SquaringFloor<ClmulBucketField>(a, tables);
    }
};

template <int MiddleDegree>
using ClmulWindowLanes = fast::WindowLanes<ClmulBucketField<MiddleDegree>, 4>;

}  // namespace

const TEngineProcs kClmul =
    ct::MakeProcsWithGroups<ClmulBucketField, ClmulWindowLanes>(1024, 4096);

}  // namespace qel
