// SPDX-License-Identifier: MIT
// The field GF(2)[x]/(x^127 + x^t + 1) in every 128-bit lane of a vector
// register, generic over the register's operations: the products and squares
// of the x86 engines' vector fields.
//
// In an unnamed namespace: its users are compiled with different
// instruction-set flags.
#pragma once

#include "engines/common/concepts.hpp"

namespace qel {
namespace lanes {
namespace {

// Products and squares modulo x * f = x^128 + x^(t+1) + x, which is also a
// reduction modulo f, on any register of 128-bit lanes. With a = a0 + a1 X,
// X = x^64, the product is p0 + p1 X + p2 X^2 + p3 X^3 (p3 of degree <= 62),
// X^2 = x^(t+1) + x; each formula folds the four 64-bit parts with one swap
// of the halves and at most one more byte shift. Results of degree <= 127
// for any 128-bit operands.
//
// V gives, lane by lane on V::Reg: Xor, Xor3, Shl and Shr of each 64-bit
// half, ByteShl8 and ByteShr8 of each lane, SwapHalves, UpperXor(a, b, c)
// and LowerXor(a, b, c) (a with b + c in the upper or lower halves),
// and Clmul<imm>(a, b).
template <LaneOps V, int MiddleDegree>
struct Field {
    static_assert(MiddleDegree == 63 || MiddleDegree == 30);
    using Reg = typename V::Reg;

    // low = a0 b0, high = a1 b1, mid = a0 b1 + a1 b0.
    static Reg Fold(Reg low, Reg mid, Reg high) {
        if constexpr (MiddleDegree == 63) {
            // X^2 = X + x: low + high x + (z0 + z1) X + z1 x, z = mid + high,
            // the carry of high x across the halves apart.
            const Reg z = V::Xor(mid, high);
            const Reg s = V::SwapHalves(z);
            const Reg carry = V::ByteShl8(V::Shr(high, 63));
            const Reg a = V::Xor3(low, V::Shl(high, 1), carry);
            return V::Xor(a, V::UpperXor(V::Shl(s, 1), z, s));
        } else {
            // X^2 = x^31 + x, X^3 = (x^31 + x) X: with w = (p2 + p3 >> 33, p3),
            // (p0, p1) + w x^31 + w x, those shifts taken in each half, plus
            // the bits that leave w0: X (w0 >> 33 + w0 >> 63).
            const Reg s = V::SwapHalves(mid);
            const Reg h = V::Xor(high, V::Shr(V::ByteShr8(high), 33));
            const Reg w = V::LowerXor(h, h, s);
            const Reg p01 = V::UpperXor(low, low, s);
            const Reg carry = V::ByteShl8(V::Xor(V::Shr(w, 33), V::Shr(w, 63)));
            return V::Xor(V::Xor3(p01, V::Shl(w, 31), V::Shl(w, 1)), carry);
        }
    }

    // Schoolbook: measured as fast as Karatsuba's three products with their
    // extra swaps.
    static Reg Mul(Reg a, Reg b) {
        return Fold(V::template Clmul<0x00>(a, b),
                    V::Xor(V::template Clmul<0x01>(a, b), V::template Clmul<0x10>(a, b)),
                    V::template Clmul<0x11>(a, b));
    }

    // mid = 0, and bit 63 of high = a1^2 is 0. Both halves by carry-less
    // products: faster, on a chain and with products in flight, than the
    // lower half by byte permutations and affine products.
    static Reg Sqr(Reg a) {
        const Reg low = V::template Clmul<0x00>(a, a);
        const Reg high = V::template Clmul<0x11>(a, a);
        if constexpr (MiddleDegree == 63) {
            const Reg s = V::SwapHalves(high);
            return V::Xor3(low, V::Shl(high, 1), V::UpperXor(V::Shl(s, 1), high, s));
        } else {
            const Reg w = V::Xor(high, V::Shr(V::ByteShr8(high), 33));
            const Reg carry = V::ByteShl8(V::Shr(high, 33));
            return V::Xor(V::Xor3(low, V::Shl(w, 31), V::Shl(w, 1)), carry);
        }
    }
};

}  // namespace
}  // namespace lanes
}  // namespace qel
