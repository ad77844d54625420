// SPDX-License-Identifier: MIT
// The engines' modular product, shared by all but the literal routines.
#include "engines/common/constant_time.hpp"
#include "engines/engine_procs.hpp"

namespace qel {

void MulMod127Fast(const TBlock128& A, const TBlock128& B, TProduct256& P) {
    const TBlock128 result =
        BlockFromUInt128(ct::MulMod127Value(BlockToUInt128(A), BlockToUInt128(B)));
    for (int i = 0; i < 8; ++i) {
        P.Words[i] = result.Words[i];
        P.Words[8 + i] = 0;
    }
}

}  // namespace qel
