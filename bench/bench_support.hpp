// SPDX-License-Identifier: MIT
// Shared by the benchmark files: reproducible random operands.
#pragma once

#include <cstdint>
#include <vector>

#include <qel/qel.hpp>

#include "block_uint128.hpp"
#include "dlm_field.hpp"
#include "mod_mersenne.hpp"
#include "random.hpp"
#include "random_blocks.hpp"

namespace qel_bench {

using u128 = qel::TUInt128;

inline constexpr u128 kOne = 1;
using qel::kLow127;

// Enough distinct operands that the branch predictor cannot learn them.
inline constexpr std::size_t kOperands = 4096;

inline std::vector<u128> RandomNumbers(std::uint64_t seed, u128 mask = ~u128(0)) {
    qel_support::RandomBlocks random(seed);
    std::vector<u128> numbers(kOperands);
    for (u128& n : numbers) n = qel::BlockToUInt128(random.Next()) & mask;
    return numbers;
}

inline qel::TBlock128 ToBlock(u128 value) { return qel::BlockFromUInt128(value); }

inline std::vector<qel::TBlock128> RandomBlocks(std::uint64_t seed, u128 mask = ~u128(0)) {
    std::vector<qel::TBlock128> blocks;
    blocks.reserve(kOperands);
    for (u128 n : RandomNumbers(seed, mask)) blocks.push_back(ToBlock(n));
    return blocks;
}

}  // namespace qel_bench
