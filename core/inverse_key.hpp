// SPDX-License-Identifier: MIT
// The inverse key by the literal modular product: InverseKey's contract and
// results, in a time that depends on the key; the reference the public
// InverseKey is tested against.
#pragma once

#include "qel/block.hpp"

namespace qel {

bool ReferenceInverseKey(const TBlock128& Key, TBlock128& Inverse);

}  // namespace qel
