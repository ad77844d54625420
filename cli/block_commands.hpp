// SPDX-License-Identifier: MIT
// encrypt, decrypt and cipher: blocks from the command line or from standard
// input through the block operation; inverse; and the words for a text that
// is not a block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <qel/qel.hpp>

#include "command_line.hpp"

namespace qel_cli {

// Why ParseBlock refuses text, in words; the refused character itself is
// quoted only when show_text is set, and otherwise given by its position.
std::string WhyNotABlock(std::string_view text, bool show_text = true);

// "bad WHAT "TEXT": why (expected ...)", for a text ParseBlock refuses.
std::string BadBlockMessage(std::string_view what, std::string_view text);

// ParseBlock, or a Failure with status: where + BadBlockMessage.
qel::TBlock128 ParseOrFail(std::string_view what, std::string_view text, int status,
                           std::string_view where = {});

struct CipherJob {
    qel::TBlock128 key;
    qel::TBlock128 vector;
    std::uint8_t direction;
};

struct StreamJob;

// Runs the job on every block argument, all checked before the first result
// is written; without arguments, or with "-" alone, on the job's inputs,
// each result written before qel waits for more input. A bad line, a line
// longer than 1024 bytes, a partial binary block or a read error ends the
// run with status 1 after the results before it. An output file is
// renamed over its target at the end, and removed on any failure.
void RunCipherJob(const StreamJob& job, const std::vector<std::string_view>& blocks);

// The handlers of encrypt, decrypt, cipher and inverse.
int RunEncrypt(const ParsedCommand& parsed);
int RunDecrypt(const ParsedCommand& parsed);
int RunCipher(const ParsedCommand& parsed);
int RunInverse(const ParsedCommand& parsed);

}  // namespace qel_cli
