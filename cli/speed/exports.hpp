// SPDX-License-Identifier: MIT
// The files --export-json, --export-csv and --export-markdown write beside
// the report.
#pragma once

#include <string>
#include <string_view>

namespace qel_cli {

// Writes content to path whole or not at all: into a new file beside it,
// renamed over path at the end (a new file gets the mode the umask allows,
// an existing one keeps its own; a link stays a link). A Failure with status 1 naming the option
// and the file otherwise, path untouched.
void WriteExport(std::string_view option, const std::string& path, const std::string& content);

}  // namespace qel_cli
