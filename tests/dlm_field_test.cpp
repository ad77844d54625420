// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "gf2_poly.hpp"

using namespace qel;
using namespace qel_test;

namespace {

// Each variant pairs a middle degree with its own square-factor and multiply routines, so every
// test below runs both routines in one loop, and the degree picks which expected column or
// polynomial applies.
struct Variant {
    int middle_degree;
    void (*square_factor)();
    void (*multiply)(const TBlock128&);
};
const Variant kVariants[] = {{63, SquareFactor63, Multiply63}, {30, SquareFactor30, Multiply30}};

}  // namespace

// DlmSquareFactor is preset to all ones so that any bit a routine fails to write shows up as a
// mismatch. The last case checks that a zero accumulator gives a zero factor. The bit-127 case
// gives bits 1 and 127 plus the variant's middle degree (63 or 30), so that case tells the two
// variants apart.
TEST(SquareFactor, EdgeCases) {
    struct Case {
        TBlock128 acc;
        TBlock128 factor63;
        TBlock128 factor30;
    };
    const Case cases[] = {
        {BitRange(1, 127), Bits({1}), Bits({1})},
        {Bits({1}), Bits({1, 2}), Bits({1, 2})},
        {Bits({64}), Bits({64, 65}), Bits({64, 65})},
        {Bits({127}), Bits({1, 63, 127}), Bits({1, 30, 127})},
        {TBlock128{}, TBlock128{}, TBlock128{}},
    };
    for (const Case& c : cases) {
        for (const Variant& v : kVariants) {
            DlmAcc = c.acc;
            DlmSquareFactor = B(kAll);
            v.square_factor();
            EXPECT_EQ(DlmSquareFactor, v.middle_degree == 63 ? c.factor63 : c.factor30)
                << "variant " << v.middle_degree << " acc " << FormatBlock(c.acc);
            // The square-factor routines only read DlmAcc; the accumulator must come back exactly
            // as it went in.
            EXPECT_EQ(DlmAcc, c.acc);
        }
    }
}

TEST(SquareFactor, BitZeroIsAlwaysClearAndAccUnchanged) {
    RandomBlocks random;
    for (const Variant& v : kVariants) {
        for (int i = 0; i < 200; ++i) {
            // Bit 0 is cleared in the input, and the routine must leave bit 0 of the factor clear
            // as well. This matches the layout in which values sit in bits 1 to 127.
            const TBlock128 acc = B(random.NextNumber() & ~u128(1));
            DlmAcc = acc;
            v.square_factor();
            EXPECT_EQ(DlmSquareFactor.Words[0] & 1, 0);
            EXPECT_EQ(DlmAcc, acc);
        }
    }
}

TEST(Multiply, EdgeCases) {
    RandomBlocks random;
    for (const Variant& v : kVariants) {
        // A multiplier of 0 and a multiplier of 1 must both give zero, in the accumulator and in
        // DlmScratch alike, because only bits 1 to 127 of the multiplier count.
        for (u128 zero : {u128(0), u128(1)}) {  // bit 0 of the multiplier is never read
            DlmAcc = B(random.NextNumber() & ~u128(1));
            const TBlock128 multiplier = B(zero);
            v.multiply(multiplier);
            EXPECT_EQ(N(DlmAcc), 0u);
            EXPECT_EQ(N(DlmScratch), 0u);
        }
        const TBlock128 acc = B(random.NextNumber() & ~u128(1));
        DlmAcc = acc;
        // Bits({1}) is the value 1 shifted into the bit-1 position, so multiplying by it must
        // leave the accumulator unchanged.
        const TBlock128 one = Bits({1});
        v.multiply(one);
        EXPECT_EQ(DlmAcc, acc);

        // Multiplying by Bits({2}) takes BitRange(1, 127) to BitRange(2, 127) in both variants.
        // After the call, DlmScratch holds the same block as DlmAcc.
        DlmAcc = BitRange(1, 127);
        const TBlock128 x = Bits({2});
        v.multiply(x);
        EXPECT_EQ(DlmAcc, BitRange(2, 127)) << "variant " << v.middle_degree;
        EXPECT_EQ(DlmScratch, DlmAcc);
    }
}

// Phi(product) = g * Phi(v) mod f with each variant's own f, and not with the
// other variant's polynomial.
TEST(Multiply, IsFieldMultiplicationThroughPhi) {
    RandomBlocks random;
    for (const Variant& v : kVariants) {
        // The other variant's polynomial serves as a control. At least 191 of the 200 products
        // must fail to fit it, so the fit with the right polynomial cannot come from chance
        // agreement.
        const int other_degree = v.middle_degree == 63 ? 30 : 63;
        int mismatches_with_other_polynomial = 0;
        for (int i = 0; i < 200; ++i) {
            const u128 value = random.NextNumber() & kM;
            const u128 g = random.NextNumber() & kM;
            DlmAcc = B(value << 1);
            const TBlock128 multiplier = B(g << 1);
            v.multiply(multiplier);
            EXPECT_EQ(DlmScratch, DlmAcc);
            const u128 product = N(DlmAcc) >> 1;
            EXPECT_EQ(N(DlmAcc) & 1, 0u);
            EXPECT_EQ(Phi(product, v.middle_degree),
                      PolyMulMod(g, Phi(value, v.middle_degree), v.middle_degree));
            if (Phi(product, v.middle_degree) !=
                PolyMulMod(g, Phi(value, v.middle_degree), other_degree))
                ++mismatches_with_other_polynomial;
        }
        EXPECT_GT(mismatches_with_other_polynomial, 190);
    }
}

TEST(SquareFactor, PhiIsALinearBijectionWithPhiOfAllOnesEqualToOne) {
    for (const Variant& v : kVariants) {
        // Phi sends the all-ones value kM to 1 and sends zero to zero.
        EXPECT_EQ(Phi(kM, v.middle_degree), 1u);
        EXPECT_EQ(Phi(0, v.middle_degree), 0u);
        // Linear: Phi(a ^ b) = Phi(a) ^ Phi(b); a bijection: the images of the
        // 127 unit vectors are linearly independent (Gaussian elimination).
        RandomBlocks random;
        for (int i = 0; i < 50; ++i) {
            const u128 a = random.NextNumber() & kM;
            const u128 b = random.NextNumber() & kM;
            EXPECT_EQ(Phi(a ^ b, v.middle_degree),
                      Phi(a, v.middle_degree) ^ Phi(b, v.middle_degree));
        }
        // basis[bit] holds a stored row whose highest set bit is bit. Each image is reduced from
        // the top bit down by XOR with stored rows. If it reaches a bit with no stored row, it is
        // stored and the rank grows. If it reduces to zero, it is dependent on earlier images. A
        // rank of 127 means Phi is one-to-one on 127-bit values.
        u128 basis[127] = {};
        int rank = 0;
        for (int j = 0; j < 127; ++j) {
            u128 row = Phi(kOne << j, v.middle_degree);
            for (int bit = 126; bit >= 0 && row != 0; --bit) {
                if (((row >> bit) & 1) == 0) continue;
                if (basis[bit] == 0) {
                    basis[bit] = row;
                    ++rank;
                    row = 0;
                } else {
                    row ^= basis[bit];
                }
            }
        }
        EXPECT_EQ(rank, 127) << "variant " << v.middle_degree;
    }
}
