// SPDX-License-Identifier: MIT
#include "engine_choice.hpp"

#include "output.hpp"
#include "quote_text.hpp"

namespace qel_cli {

EngineChoice ChooseEngines(std::optional<std::string_view> impl, std::string_view command) {
    EngineChoice choice;
    if (!impl) {
        choice.engines.push_back(&qel::ActiveEngine());
        return choice;
    }
    const std::string name(*impl);
    const std::string expected = " (expected " + qel::EngineNameList() + ", or all)";
    if (name.empty()) Fail(kExitUsage, "--impl \"\": no implementation named" + expected);
    if (name == "all") {
        choice.all = true;
        for (const qel::TEngine& engine : qel::Engines()) {
            if (qel::EngineSupported(engine))
                choice.engines.push_back(&engine);
            else
                choice.skipped.push_back({&engine, qel::EngineUnsupportedReason(engine)});
        }
        return choice;
    }
    const qel::TEngine* engine = qel::FindEngine(name);
    if (engine == nullptr)
        Fail(kExitUsage, "unknown implementation " + qel::QuoteText(name) + expected);
    if (!qel::EngineSupported(*engine))
        Fail(kExitUsage, "implementation " + qel::QuoteText(name) + " cannot run here: " +
                             qel::EngineUnsupportedReason(*engine) + " (see 'qel " +
                             std::string(command) + " --impl all' for the ones that can)");
    choice.engines.push_back(engine);
    return choice;
}

}  // namespace qel_cli
