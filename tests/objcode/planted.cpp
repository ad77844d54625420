// SPDX-License-Identifier: MIT
// What the object-code check must refuse in a constant-time engine, planted
// for its counter-test: a division and a branch, both on the key.
#include <cstdint>

namespace qel_objcode {

std::uint64_t PlantedDivision(std::uint64_t key, std::uint64_t message) {
    return message / (key | 1);
}

__attribute__((noinline)) std::uint64_t Mix(std::uint64_t value) {
    return value * 0x9E3779B97F4A7C15u;
}

std::uint64_t PlantedBranch(std::uint64_t key, std::uint64_t message) {
    if (key >> 63) message = Mix(message);
    return message ^ key;
}

}  // namespace qel_objcode
