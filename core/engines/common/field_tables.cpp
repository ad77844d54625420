// SPDX-License-Identifier: MIT
// The engines' linear maps x -> x^(2^k), computed by the compiler: constant
// data in the program image, so that no keyed call builds a table on first
// use, takes a lock or leaves anything of its own behind.
#include "engines/common/field_tables.hpp"

namespace qel {

using field::MakeFieldTables;
using field::MakeJumpRows;

constinit const TJumpRows kJumpRows63 = MakeJumpRows<63>();
constinit const TJumpRows kJumpRows30 = MakeJumpRows<30>();
constinit const TFieldTables kFieldTables63 = MakeFieldTables<63>();
constinit const TFieldTables kFieldTables30 = MakeFieldTables<30>();

TPoly128 SquareFactorPoly(TPoly128 value, int middle_degree) {
    return middle_degree == 63 ? field::Phi<63>(value & kLow127) : field::Phi<30>(value & kLow127);
}

TPoly128 PhiInverse(TPoly128 poly, int middle_degree) {
    // The product with 1 + x + ... + x^126, one row a set bit of poly.
    auto inverse = [poly](auto t) {
        constexpr int m = decltype(t)::value;
        TPoly128 product = 0;
        TPoly128 shifted = kLow127;  // kLow127 * x^i, reduced
        for (int i = 0; i < 127; ++i) {
            if (((poly >> i) & 1) != 0) product ^= shifted;
            shifted = field::FullReduce<m>(shifted << 1);
        }
        return field::RotateRight127<m>(product);
    };
    return middle_degree == 63 ? inverse(std::integral_constant<int, 63>{})
                               : inverse(std::integral_constant<int, 30>{});
}

}  // namespace qel
