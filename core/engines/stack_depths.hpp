// SPDX-License-Identifier: MIT
// Written by qel_stack_depths from the dead-stack measurement; not edited by
// hand. The release test stage compares it with a fresh measurement, and
// 'cmake --build build/release --target update_stack_depths' writes it again.
// The bytes of stack each engine's block operation and many-blocks routine
// use below their caller, a quarter more, rounded up to 64: the depths that
// CipherBlock and CipherBlocks scrub.
#pragma once

#include <cstddef>

namespace qel {

struct TStackDepth {
    const char* Architecture;
    const char* Engine;
    std::size_t Block;
    std::size_t Blocks;
};

inline constexpr TStackDepth kStackDepths[] = {
    // clang-format off
    {"aarch64", "pmull-ct", 704, 2112},
    {"aarch64", "portable-ct", 1280, 2752},
    {"aarch64", "portable", 1664, 1728},
    {"aarch64", "reference", 512, 0},
    {"s390x", "portable-ct", 2560, 3968},
    {"s390x", "portable", 2176, 3584},
    {"s390x", "reference", 960, 0},
    {"x86_64", "clmul-avx512-ct", 256, 4480},
    {"x86_64", "clmul-avx2-ct", 704, 5440},
    {"x86_64", "clmul-ct", 1152, 2560},
    {"x86_64", "portable-ct", 1536, 3008},
    {"x86_64", "clmul-avx512", 1920, 2560},
    {"x86_64", "clmul", 896, 2688},
    {"x86_64", "portable", 1856, 1856},
    {"x86_64", "reference", 448, 0},
    // clang-format on
};

}  // namespace qel
