// SPDX-License-Identifier: MIT
// Random blocks from a generator of their own: reproducible from a seed for
// tests and benchmarks, or seeded unpredictably for timed runs. The core's
// generator re-seeds from the millisecond clock and would give the same
// block many times over.
#pragma once

#include <cstdint>
#include <random>
#include <span>

#include <qel/block.hpp>

namespace qel_support {

class RandomBlocks {
public:
    explicit RandomBlocks(std::uint64_t seed) : engine_(seed) {}
    static RandomBlocks Unpredictable() {
        std::random_device device;
        return RandomBlocks((std::uint64_t(device()) << 32) | device());
    }

    // Two draws a block, the first its upper 64 bits: word i holds bits
    // 16 i to 16 i + 15.
    qel::TBlock128 Next() {
        const std::uint64_t high = engine_(), low = engine_();
        qel::TBlock128 block;
        for (int i = 0; i < 4; ++i) {
            block.Words[i] = std::uint16_t(low >> (16 * i));
            block.Words[i + 4] = std::uint16_t(high >> (16 * i));
        }
        return block;
    }
    void Fill(std::span<qel::TBlock128> blocks) {
        for (qel::TBlock128& block : blocks) block = Next();
    }

private:
    std::mt19937_64 engine_;
};

}  // namespace qel_support
