// SPDX-License-Identifier: MIT
// The cipher's block operation as the literal routines run it: DlmBlock,
// the complement of an odd block, ModMulBlock, the XOR with the vector and
// DlmBlock again, on the DLM registers, with every wipe. The "reference"
// engine's block operation.
#pragma once

#include <cstdint>

#include "qel/block.hpp"

namespace qel {

void ReferenceCipherBlock(const TBlock128& Message, const TBlock128& Key, const TBlock128& Vector,
                          TBlock128& Out, std::uint8_t Direction);

}  // namespace qel
