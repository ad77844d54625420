// SPDX-License-Identifier: MIT
// Keys from the command line or from a key file, checked for what the
// command does with them. A key file's content never appears in a message:
// the file and the reason are named instead.
#pragma once

#include <optional>
#include <string_view>

#include <qel/block.hpp>

namespace qel_cli {

enum class KeyUse {
    Cipher,   // any key
    Encrypt,  // refused when its split value is 0 or 2^127 - 1
    Decrypt,  // refused as for Encrypt; the result is the inverse key
    Invert,   // refused when it has no inverse; the result is the inverse key
};

// The key for use, into key, from exactly one of argument (the text of -k or
// of a KEY argument) and file (a key file: the key's digits on its first
// line, spaces around them and a final newline ignored). Every refusal is a
// Failure with status 2. Before this returns or throws, the buffers that
// held a file's text are zeroed and the stack the reading used below the
// caller is scrubbed: nothing of the text, nor of the key, is left there.
// missing_key: the command-line error when neither is given.
void ReadKey(std::optional<std::string_view> argument, std::optional<std::string_view> file,
             KeyUse use, std::string_view missing_key, qel::TBlock128& key);

}  // namespace qel_cli
