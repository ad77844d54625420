// SPDX-License-Identifier: MIT
// Run under qemu with every executed instruction logged (ct_trace_test.sh):
// CipherBlock under one constant-time engine for edge-case and random keys,
// messages and vectors, first all in direction 1, then all in direction 0,
// after one warm-up call a direction that builds the engine's tables; then,
// where the engine has a many-blocks routine, CipherBlocks on batches of
// four in each direction. A constant-time engine executes the same
// instruction addresses in every call of one kind and direction. Prints
// "calls D N" and "batches D N" (D a direction) for the script; exit status
// 77 when this CPU cannot run the engine, 2 on a bad argument.
#include <cstdio>
#include <vector>

#include <qel/qel.hpp>

#include "engines/engine_procs.hpp"
#include "trace_inputs.hpp"

using namespace qel;
using qel_trace::Inputs;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qel_ct_trace ENGINE\n");
        return 2;
    }
    const TEngine* engine = FindEngine(argv[1]);
    if (engine == nullptr || !engine->ConstantTime) {
        std::fprintf(stderr, "qel_ct_trace: \"%s\" is not a constant-time engine of this build\n",
                     argv[1]);
        return 2;
    }
    if (!EngineSupported(*engine)) {
        std::printf("%s: not run: %s\n", engine->Name, EngineUnsupportedReason(*engine).c_str());
        return 77;
    }
    const std::vector<Inputs> inputs = qel_trace::MakeInputs();
    for (std::uint8_t direction : {1, 0}) {
        TBlock128 out{};
        CipherBlock(*engine, inputs[0].message, inputs[0].key, inputs[0].vector, out, direction);
    }
    for (std::uint8_t direction : {1, 0}) {
        for (const Inputs& in : inputs) {
            TBlock128 out{};
            CipherBlock(*engine, in.message, in.key, in.vector, out, direction);
        }
        std::printf("calls %d %zu\n", direction, inputs.size());
    }
    if (engine->Procs->Blocks == nullptr) return 0;
    // The many-blocks routine: four batches of four messages a direction,
    // each under the key and vector of its first input, the messages spread
    // over the inputs.
    constexpr std::size_t kBatch = 4;
    for (std::uint8_t direction : {1, 0}) {
        std::size_t batches = 0;
        for (std::size_t first = 0; first < inputs.size(); first += 2 * kBatch, ++batches) {
            const std::vector<TBlock128> messages = qel_trace::BatchMessages(inputs, first, kBatch);
            std::vector<TBlock128> out(kBatch);
            CipherBlocks(*engine, messages, inputs[first].key, inputs[first].vector, out,
                         direction);
        }
        std::printf("batches %d %zu\n", direction, batches);
    }
    return 0;
}
