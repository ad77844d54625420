// SPDX-License-Identifier: MIT
// The text report of qel speed: a header of the run's facts and warnings,
// then a block of figures per row.
#pragma once

#include <string>
#include <vector>

#include <qel/engine.hpp>

#include "speed/options.hpp"
#include "speed/row.hpp"
#include "speed/warnings.hpp"

namespace qel_cli {

// colour: the warnings in colour, for a terminal.
std::string TextHeader(const SpeedOptions& options, const qel::TEngine& in_use,
                       const MachineState& machine, const std::vector<std::string>& warnings,
                       bool colour);
std::string TextRow(const Row& r, const std::vector<Row>& rows, const SpeedOptions& options);

}  // namespace qel_cli
