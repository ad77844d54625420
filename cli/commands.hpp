// SPDX-License-Identifier: MIT
// The commands of qel, one table entry each: its options, help texts and
// handler. A new command is one entry here and its handler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"

namespace qel_cli {

std::vector<CommandSpec> Commands();

// The entry named name, or nullptr.
const CommandSpec* FindCommand(const std::vector<CommandSpec>& commands, std::string_view name);

// "encrypt, decrypt, ... or help", for messages.
std::string CommandNames(const std::vector<CommandSpec>& commands);

// The Failure for a name that is no command.
[[noreturn]] void UnknownCommand(const std::vector<CommandSpec>& commands, std::string_view name);

}  // namespace qel_cli
