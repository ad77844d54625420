// SPDX-License-Identifier: MIT
// The JSON record of qel speed, which qel compare reads back.
#pragma once

#include <string>
#include <vector>

#include <qel/engine.hpp>

#include "compare.hpp"
#include "engine_choice.hpp"
#include "speed/options.hpp"
#include "speed/row.hpp"
#include "speed/warnings.hpp"

namespace qel_cli {

Json JsonRecord(const SpeedOptions& options, const qel::TEngine& in_use,
                const MachineState& machine, const std::vector<Row>& rows,
                const std::vector<SkippedEngine>& skipped,
                const std::vector<std::string>& warnings);

// One line; a CPU or file name need not be UTF-8: its bad bytes become
// U+FFFD rather than an exception.
std::string DumpJson(const Json& json);

}  // namespace qel_cli
