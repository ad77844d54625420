// SPDX-License-Identifier: MIT
// The DLM operation: a 127-bit value raised, as a field element, to the power
// of a 127-bit key, in the field that the direction flag selects.
#pragma once

#include <cstdint>

#include "qel/block.hpp"

namespace qel {

// Out := the value whose element is Message's element to the power Key,
// left-to-right square-and-multiply on the DLM registers. A nonzero
// direction selects x^127 + x^63 + 1, zero selects x^127 + x^30 + 1. The
// exponent 0 gives the element 1 (value 2^127 - 1), like the group order.
// Out must not be one of the DLM registers. DlmAcc and DlmScratch are wiped.
void DlmPower(const TBlock128& Message, const TBlock128& Key, TBlock128& Out,
              std::uint8_t Direction);

// DlmPower's signature, for the engines' powers, which give its out value
// and touch no DLM register.
using TDlmPowerProc = void (*)(const TBlock128& Message, const TBlock128& Key, TBlock128& Out,
                               std::uint8_t Direction);

// DlmPower on whole blocks: the split values of Message and Key, joined with
// Message's parity flag. The four trivial messages pass unchanged. DlmBlock
// takes DlmPower, DlmBlockWith the power it is given; both make the same
// wipes.
void DlmBlock(const TBlock128& Message, const TBlock128& Key, TBlock128& Out,
              std::uint8_t Direction);
void DlmBlockWith(TDlmPowerProc power, const TBlock128& Message, const TBlock128& Key,
                  TBlock128& Out, std::uint8_t Direction);

}  // namespace qel
