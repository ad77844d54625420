// SPDX-License-Identifier: MIT
// The vector fields and powers of the x86 engines as plain functions on
// 128-bit polynomials (results of degree <= 127, unreduced), each family in a
// file of its own compiled with its instruction-set flags.
#pragma once

#include "block_uint128.hpp"

namespace qel_test {

namespace zmm_probe {
qel::TUInt128 Mul(qel::TUInt128 a, qel::TUInt128 b, int middle_degree);
qel::TUInt128 Sqr(qel::TUInt128 a, int middle_degree);
qel::TUInt128 PowerTimesOnes(qel::TUInt128 g, qel::TUInt128 k, int middle_degree);
// The group fields' product (x^63 field), GroupMul63, on four lanes at once.
void GroupMul(const qel::TUInt128 (&a)[4], const qel::TUInt128 (&b)[4], qel::TUInt128 (&out)[4]);
// The first `lanes` (4 or 8) elements of g raised in lockstep.
void GroupPowerTimesOnes(const qel::TUInt128 (&g)[8], int lanes, qel::TUInt128 k, int middle_degree,
                         qel::TUInt128 (&out)[8]);
}  // namespace zmm_probe

namespace ymm_probe {
qel::TUInt128 Mul(qel::TUInt128 a, qel::TUInt128 b, int middle_degree);
qel::TUInt128 Sqr(qel::TUInt128 a, int middle_degree);
qel::TUInt128 PowerTimesOnes(qel::TUInt128 g, qel::TUInt128 k, int middle_degree);
}  // namespace ymm_probe

}  // namespace qel_test
