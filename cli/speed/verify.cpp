// SPDX-License-Identifier: MIT
#include "speed/verify.hpp"

#include <utility>

#include "check.hpp"
#include "known_answers.hpp"
#include "output.hpp"

namespace qel_cli {
namespace {

using qel::TBlock128;
using qel::TEngine;

TBlock128 Block(const char* text) {
    TBlock128 block{};
    qel::ParseBlock(text, block);
    return block;
}

}  // namespace

void RunChain(const TEngine& engine, TBlock128& A, const TBlock128& B, int blocks,
              std::uint8_t direction) {
    if (direction == 1) return qel::RunChainedEncryptions(engine, A, B, blocks);
    TBlock128 C;
    for (int i = 0; i < blocks; ++i) {
        qel::CipherBlock(engine, A, A, B, C, direction);
        std::swap(A, C);
    }
}

std::string KnownAnswerMismatch(const TEngine& engine, SpeedMode mode) {
    std::vector<KnownAnswerRow> rows;
    for (const KnownAnswer& row : kKnownAnswers)
        rows.push_back({std::uint8_t(row.direction[0] - '0'), Block(row.key), Block(row.vector),
                        Block(row.message), Block(row.out)});
    std::vector<TBlock128> got(rows.size());
    if (mode == SpeedMode::Independent) {
        CipherRows(engine, rows, got);
    } else {
        for (std::size_t i = 0; i < rows.size(); ++i)
            qel::CipherBlock(engine, rows[i].message, rows[i].key, rows[i].vector, got[i],
                             rows[i].direction);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (got[i] == rows[i].out) continue;
        const KnownAnswer& row = kKnownAnswers[i];
        return std::string("direction ") + row.direction + ", key " + row.key + ", vector " +
               row.vector + ", message " + row.message + ": expected " + row.out + ", got " +
               qel::FormatBlock(got[i]);
    }
    return {};
}

const TEngine* Verifier(const TEngine& timed) {
    for (const TEngine& engine : qel::Engines())
        if (&engine != &timed && qel::EngineSupported(engine)) return &engine;
    return nullptr;
}

void Verify(const Row& row, const TimedRunCheck& check, SpeedMode mode, int blocks) {
    if (row.verifier == nullptr) return;
    const TEngine& other = *row.verifier;
    const auto direction = std::uint8_t(row.direction);
    const auto mismatch = [&](const std::string& what, const TBlock128& got,
                              const TBlock128& expected) {
        Fail(kExitFailure, std::string("the timed output of ") + row.engine->Name +
                               " differs from " + other.Name + "'s, direction " +
                               std::to_string(row.direction) + ": " + what + ": " +
                               row.engine->Name + " gave " + qel::FormatBlock(got) + ", " +
                               other.Name + " gives " + qel::FormatBlock(expected));
    };
    if (mode == SpeedMode::Chain) {
        TBlock128 A = check.key;
        RunChain(other, A, check.vector, blocks, direction);
        if (A != check.outputs[0])
            mismatch("the chain of " + std::to_string(blocks) + " blocks from A " +
                         qel::FormatBlock(check.key) + ", B " + qel::FormatBlock(check.vector),
                     check.outputs[0], A);
        return;
    }
    for (std::size_t k = 0; k < check.indices.size(); ++k) {
        TBlock128 expected;
        qel::CipherBlock(other, check.inputs[k], check.key, check.vector, expected, direction);
        if (expected != check.outputs[k])
            mismatch("block " + std::to_string(check.indices[k] + 1) + " of the run, " +
                         qel::FormatBlock(check.inputs[k]) + " under key " +
                         qel::FormatBlock(check.key) + ", vector " + qel::FormatBlock(check.vector),
                     check.outputs[k], expected);
    }
}

}  // namespace qel_cli
