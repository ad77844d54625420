// SPDX-License-Identifier: MIT
// Outside text made safe to show in a one-line message. Used by the library's
// own messages and by the programs above it; not part of the installed
// headers.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// Any text in double quotes, fit for a one-line message: control and
// non-ASCII bytes as \xNN, quotes and backslashes escaped, at most 80 bytes
// of it shown, followed by the full length when it is longer.
std::string QuoteText(std::string_view text);

}  // namespace qel
