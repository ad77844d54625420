// SPDX-License-Identifier: MIT
// Checks known answers on every engine this CPU runs, each called
// explicitly, then encrypts a few blocks on the active engine, decrypts them
// again under the inverse key and checks that the round trip gives them
// back. Exit status 0 when everything agrees.
#include <qel/qel.hpp>

#include <cstdint>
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

// Rows of the project's known-answer file.
struct KnownAnswer {
    std::uint8_t direction;
    const char *key, *vector, *message, *out;
};
constexpr KnownAnswer kKnownAnswers[] = {
    {1, "b3d41f512a817bdfaa0a8fe3baf80397", "00000000000000000000000000000000",
     "ed66c32d2c58a9b589679985e7115ebd", "227872c6a9eb1f058b17813f8e5325e0"},
    {1, "83c0d9064f5ff937ba8e908f8877b2aa", "6312db2e65d2c07433ffed6cbd3bc470",
     "4653cfbfc6f45a6baea47cf128e59b0e", "888f231157e7dd7e22db3643b9303a61"},
    {0, "00000000000000000000000000000001", "6ee5cc8c3f6eaf26582f0c15b9e250a1",
     "0213df89cb595ff27d06685898df0a4e", "6cf61305f437f0d42529644d213d5aef"},
};

// The known answers on the engine; the number of wrong ones.
int CheckKnownAnswers(const qel::TEngine& engine) {
    int wrong = 0;
    for (const KnownAnswer& k : kKnownAnswers) {
        qel::TBlock128 out{};
        qel::CipherBlock(engine, Block(k.message), Block(k.key), Block(k.vector), out, k.direction);
        if (out != Block(k.out)) {
            std::fprintf(stderr, "encrypt_decrypt: %s gives %s for %s, expected %s\n", engine.Name,
                         qel::FormatBlock(out).c_str(), k.message, k.out);
            ++wrong;
        }
    }
    return wrong;
}

}  // namespace

int main() {
    std::printf("qel %s, engine %s\n", QEL_VERSION_STRING, qel::ActiveEngine().Name);

    int wrong_answers = 0;
    for (const qel::TEngine& engine : qel::Engines()) {
        if (!qel::EngineSupported(engine)) continue;
        const int wrong = CheckKnownAnswers(engine);
        std::printf("engine %s: known answers %s\n", engine.Name, wrong == 0 ? "ok" : "WRONG");
        wrong_answers += wrong;
    }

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
    if (wrong_answers != 0) return 1;
    if (wrong != 0) {
        std::fprintf(stderr, "encrypt_decrypt: %d of %zu blocks did not come back\n", wrong,
                     messages.size());
        return 1;
    }
    std::printf("all %zu blocks came back\n", messages.size());
    return 0;
}
