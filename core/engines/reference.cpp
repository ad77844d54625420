// SPDX-License-Identifier: MIT
// The literal routines as an engine, with every register, state and wipe:
// the reference every other engine is tested against, last in the table.
#include "cipher_block.hpp"
#include "engines/engine_descriptor.hpp"

namespace qel {

extern constexpr TEngineDescriptor kReference = DescribeEngine({
    .Name = "reference",
    .Needs = {},
    .ConstantTime = false,
    .Procs = {.Power = DlmPower,
              .MulMod = MulMod127,
              .Block = ReferenceCipherBlock,
              .Blocks = nullptr,
              .StackBytes = 0,
              .BlocksStackBytes = 0,
              .Chains = {}},
});

}  // namespace qel
