// SPDX-License-Identifier: MIT
// The engines an --impl value selects, for every command that takes one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qel/engine.hpp>

namespace qel_cli {

struct SkippedEngine {
    const qel::TEngine* engine;
    std::string reason;  // why this CPU cannot run it
};

struct EngineChoice {
    bool all = false;                          // --impl all
    std::vector<const qel::TEngine*> engines;  // table or list order; each one this CPU runs
    std::vector<SkippedEngine> skipped;        // with --impl all, the rows this CPU cannot run
};

// The --impl value of command: absent for the engine in use, "all" for every
// engine this CPU runs, or a comma list of names of engines it runs, each
// once; anything else is a Failure with status 2 that names the value and
// the engines.
EngineChoice ChooseEngines(std::optional<std::string_view> impl, std::string_view command);

}  // namespace qel_cli
