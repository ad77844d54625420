// SPDX-License-Identifier: MIT
// Input: message (16 bytes), key (16), vector (16), direction (1 byte, low
// bit); shorter inputs are padded with zeros. Checks that every engine this
// CPU runs gives the literal DlmPower's result and the literal CipherBlock
// output, also for the message
// inside a batch (CipherBlocks, in several lanes of its groups), and that
// the inverse key undoes the block operation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <qel/qel.hpp>

#include "dlm_field.hpp"
#include "engines/engine_procs.hpp"

using namespace qel;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

TBlock128 Take(const std::uint8_t* data, std::size_t size, std::size_t offset) {
    std::uint8_t bytes[16] = {};
    if (offset < size) std::memcpy(bytes, data + offset, size - offset < 16 ? size - offset : 16);
    TBlock128 block{};
    BlockFromBytes(bytes, block);
    return block;
}

struct Outcome {
    TBlock128 power, cipher;
};

Outcome Run(const TEngine& engine, const TBlock128& message, const TBlock128& key,
            const TBlock128& vector, std::uint8_t direction) {
    Outcome o{};
    TBlock128 value = message;
    value.Words[7] &= 0x7FFF;
    engine.Procs->Power(value, key, o.power, direction);
    CipherBlock(engine, message, key, vector, o.cipher, direction);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TBlock128 message = Take(data, size, 0);
    const TBlock128 key = Take(data, size, 16);
    const TBlock128 vector = Take(data, size, 32);
    const std::uint8_t direction = size > 48 ? (data[48] & 1) : 1;

    const TEngine& reference = *FindEngine("reference");
    const Outcome expected = Run(reference, message, key, vector, direction);
    for (const TEngine& engine : Engines()) {
        if (!EngineSupported(engine) || &engine == &reference) continue;
        const Outcome got = Run(engine, message, key, vector, direction);
        Check(got.power == expected.power);
        Check(got.cipher == expected.cipher);
        const TBlock128 batch[5] = {vector, key, message, vector, message};
        TBlock128 out[5];
        CipherBlocks(engine, batch, key, vector, out, direction);
        Check(out[2] == expected.cipher && out[4] == expected.cipher && out[0] == out[3]);
    }

    TBlock128 inverse{};
    if (InverseKey(key, inverse)) {
        TBlock128 back{};
        CipherBlock(reference, expected.cipher, inverse, vector, back, std::uint8_t(direction ^ 1));
        Check(back == message);
    }
    return 0;
}
