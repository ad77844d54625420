// SPDX-License-Identifier: MIT
#include "speed/verify.hpp"

#include <utility>

#include <benchmark_run/benchmark_run.hpp>

#include "check.hpp"
#include "known_answer_file.hpp"
#include "output.hpp"

namespace qel_cli {
namespace {

using qel::TBlock128;
using qel::TEngine;

}  // namespace

void RunChain(const TEngine& engine, TBlock128& A, const TBlock128& B, int blocks,
              std::uint8_t direction) {
    // Every direction other than 1 steps through CipherBlock here, with A as both the message and
    // the key and B as the vector.
    if (direction == 1) return qel::RunChainedEncryptions(engine, A, B, blocks);
    TBlock128 C;
    for (int i = 0; i < blocks; ++i) {
        // The result goes to C, and the swap makes it the next A, so after the loop A holds the
        // last result; in this branch, blocks of 0 or less leaves A as given.
        qel::CipherBlock(engine, A, A, B, C, direction);
        std::swap(A, C);
    }
}

std::string KnownAnswerMismatch(const TEngine& engine, SpeedMode mode) {
    const std::span<const qel::TKnownAnswer> rows = qel::BuiltInKnownAnswers();
    // There is one slot per built-in known answer, and every row is computed before any is
    // compared.
    std::vector<TBlock128> got(rows.size());
    if (mode == SpeedMode::Independent) {
        CipherRows(engine, rows, got);
    } else {
        for (std::size_t i = 0; i < rows.size(); ++i)
            qel::CipherBlock(engine, rows[i].Message, rows[i].Key, rows[i].Vector, got[i],
                             rows[i].Direction);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const qel::TKnownAnswer& row = rows[i];
        // Only the first row that differs is reported, with its direction, inputs, expected block
        // and actual block.
        if (got[i] == row.Out) continue;
        return "direction " + std::to_string(row.Direction) + ", key " + qel::FormatBlock(row.Key) +
               ", vector " + qel::FormatBlock(row.Vector) + ", message " +
               qel::FormatBlock(row.Message) + ": expected " + qel::FormatBlock(row.Out) +
               ", got " + qel::FormatBlock(got[i]);
    }
    return {};
}

const TEngine* Verifier(const TEngine& timed) {
    // Engines are compared by address, so only the timed entry itself is skipped, and unsupported
    // engines are passed over; nullptr when none remains, which makes Verify do nothing.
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
        // The whole chain is rerun from the recorded starting A and B, and only its final A,
        // outputs[0], is compared.
        TBlock128 A = check.key;
        RunChain(other, A, check.vector, blocks, direction);
        if (A != check.outputs[0])
            mismatch("the chain of " + std::to_string(blocks) + " blocks from A " +
                         qel::FormatBlock(check.key) + ", B " + qel::FormatBlock(check.vector),
                     check.outputs[0], A);
        return;
    }
    // Independent mode checks only the sampled blocks. Input k was run under the shared key and
    // vector, and indices are zero-based, so the message shows each plus one.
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
