// SPDX-License-Identifier: MIT
// Encrypts a few blocks, decrypts them again under the inverse key and
// checks that the round trip gives them back. Exit status 0 when it does.
#include <qel/qel.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

qel::TBlock128 Block(const char* text) {
    qel::TBlock128 block{};
    if (!qel::ParseBlock(text, block)) {
        std::fprintf(stderr, "encrypt_decrypt: bad block \"%s\"\n", text);
        std::exit(2);
    }
    return block;
}

}  // namespace

int main() {
    std::printf("qel %s, engine %s\n", QEL_VERSION_STRING, qel::ActiveEngine().Name);

    qel::TBlock128 key = Block("2319abcdd98d0dbb80806f3994b84956");
    const qel::TBlock128 vector = Block("0d40096859d23a8acb615b66f1630488");
    qel::TBlock128 inverse{};
    if (!qel::InverseKey(key, inverse)) {
        std::fprintf(stderr, "encrypt_decrypt: the key has no inverse\n");
        return 1;
    }

    const std::vector<qel::TBlock128> messages = {Block("1"), Block("abc"),
                                                  Block("0123456789abcdef0123456789abcdef")};
    std::vector<qel::TBlock128> encrypted(messages.size()), decrypted(messages.size());
    qel::CipherBlocks(messages, key, vector, encrypted, 1);
    qel::CipherBlocks(encrypted, inverse, vector, decrypted, 0);

    int wrong = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const bool same = decrypted[i] == messages[i];
        wrong += same ? 0 : 1;
        std::printf("%s -> %s -> %s %s\n", qel::FormatBlock(messages[i]).c_str(),
                    qel::FormatBlock(encrypted[i]).c_str(), qel::FormatBlock(decrypted[i]).c_str(),
                    same ? "ok" : "DIFFERENT");
    }

    // The keys are secrets: wipe them before their memory is given back.
    qel::SecureZero(key);
    qel::SecureZero(inverse);
    if (wrong != 0) {
        std::fprintf(stderr, "encrypt_decrypt: %d of %zu blocks did not come back\n", wrong,
                     messages.size());
        return 1;
    }
    std::printf("all %zu blocks came back\n", messages.size());
    return 0;
}
