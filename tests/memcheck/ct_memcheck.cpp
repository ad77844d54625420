// SPDX-License-Identifier: MIT
// Under valgrind's memcheck: the key, the message and the vector are marked
// undefined before each CipherBlock and CipherBlocks call of a constant-time
// engine, and the key before each InverseKey call, so that memcheck reports
// every branch, conditional move and memory address that depends on them;
// the outputs are marked defined again and compared with the reference
// engine's (and the literal InverseKey's) results. Run as
//   valgrind --error-exitcode=1 qel_ct_memcheck [ENGINE...]
// (default: every constant-time engine this CPU, as valgrind shows it,
// runs, and clmul-avx512-ct's power built for 128-bit vectors, which
// valgrind runs where it hides the engine's own instructions). Outside
// valgrind the marks do nothing and only the results are checked. Exit
// status 1 on a wrong result, 2 on a bad argument.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <qel/qel.hpp>

#include "block_uint128.hpp"
#include "engines/engine_procs.hpp"
#include "inverse_key.hpp"
#include "key_text_memcheck.hpp"
#if defined(QEL_WINDOWED_POWER_XMM)
#include "windowed_power_xmm.hpp"
#endif

using namespace qel;

namespace {

using u128 = TUInt128;
constexpr u128 kOne = 1;
constexpr u128 kM = (kOne << 127) - 1;

struct Case {
    TBlock128 message, key, vector;
    std::uint8_t direction;
};

// The edge cases of every step (trivial messages, keys of split value 0, 1
// and 2^127 - 1 in both parities, blocks that become trivial on the way),
// then random blocks; each in both directions.
std::vector<Case> MakeCases() {
    std::mt19937_64 random(0x3E3C4EC);
    const auto next = [&random] { return (u128(random()) << 64) | random(); };
    const u128 keys[] = {0, kOne << 127, kM, ~u128(0), 1, 3, 2, kM - 1, next(), next()};
    const u128 messages[] = {0, kOne << 127, kM, ~u128(0), 1, next(), next()};
    std::vector<Case> cases;
    for (u128 key : keys)
        for (u128 message : messages)
            for (std::uint8_t direction : {0, 1})
                cases.push_back({BlockFromUInt128(message), BlockFromUInt128(key),
                                 BlockFromUInt128(direction ? 0 : next()), direction});
    for (int i = 0; i < 8; ++i)
        cases.push_back({BlockFromUInt128(next()), BlockFromUInt128(next()),
                         BlockFromUInt128(next()), std::uint8_t(i & 1)});
    return cases;
}

void MarkUndefined(TBlock128& block) { VALGRIND_MAKE_MEM_UNDEFINED(&block, sizeof block); }
void MarkDefined(TBlock128& block) { VALGRIND_MAKE_MEM_DEFINED(&block, sizeof block); }

// Returns the number of wrong results.
int Check(const TEngine& engine, const std::vector<Case>& cases,
          const std::vector<TBlock128>& expected) {
    int wrong = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Case c = cases[i];
        MarkUndefined(c.message);
        MarkUndefined(c.key);
        MarkUndefined(c.vector);
        TBlock128 out{};
        CipherBlock(engine, c.message, c.key, c.vector, out, c.direction);
        MarkDefined(out);
        if (out != expected[i]) {
            std::fprintf(stderr, "%s: CipherBlock case %zu: %s, expected %s\n", engine.Name, i,
                         FormatBlock(out).c_str(), FormatBlock(expected[i]).c_str());
            ++wrong;
        }
    }
    // Many blocks under one key and vector: the cases' messages, one fewer
    // in direction 1, so that the batch routines end on a full group once
    // and on a part-filled or single last block once.
    for (std::uint8_t direction : {0, 1}) {
        TBlock128 key = cases[0].key;
        TBlock128 vector = cases[1].vector;
        std::vector<TBlock128> messages;
        for (const Case& c : cases) messages.push_back(c.message);
        if (direction == 1) messages.pop_back();
        std::vector<TBlock128> want(messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i)
            CipherBlock(*FindEngine("reference"), messages[i], key, vector, want[i], direction);
        for (TBlock128& m : messages) MarkUndefined(m);
        MarkUndefined(key);
        MarkUndefined(vector);
        std::vector<TBlock128> out(messages.size());
        CipherBlocks(engine, messages, key, vector, out, direction);
        for (std::size_t i = 0; i < out.size(); ++i) {
            MarkDefined(out[i]);
            if (out[i] != want[i]) {
                std::fprintf(stderr, "%s: CipherBlocks block %zu, direction %d: %s, expected %s\n",
                             engine.Name, i, direction, FormatBlock(out[i]).c_str(),
                             FormatBlock(want[i]).c_str());
                ++wrong;
            }
        }
    }
    return wrong;
}

// InverseKey on the cases' keys, trivial ones included, each marked
// undefined; its answer and inverse compared with the literal routine's.
// Returns the number of wrong results.
int CheckInverseKey(const std::vector<Case>& cases) {
    int wrong = 0;
    for (const Case& c : cases) {
        TBlock128 want = c.message;
        const bool want_invertible = ReferenceInverseKey(c.key, want);
        TBlock128 key = c.key;
        TBlock128 inverse = c.message;
        MarkUndefined(key);
        bool invertible = InverseKey(key, inverse);
        VALGRIND_MAKE_MEM_DEFINED(&invertible, sizeof invertible);
        MarkDefined(inverse);
        if (invertible != want_invertible || inverse != want) {
            std::fprintf(stderr, "InverseKey of %s: %s, expected %s\n", FormatBlock(c.key).c_str(),
                         FormatBlock(inverse).c_str(), FormatBlock(want).c_str());
            ++wrong;
        }
    }
    return wrong;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const TEngine*> engines;
    for (int i = 1; i < argc; ++i) {
        const TEngine* engine = FindEngine(argv[i]);
        if (engine == nullptr) {
            std::fprintf(stderr, "qel_ct_memcheck: unknown engine \"%s\" (expected %s)\n", argv[i],
                         EngineNameList().c_str());
            return 2;
        }
        if (!EngineSupported(*engine)) {
            std::fprintf(stderr, "qel_ct_memcheck: engine %s cannot run here: %s\n", engine->Name,
                         EngineUnsupportedReason(*engine).c_str());
            return 2;
        }
        engines.push_back(engine);
    }
    if (argc == 1) {
        std::vector<const TEngine*> candidates;
        for (const TEngine& engine : Engines())
            if (engine.ConstantTime) candidates.push_back(&engine);
#if defined(QEL_WINDOWED_POWER_XMM)
        candidates.push_back(&kWindowedPowerXmmEngine);
#endif
        for (const TEngine* engine : candidates) {
            if (EngineSupported(*engine)) {
                engines.push_back(engine);
            } else {
                std::printf("%-30s not run: %s\n", engine->Name,
                            EngineUnsupportedReason(*engine).c_str());
            }
        }
    }
    const std::vector<Case> cases = MakeCases();
    std::vector<TBlock128> expected;
    for (const Case& c : cases) {
        TBlock128 out{};
        CipherBlock(*FindEngine("reference"), c.message, c.key, c.vector, out, c.direction);
        expected.push_back(out);
    }
    int wrong = 0;
    for (const TEngine* engine : engines) {
        const int w = Check(*engine, cases, expected);
        std::printf("%-30s %zu CipherBlock calls and 2 CipherBlocks calls: %s\n", engine->Name,
                    cases.size(), w == 0 ? "results correct" : "WRONG RESULTS");
        wrong += w;
    }
    const int inverse_wrong = CheckInverseKey(cases);
    std::printf("%-30s %zu calls: %s\n", "InverseKey", cases.size(),
                inverse_wrong == 0 ? "results correct" : "WRONG RESULTS");
    wrong += inverse_wrong;
    wrong += qel_memcheck::CheckKeyTextDecoding();
    if (engines.empty()) {
        std::fprintf(stderr, "qel_ct_memcheck: no constant-time engine runs here\n");
        return 1;
    }
    return wrong == 0 ? 0 : 1;
}
