// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

namespace qel {

// Zeroes bytes of the stack below the caller's frame, where the frames of
// the routines it called were, with every local and spilled register they
// left there.
void ScrubStack(std::size_t bytes);

}  // namespace qel
