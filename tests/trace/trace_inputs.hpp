// SPDX-License-Identifier: MIT
// The inputs of the instruction-trace checks, the same under qemu's log and
// under the native single-step runner.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

#include <qel/block.hpp>

#include "block_uint128.hpp"

namespace qel_trace {

using qel::TBlock128;
using u128 = qel::TUInt128;

struct Inputs {
    TBlock128 message, key, vector;
};

// Keys of split value 0, 1 and 2^127 - 1 in both parities and random keys,
// each with trivial messages of both parities and a random one, each with a
// random vector: kMessagesPerKey inputs in a row share their key.
inline constexpr std::size_t kMessagesPerKey = 4;

inline std::vector<Inputs> MakeInputs() {
    constexpr u128 kOne = 1;
    constexpr u128 kM = (kOne << 127) - 1;
    std::mt19937_64 random(0x7ACE);
    const auto next = [&random] { return (u128(random()) << 64) | random(); };
    const u128 keys[] = {0, kOne << 127, kM, ~u128(0), 1, 3, next(), next()};
    const u128 messages[kMessagesPerKey] = {0, kM, ~u128(0), next()};
    std::vector<Inputs> inputs;
    for (u128 key : keys)
        for (u128 message : messages)
            inputs.push_back({qel::BlockFromUInt128(message), qel::BlockFromUInt128(key),
                              qel::BlockFromUInt128(next())});
    return inputs;
}

// The messages of a batch of count blocks that starts at input first,
// spread over the inputs so that trivial and random messages meet in every
// lane.
inline std::vector<TBlock128> BatchMessages(const std::vector<Inputs>& inputs, std::size_t first,
                                            std::size_t count) {
    std::vector<TBlock128> messages;
    for (std::size_t i = 0; i < count; ++i)
        messages.push_back(inputs[(first + i * 3) % inputs.size()].message);
    return messages;
}

}  // namespace qel_trace
