// SPDX-License-Identifier: MIT
#include "speed/row.hpp"

namespace qel_cli {

// A linear search that returns the first match, which may be row itself when row has one thread.
// OneThread feeds the speed-up line.
const Row* OneThread(const std::vector<Row>& rows, const Row& row) {
    for (const Row& r : rows)
        if (r.engine == row.engine && r.direction == row.direction && r.threads == 1) return &r;
    return nullptr;
}

// The same search, matching direction 1 instead of one thread. It feeds the direction 0 /
// direction 1 ratio.
const Row* DirectionOne(const std::vector<Row>& rows, const Row& row) {
    for (const Row& r : rows)
        if (r.engine == row.engine && r.threads == row.threads && r.direction == 1) return &r;
    return nullptr;
}

std::string Threads(int count) {
    return std::to_string(count) + (count == 1 ? " thread" : " threads");
}

std::string ConstantTimeText(const qel::TEngine& engine) {
    return engine.ConstantTime ? "constant-time" : "variable-time";
}

}  // namespace qel_cli
