// SPDX-License-Identifier: MIT
// Writes the known-answer vectors of core/known_answers/cipher_kat.tsv to standard
// output from the reference routines. The rows are chosen to reach every
// branch of the block operation: trivial messages and keys, the identity and
// the minus-one key, both parities, short and long exponents, and vectors
// that make the block before the last DLM step trivial.
#include <cstdio>
#include <random>

#include <qel/qel.hpp>

#include "block_routines.hpp"
#include "dlm.hpp"
#include "dlm_field.hpp"
#include "mod_mersenne.hpp"
#include "random.hpp"

using namespace qel;

namespace {

// A fixed seed makes every run print the same file; each Random call draws from it in turn, so
// adding or moving one changes every random block after it.
std::mt19937_64 g_engine(20261216);

TBlock128 Random() {
    TBlock128 block;
    // Each of the eight 16-bit words takes the low 16 bits of its own 64-bit draw.
    for (std::uint16_t& word : block.Words) word = std::uint16_t(g_engine());
    return block;
}

// Words 0 to 3 hold low and words 4 to 7 hold high, least significant first, e.g. Number(0,
// 0xBEEF) sets only Words[0] to 0xBEEF.
TBlock128 Number(std::uint64_t high, std::uint64_t low) {
    TBlock128 block;
    for (int i = 0; i < 4; ++i) {
        block.Words[i] = std::uint16_t(low >> (16 * i));
        block.Words[4 + i] = std::uint16_t(high >> (16 * i));
    }
    return block;
}

void Row(int direction, const TBlock128& key, const TBlock128& vector, const TBlock128& message,
         const char* comment = nullptr) {
    TBlock128 out;
    // Every expected output comes from the reference engine's CipherBlock.
    CipherBlock(*FindEngine("reference"), message, key, vector, out, std::uint8_t(direction));
    if (comment != nullptr) std::printf("# %s\n", comment);
    // The comment line comes first; then direction, key, vector, message and out, separated by
    // tabs in the order of the header line.
    std::printf("%d\t%s\t%s\t%s\t%s\n", direction, FormatBlock(key).c_str(),
                FormatBlock(vector).c_str(), FormatBlock(message).c_str(),
                FormatBlock(out).c_str());
}

// JoinBlock combines flag with the number; main calls this with flag 0 and then 1 for each value.
TBlock128 KeyWithValue(std::uint64_t high, std::uint64_t low, std::uint8_t flag) {
    TBlock128 key;
    JoinBlock(flag, Number(high, low), key);
    return key;
}

// The vector whose XOR turns the cipher's intermediate block into target, a
// trivial block, which then passes the remaining steps unchanged or
// complemented into another trivial block.
TBlock128 VectorMakingTrivial(int direction, const TBlock128& key, const TBlock128& message,
                              const TBlock128& target) {
    TBlock128 t, before_xor, vector;
    // Direction 1 repeats the steps before the XOR: DlmBlock, a complement when the parity is 0,
    // then ModMulBlock; direction 0 has only DlmBlock before it.
    if (direction == 1) {
        DlmBlock(message, key, t, 1);
        if (BlockParity(t) == 0) ComplementBlock(t);
        ModMulBlock(t, key, before_xor);
    } else {
        DlmBlock(message, key, before_xor, 0);
    }
    // before_xor XOR vector then gives target, word by word.
    for (int w = 0; w < 8; ++w) vector.Words[w] = before_xor.Words[w] ^ target.Words[w];
    return vector;
}

}  // namespace

int main() {
    const TBlock128 zero{};
    const TBlock128 top = Number(0x8000000000000000ULL, 0);
    const TBlock128 modulus = Number(0x7FFFFFFFFFFFFFFFULL, ~0ULL);
    const TBlock128 all = Number(~0ULL, ~0ULL);
    // 0, 2^127, 2^127 - 1 and 2^128 - 1.
    const TBlock128 trivial[] = {zero, top, modulus, all};

    std::printf("# direction\tkey\tvector\tmessage\tout\n");
    std::printf(
        "# CipherBlock(message, key, vector, out, direction); blocks are 128-bit numbers\n");
    std::printf("# in hexadecimal, most significant digit first.\n");
    // Direction 1 first, then 0, each drawing fresh random blocks, so the two halves share no
    // random values.
    for (int direction : {1, 0}) {
        const TBlock128 key = Random();
        Row(direction, key, zero, zero, "trivial messages with the zero vector");
        // Starts at 1 because the zero message was written just above with the comment.
        for (int i = 1; i < 4; ++i) Row(direction, key, zero, trivial[i]);

        Row(direction, KeyWithValue(0, 1, 0), Random(), Random(),
            "keys of split value 1, both parities");
        Row(direction, KeyWithValue(0, 1, 1), Random(), Random());
        Row(direction, KeyWithValue(0, 2, 0), Random(), Random(), "keys of split value 2");
        Row(direction, KeyWithValue(0, 2, 1), Random(), Random());
        Row(direction, KeyWithValue(0x7FFFFFFFFFFFFFFFULL, ~0ULL - 1, 0), Random(), Random(),
            "keys of split value 2^127 - 2, minus one");
        Row(direction, KeyWithValue(0x7FFFFFFFFFFFFFFFULL, ~0ULL - 1, 1), Random(), Random());

        Row(direction, zero, Random(), Random(),
            "keys of split value 0 and 2^127 - 1 destroy information");
        for (int i = 1; i < 4; ++i) Row(direction, trivial[i], Random(), Random());

        Row(direction, Number(0, 0xBEEF), Random(), Random(),
            "a short exponent: only word 0 nonzero");
        // Bit 62 of high is bit 126 of the block.
        Row(direction, Number(0x4000000000000000ULL, 0x1234), Random(), Random(),
            "the longest exponent DlmBlock passes: bit 126 set");
        Row(direction, Number(0, ~0ULL), Random(), Random(), "a long run of ones, then zeros");

        const TBlock128 message = Random();
        Row(direction, Random(), message, message, "vector equal to the message");
        Row(direction, Random(), zero, Random(), "zero vector");

        // The same key and message serve both targets, so the two rows differ only in vector and
        // out.
        const TBlock128 k = Random();
        const TBlock128 m = Random();
        Row(direction, k, VectorMakingTrivial(direction, k, m, zero), m,
            "vectors that make the intermediate block trivial");
        Row(direction, k, VectorMakingTrivial(direction, k, m, modulus), m);

        for (int i = 0; i < 6; ++i) {
            const TBlock128 r_key = Random();
            const TBlock128 r_vector = Random();
            const TBlock128 r_message = Random();
            // Only the first of the six random rows carries the comment.
            Row(direction, r_key, r_vector, r_message, i == 0 ? "random blocks" : nullptr);
        }
    }
    return 0;
}
