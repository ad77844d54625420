// SPDX-License-Identifier: MIT
// What qel speed checks of each engine: its known answers before it is
// timed, and its last timed run recomputed by another engine afterwards.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <qel/qel.hpp>

#include "speed/options.hpp"
#include "speed/row.hpp"

namespace qel_cli {

// Empty when the engine gives every known answer, else what it gave: through
// CipherBlock for the chain, through CipherBlocks for independent blocks,
// the calls each mode times.
std::string KnownAnswerMismatch(const qel::TEngine& engine, SpeedMode mode);

// The fastest engine other than this one that the CPU runs: the first of
// the table's priority order.
const qel::TEngine* Verifier(const qel::TEngine& timed);

// The last timed run's inputs and outputs, recomputed by another engine.
struct TimedRunCheck {
    qel::TBlock128 key, vector;        // chain: the starting A and B
    std::vector<std::size_t> indices;  // independent: which blocks of the run
    std::vector<qel::TBlock128> inputs, outputs;
};

// Recomputes the checked blocks of the last run under row.verifier; a
// Failure with status 1 naming both engines, the blocks and both results
// when they differ.
void Verify(const Row& row, const TimedRunCheck& check, SpeedMode mode, int blocks);

// blocks chained operations in direction: each result the next key and
// message, B the vector, A the last result. Direction 1 is the window's run.
void RunChain(const qel::TEngine& engine, qel::TBlock128& A, const qel::TBlock128& B, int blocks,
              std::uint8_t direction);

}  // namespace qel_cli
