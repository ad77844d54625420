// SPDX-License-Identifier: MIT
// The registers an entry point leaves to its caller hold no 4-byte piece of
// the key, of its split value (and the exponent taken from it) or of the
// messages, on every engine this CPU runs; where the CPU has AVX-512,
// zmm16-31 (which VZEROALL does not reach) are zero. The registers are
// stored by the caller's first instructions after the return.
//
// Built only without sanitizers, whose hooks run after the library's code.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engines/cpu.hpp"
#include "registers_after_call.hpp"
#include "test_support.hpp"

using namespace qel;
using namespace qel_test;
using namespace qel_registers;

namespace {

std::uint64_t Word(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

TVectorForm FormOfThisCpu() {
    if (CpuFeatureState(TCpuFeature::Avx512F) == TFeatureState::Usable &&
        CpuFeatureState(TCpuFeature::Avx512Bw) == TFeatureState::Usable)
        return kZmm;
    if (CpuFeatureState(TCpuFeature::Avx2) == TFeatureState::Usable) return kYmm;
    return kXmm;
}

using TBlockWithEngine = void (*)(const TEngine&, const TBlock128&, const TBlock128&,
                                  const TBlock128&, TBlock128&, std::uint8_t);
using TBlock = void (*)(const TBlock128&, const TBlock128&, const TBlock128&, TBlock128&,
                        std::uint8_t);
using TBlocksWithEngine = void (*)(const TEngine&, std::span<const TBlock128>, const TBlock128&,
                                   const TBlock128&, std::span<TBlock128>, std::uint8_t);
using TBlocks = void (*)(std::span<const TBlock128>, const TBlock128&, const TBlock128&,
                         std::span<TBlock128>, std::uint8_t);
using TInverse = bool (*)(const TBlock128&, TBlock128&);

// The words of each entry point's arguments: a span is two words (pointer,
// size), and on x86-64 one that no longer fits the registers goes to the
// stack whole while the later byte still takes the last register.
TCallWords BlockWithEngine(const TEngine& engine, const TBlock128& message, const TBlock128& key,
                           const TBlock128& vector, TBlock128& out, std::uint8_t direction) {
    return {reinterpret_cast<const void*>(static_cast<TBlockWithEngine>(&CipherBlock)),
            {Word(&engine), Word(&message), Word(&key), Word(&vector), Word(&out), direction}};
}

TCallWords Block(const TBlock128& message, const TBlock128& key, const TBlock128& vector,
                 TBlock128& out, std::uint8_t direction) {
    return {reinterpret_cast<const void*>(static_cast<TBlock>(&CipherBlock)),
            {Word(&message), Word(&key), Word(&vector), Word(&out), direction}};
}

TCallWords BlocksWithEngine(const TEngine& engine, const std::vector<TBlock128>& messages,
                            const TBlock128& key, const TBlock128& vector,
                            std::vector<TBlock128>& out, std::uint8_t direction) {
    TCallWords call{reinterpret_cast<const void*>(static_cast<TBlocksWithEngine>(&CipherBlocks)),
                    {}};
    const std::uint64_t m = Word(messages.data()), n = messages.size(), o = Word(out.data());
#if defined(__x86_64__)
    const std::uint64_t words[8] = {Word(&engine), m,         n, Word(&key),
                                    Word(&vector), direction, o, out.size()};
#else
    const std::uint64_t words[8] = {Word(&engine), m, n,          Word(&key),
                                    Word(&vector), o, out.size(), direction};
#endif
    std::memcpy(call.Word, words, sizeof words);
    return call;
}

TCallWords Blocks(const std::vector<TBlock128>& messages, const TBlock128& key,
                  const TBlock128& vector, std::vector<TBlock128>& out, std::uint8_t direction) {
    return {reinterpret_cast<const void*>(static_cast<TBlocks>(&CipherBlocks)),
            {Word(messages.data()), messages.size(), Word(&key), Word(&vector), Word(out.data()),
             out.size(), direction}};
}

TCallWords Inverse(const TBlock128& key, TBlock128& inverse) {
    return {reinterpret_cast<const void*>(static_cast<TInverse>(&InverseKey)),
            {Word(&key), Word(&inverse)}};
}

// The 4-byte pieces of the key, of its split value and of that shifted
// right by one, and of the messages.
std::vector<std::uint32_t> Needles(const TBlock128& key, const std::vector<TBlock128>& messages) {
    std::vector<std::uint32_t> needles;
    const u128 split = N(key) & kM;  // the key is odd
    std::vector<u128> values = {N(key), split, split >> 1};
    for (const TBlock128& m : messages) values.push_back(N(m));
    for (u128 value : values)
        for (int i = 0; i < 4; ++i) needles.push_back(std::uint32_t(value >> (32 * i)));
    return needles;
}

// Where a needle shows in the stored registers, as "rcx" or "vector 17".
std::vector<std::string> Findings(const TRegisterFile& r, const std::vector<std::uint32_t>& needles,
                                  TVectorForm form) {
    std::vector<std::string> found;
    const auto scan = [&](const std::uint8_t* bytes, std::size_t size, const std::string& name) {
        for (std::size_t i = 0; i + 4 <= size; ++i) {
            std::uint32_t word;
            std::memcpy(&word, bytes + i, 4);
            for (std::uint32_t needle : needles)
                if (word == needle) {
                    found.push_back(name + " byte " + std::to_string(i));
                    return;
                }
        }
    };
    for (int g = 0; g < 32; ++g)
        scan(reinterpret_cast<const std::uint8_t*>(&r.General[g]), 8,
             "general " + std::to_string(g));
    for (int v = 0; v < 32; ++v) scan(r.Vector[v], 64, "vector " + std::to_string(v));
    for (int k = 0; k < 8; ++k)
        scan(reinterpret_cast<const std::uint8_t*>(&r.Mask[k]), 8, "mask " + std::to_string(k));
    if (form == kZmm)
        for (int v = 16; v < 32; ++v)
            for (int b = 0; b < 64; ++b)
                if (r.Vector[v][b] != 0) {
                    found.push_back("zmm" + std::to_string(v) + " not zero");
                    break;
                }
    return found;
}

class RegistersAfterCall : public ::testing::Test {
protected:
    // An odd key, whose split value is the key without bit 127, with no
    // 4-byte piece that is 0 or all ones.
    void SetUp() override {
        RandomBlocks random(0xC1EA4);
        key_ = Pieceful(random);
        if (BlockParity(key_) == 0) key_.Words[0] ^= 1;
        for (int i = 0; i < 9; ++i) messages_.push_back(Pieceful(random));
        vector_ = Pieceful(random);
        needles_ = Needles(key_, messages_);
    }

    static TBlock128 Pieceful(RandomBlocks& random) {
        for (;;) {
            const u128 v = random.NextNumber();
            bool ok = true;
            for (int i = 0; i < 4; ++i) {
                const std::uint32_t piece = std::uint32_t(v >> (32 * i));
                ok = ok && piece != 0 && piece != ~0u;
            }
            if (ok) return B(v);
        }
    }

    void Expect(const TCallWords& call, const std::string& what) {
        TRegisterFile registers{};
        qel_call_and_store_registers(&call, &registers, form_);
        const std::vector<std::string> found = Findings(registers, needles_, form_);
        std::string where;
        for (const std::string& f : found) where += " " + f;
        EXPECT_TRUE(found.empty()) << what << ": secret pieces in" << where;
    }

    TBlock128 key_{}, vector_{};
    std::vector<TBlock128> messages_;
    std::vector<std::uint32_t> needles_;
    TVectorForm form_ = FormOfThisCpu();
};

}  // namespace

TEST_F(RegistersAfterCall, EveryEngineAndEntryPointLeavesNoSecret) {
    const TEngine& active = ActiveEngine();
    for (const TEngine* engine : SupportedEngines()) {
        for (std::uint8_t direction : {0, 1}) {
            const std::string name =
                std::string(engine->Name) + " direction " + std::to_string(direction);
            TBlock128 expected{}, out{};
            CipherBlock(*engine, messages_[0], key_, vector_, expected, direction);
            Expect(BlockWithEngine(*engine, messages_[0], key_, vector_, out, direction),
                   name + ", CipherBlock");
            EXPECT_EQ(out, expected) << name;

            std::vector<TBlock128> blocks_expected(messages_.size()), blocks(messages_.size());
            CipherBlocks(*engine, messages_, key_, vector_, blocks_expected, direction);
            Expect(BlocksWithEngine(*engine, messages_, key_, vector_, blocks, direction),
                   name + ", CipherBlocks");
            EXPECT_EQ(blocks, blocks_expected) << name;

            ASSERT_TRUE(SetActiveEngine(*engine));
            out = {};
            Expect(Block(messages_[0], key_, vector_, out, direction),
                   name + ", CipherBlock on the active engine");
            EXPECT_EQ(out, expected) << name;
            blocks.assign(messages_.size(), TBlock128{});
            Expect(Blocks(messages_, key_, vector_, blocks, direction),
                   name + ", CipherBlocks on the active engine");
            EXPECT_EQ(blocks, blocks_expected) << name;
        }
    }
    SetActiveEngine(active);
    TBlock128 expected{}, inverse{};
    ASSERT_TRUE(InverseKey(key_, expected));
    Expect(Inverse(key_, inverse), "InverseKey");
    EXPECT_EQ(inverse, expected);
}
