// encrypt, decrypt, cipher and inverse: blocks from the command line or from
// standard input through the block operation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <qel/qel.hpp>

namespace qel_cli {

// ParseBlock, or a Failure with status: where + "bad " + what + the text and
// the reason it is not a block.
qel::TBlock128 ParseOrFail(std::string_view what, std::string_view text, int status,
                           std::string_view where = {});

// The key for encrypt and decrypt: a Failure with status 2 when its split
// value is 0 or 2^127 - 1, since such a key destroys information.
qel::TBlock128 ParseUsableKey(std::string_view text);

// The inverse of a key given as text; a Failure with status 2 when there is
// none.
qel::TBlock128 ParseInvertibleKey(std::string_view text);

struct CipherJob {
    qel::TBlock128 key;
    qel::TBlock128 vector;
    std::uint8_t direction;
};

// Runs the job on every block argument, all checked before the first result
// is written; without arguments, on the lines of standard input, each result
// written before qel waits for more input. A bad line, a line longer than
// 1024 bytes or a read error ends the run with status 1 after the results of
// the lines before it.
void RunCipherJob(const CipherJob& job, const std::vector<std::string>& blocks);

}  // namespace qel_cli
