// The QEL block operation and the inverse key that undoes it.
#pragma once

#include <cstdint>

#include "block.hpp"

namespace qel {

// Direction 1: DLM (x^63 field), complement of an odd block, multiplication
// by the key modulo 2^127 - 1, XOR with Vector, DLM (x^30 field).
// Direction 0 runs the mirrored steps, so that direction 0 under
// InverseKey(K) undoes direction 1 under K and the other way round.
// Message and Key may be the same block; Out is written last.
void CipherBlock(const TBlock128& Message, const TBlock128& Key, const TBlock128& Vector,
                 TBlock128& Out, std::uint8_t Direction);

// Writes the key block whose split value is the inverse of Key's split value
// modulo 2^127 - 1, with Key's own parity flag, and returns true. Returns
// false and writes nothing when no inverse exists (IsNonTrivial(Key) false).
// Inverse may be Key.
bool InverseKey(const TBlock128& Key, TBlock128& Inverse);

}  // namespace qel
