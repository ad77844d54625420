// SPDX-License-Identifier: MIT
#include "replacement_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qel_cli {

// The record is reset first, so after a failure fd is -1 and no temporary name remains from an
// earlier use of the same record.
int OpenReplacement(const std::string& target, mode_t new_file_mode, TReplacementFile& file) {
    file = TReplacementFile{};
    file.target = target;
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists) {
        // Only an existing target is resolved. realpath follows links, so the rename replaces the
        // link's end and the link stays a link. When realpath fails, the path is used as given.
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            file.target = real;
            std::free(real);
        }
    }
    const std::size_t slash = file.target.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "" : file.target.substr(0, slash + 1);
    const std::string base =
        slash == std::string::npos ? file.target : file.target.substr(slash + 1);
    // The temporary file sits in the target's folder, so the rename stays on one filesystem. For
    // example, "out/r.json" gives "out/.r.json.qel-XXXXXX", and mkostemp replaces the six X's in
    // place.
    file.temporary = directory + "." + base + ".qel-XXXXXX";
    file.fd = ::mkostemp(file.temporary.data(), O_CLOEXEC);
    if (file.fd < 0) return errno;
    // Only the permission bits (07777) of the old mode are copied; the file type bits are masked
    // off.
    if (::fchmod(file.fd, exists ? old.st_mode & 07777 : new_file_mode) != 0) {
        const int error = errno;
        AbandonReplacement(file);
        return error;
    }
    return 0;
}

int CommitReplacement(TReplacementFile& file, bool& written) {
    int error = 0;
    if (::fsync(file.fd) != 0) error = errno;
    if (::close(file.fd) != 0 && error == 0) error = errno;
    file.fd = -1;
    // written is true only when both sync and close succeeded. A rename that fails later leaves it
    // true.
    written = error == 0;
    if (written && ::rename(file.temporary.c_str(), file.target.c_str()) != 0) error = errno;
    // Any failure removes the temporary file. The target is untouched, because the rename has
    // either not been tried or did not happen.
    if (error != 0) ::unlink(file.temporary.c_str());
    return error;
}

void AbandonReplacement(TReplacementFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
    ::unlink(file.temporary.c_str());
}

}  // namespace qel_cli
