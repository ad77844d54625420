// SPDX-License-Identifier: MIT
// The first keyed call of a fresh process leaves no piece of the key, its
// split value or the exponent below the caller: run once per engine and per
// entry point, each a new process, linked with lazy binding, so that the
// library's own early binding and its constant tables are what is checked.
//   qel_dead_stack_first_call ENGINE block|blocks|inverse
// Exit status 0 when clean, 1 when key material is found, 77 when this CPU
// cannot run the engine, 2 on a bad argument.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <qel/qel.hpp>

#include "dead_stack_probe.hpp"

using namespace qel;
using namespace qel_dead_stack;

namespace {

// An odd key (its split value is the key with bit 127 cleared), non-trivial.
constexpr TBlock128 kKey = {{0x3c5b, 0x91e7, 0x0a4d, 0xf260, 0x7b19, 0xd8c3, 0x5e02, 0x2a97}};

__attribute__((noinline)) void Call(const TEngine& engine, std::string_view entry,
                                    const TBlock128& key, std::vector<TBlock128>& blocks,
                                    TBlock128& inverse) {
    const TBlock128 vector = {{0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888}};
    if (entry == "block") {
        CipherBlock(engine, blocks[0], key, vector, blocks[1], 1);
    } else if (entry == "blocks") {
        CipherBlocks(engine, blocks, key, vector, blocks, 0);
    } else {
        InverseKey(key, inverse);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qel_dead_stack_first_call ENGINE block|blocks|inverse\n");
        return 2;
    }
    const TEngine* engine = FindEngine(argv[1]);
    const std::string_view entry = argv[2];
    if (engine == nullptr || (entry != "block" && entry != "blocks" && entry != "inverse")) {
        std::fprintf(stderr, "qel_dead_stack_first_call: bad argument\n");
        return 2;
    }
    if (!EngineSupported(*engine)) {
        std::printf("%s: %s\n", engine->Name, EngineUnsupportedReason(*engine).c_str());
        return 77;
    }
    const TBlock128 key = kKey;
    std::vector<TBlock128> blocks(9);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = {{std::uint16_t(0x1234 + i), 0x5678, 0x9abc, 0xdef0, 0x0fed, 0xcba9, 0x8765,
                      std::uint16_t(0x4321 ^ i)}};
    TBlock128 inverse{};
    std::vector<std::uint32_t> needles = MaskedPieces(key);
    ClearBelowStack();
    Call(*engine, entry, key, blocks, inverse);
    const std::vector<std::size_t> hits = FindBelowStack(needles);
    if (hits.empty()) {
        std::printf("%s, %s: no key material below the caller\n", engine->Name, argv[2]);
        return 0;
    }
    std::printf("%s, %s: key material at depths", engine->Name, argv[2]);
    for (std::size_t depth : hits) std::printf(" %zu", depth);
    std::printf("\n");
    return 1;
}
