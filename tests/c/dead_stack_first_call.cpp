// SPDX-License-Identifier: MIT
// The first keyed call of a fresh process through libqel.so.0 leaves no
// piece of the key, its split value or the exponent below the caller: one
// process per engine and entry point, linked with lazy binding, so that the
// dynamic linker's resolution of the C entry point runs inside the call.
//   qel_c_dead_stack_first_call ENGINE block|blocks|inverse
// Exit status 0 when clean, 1 when key material is found, 77 when this CPU
// cannot run the engine, 2 on a bad argument.
#include <cstdio>
#include <cstring>
#include <string_view>

#include <qel/qel.h>

#include "dead_stack_probe.hpp"

using namespace qel_dead_stack;

namespace {

// An odd key, non-trivial, as 16 little-endian bytes.
constexpr qel::TBlock128 kKey = {{0x3c5b, 0x91e7, 0x0a4d, 0xf260, 0x7b19, 0xd8c3, 0x5e02, 0x2a97}};

constexpr std::size_t kBlocks = 9;

__attribute__((noinline)) int Call(std::size_t engine, std::string_view entry,
                                   const std::uint8_t* key, std::uint8_t* blocks,
                                   std::uint8_t* inverse) {
    // The padding puts the library's frames below the deepest the scanner's
    // own frame and red zone reach, so that all of them are searched.
    volatile std::uint8_t padding[1024];
    padding[0] = 0;
    std::uint8_t vector[16];
    for (int i = 0; i < 16; ++i) vector[i] = std::uint8_t(0x11 * (i % 8 + 1) + padding[0]);
    if (entry == "block") return qel_cipher_block(blocks + 16, blocks, key, vector, 1);
    if (entry == "blocks")
        return qel_engine_cipher_blocks(engine, blocks, blocks, kBlocks, key, vector, 0);
    return qel_inverse_key(inverse, key);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qel_c_dead_stack_first_call ENGINE block|blocks|inverse\n");
        return 2;
    }
    const std::string_view entry = argv[2];
    // Engine lookups bind only the lookups' own entry points.
    const int engine = qel_engine_find(argv[1]);
    if (engine < 0 || (entry != "block" && entry != "blocks" && entry != "inverse")) {
        std::fprintf(stderr, "qel_c_dead_stack_first_call: bad argument\n");
        return 2;
    }
    if (qel_engine_supported(std::size_t(engine)) != 1) {
        std::printf("%s: this CPU cannot run it\n", argv[1]);
        return 77;
    }
    if (entry == "block" && qel_engine_set_active(std::size_t(engine)) != QEL_OK) return 2;
    std::uint8_t key[16];
    for (int i = 0; i < 8; ++i) {
        key[2 * i] = std::uint8_t(kKey.Words[i]);
        key[2 * i + 1] = std::uint8_t(kKey.Words[i] >> 8);
    }
    std::uint8_t blocks[kBlocks * 16], inverse[16] = {};
    for (std::size_t i = 0; i < sizeof blocks; ++i) blocks[i] = std::uint8_t(0x34 + 7 * i);
    const std::vector<std::uint32_t> needles = MaskedPieces(kKey);
    ClearBelowStack();
    const int code = Call(std::size_t(engine), entry, key, blocks, inverse);
    const std::vector<std::size_t> hits = FindBelowStack(needles);
    if (code != QEL_OK) {
        std::printf("%s, %s: %s\n", argv[1], argv[2], qel_strerror(code));
        return 2;
    }
    if (hits.empty()) {
        std::printf("%s, %s: no key material below the caller\n", argv[1], argv[2]);
        return 0;
    }
    std::printf("%s, %s: key material at depths", argv[1], argv[2]);
    for (std::size_t depth : hits) std::printf(" %zu", depth);
    std::printf("\n");
    return 1;
}
