// SPDX-License-Identifier: MIT
#include "speed/exports.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output.hpp"
#include "replacement_file.hpp"

namespace qel_cli {

void WriteExport(std::string_view option, const std::string& path, const std::string& content) {
    // The file name is quoted once, for every message below.
    const std::string file = FileName(path);
    const auto fail = [&](int error) {
        Fail(kExitFailure, std::string(option) + " " + file + ": " + std::strerror(error));
    };
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    // Both checks come before any temporary file is made. A directory is reported with EISDIR's
    // text, and anything else that is not a regular file with its own message.
    if (exists && S_ISDIR(existing.st_mode)) fail(EISDIR);
    if (exists && !S_ISREG(existing.st_mode))
        Fail(kExitFailure, std::string(option) + " " + file + ": not a regular file");
    // umask can only be read by setting it, so it is set to 0 and restored at once. A new file
    // gets 0666 less the mask; for example, umask 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    TReplacementFile replacement;
    if (const int error = OpenReplacement(path, 0666 & ~mask, replacement); error != 0) fail(error);
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t n =
            ::write(replacement.fd, content.data() + written, content.size() - written);
        // An interrupted write is retried. A short write loops on with the rest of the content.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            // The temporary file is removed before fail, since Fail does not return.
            AbandonReplacement(replacement);
            fail(error);
        }
        written += std::size_t(n);
    }
    bool written = false;
    // Whatever step fails, CommitReplacement has already removed the temporary file, so path is
    // left as it was.
    if (const int error = CommitReplacement(replacement, written); error != 0) fail(error);
}

}  // namespace qel_cli
