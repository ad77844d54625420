// SPDX-License-Identifier: MIT
// A file that replaces its target whole or not at all: written into a
// temporary file beside the target and renamed over it at the end, so that a
// reader never sees half of it and a failure leaves the target as it was.
#pragma once

#include <sys/types.h>

#include <string>

namespace qel_cli {

struct TReplacementFile {
    int fd = -1;            // open for writing, close-on-exec
    std::string temporary;  // the temporary file, in the target's folder
    std::string target;     // the file it replaces; a link's end, so a link stays a link
};

// Makes the temporary file for target: with target's mode where target
// exists, otherwise with new_file_mode. Returns an errno value on failure
// (nothing is left behind), 0 on success.
int OpenReplacement(const std::string& target, mode_t new_file_mode, TReplacementFile& file);

// Syncs and closes the file, then renames it over its target. Returns an
// errno value on failure, with the temporary file removed, and says in
// written whether the failure came only after the content was safely
// written (at the rename); 0 on success.
int CommitReplacement(TReplacementFile& file, bool& written);

// Closes the file, if open, and removes the temporary file.
void AbandonReplacement(TReplacementFile& file);

}  // namespace qel_cli
