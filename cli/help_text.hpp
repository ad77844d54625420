// SPDX-License-Identifier: MIT
// The prose of qel's help: for each command the paragraph under its usage
// line and what follows its options, and the help of qel itself. Option
// descriptions stay with the options in the command table.
#pragma once

#include <string>
#include <vector>

#include "command_line.hpp"

namespace qel_cli {

struct HelpProse {
    std::string about;    // CommandSpec::about
    std::string details;  // CommandSpec::details
};

HelpProse EncryptHelp();
HelpProse DecryptHelp();
HelpProse CipherHelp();
HelpProse InverseHelp();
HelpProse CheckHelp();
HelpProse SpeedHelp();
HelpProse CompareHelp();
HelpProse HelpHelp();

// The help of 'qel --help', listing the commands with their summaries.
std::string MainHelp(const std::vector<CommandSpec>& commands);

}  // namespace qel_cli
