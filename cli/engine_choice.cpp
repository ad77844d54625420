// SPDX-License-Identifier: MIT
#include "engine_choice.hpp"

#include "output.hpp"
#include "quote_text.hpp"

namespace qel_cli {

// Returns engine pointers in the order the --impl value lists them, with no value giving only
// qel::ActiveEngine(). The value "all" keeps every engine from qel::Engines() that EngineSupported
// accepts and records the others in skipped with their reason. Any other value is read as a comma
// list. Every error calls Fail with kExitUsage, and the message ends with the list of known names.
EngineChoice ChooseEngines(std::optional<std::string_view> impl, std::string_view command) {
    EngineChoice choice;
    if (!impl) {
        choice.engines.push_back(&qel::ActiveEngine());
        return choice;
    }
    const std::string name(*impl);
    const std::string expected = " (expected " + qel::EngineNameList() + ", or all)";
    // An empty value gets its own message here; the list loop below would also refuse it, but as
    // an empty name in a list.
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
    // A list of names, each once, in the order given.
    std::size_t start = 0;
    // Each pass takes the text from start up to the next comma. When find gives npos, comma -
    // start is huge and substr takes the rest of the string. For example, "a,b" gives "a" (comma
    // 1, start 2), then "b" and a break. A trailing comma in "a," leaves an empty last item, which
    // is refused.
    for (;;) {
        const std::size_t comma = name.find(',', start);
        const std::string item = name.substr(start, comma - start);
        if (item.empty())
            Fail(kExitUsage,
                 "--impl " + qel::QuoteText(name) + ": an empty name in the list" + expected);
        if (item == "all")
            Fail(kExitUsage,
                 "--impl " + qel::QuoteText(name) + ": all stands alone, not in a list" + expected);
        const qel::TEngine* engine = qel::FindEngine(item);
        if (engine == nullptr)
            Fail(kExitUsage, "unknown implementation " + qel::QuoteText(item) + expected);
        // Unlike with "all", a named engine this CPU cannot run is an error rather than a skipped
        // row, and the message points to --impl all.
        if (!qel::EngineSupported(*engine))
            Fail(kExitUsage, "implementation " + qel::QuoteText(item) + " cannot run here: " +
                                 qel::EngineUnsupportedReason(*engine) + " (see 'qel " +
                                 std::string(command) + " --impl all' for the ones that can)");
        // Duplicates are found by comparing the pointers FindEngine returned with those already
        // chosen.
        for (const qel::TEngine* chosen : choice.engines)
            if (chosen == engine)
                Fail(kExitUsage,
                     "--impl " + qel::QuoteText(name) + ": " + item + " is given twice");
        choice.engines.push_back(engine);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return choice;
}

}  // namespace qel_cli
