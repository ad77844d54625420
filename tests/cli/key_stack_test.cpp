// SPDX-License-Identifier: MIT
// The first key that a fresh process reads leaves nothing of itself on the
// stack below the caller: no 4-byte piece of a key file's text (or of the
// text given as an argument), of the key, or of the inverse key that
// decrypt and inverse make of it, at any alignment. The program writes a
// key file with a fresh random key, then executes itself anew to read it
// before anything else, so that every routine the reading reaches runs for
// the first time in that process, lazy symbol binding included, as in qel.
//   qel_key_stack_test cipher|encrypt|decrypt|invert file|argument
// Exit status 1 when a piece is found, 2 on a bad argument.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <qel/qel.hpp>

#include "keys.hpp"
#include "output.hpp"

namespace {

constexpr std::size_t kDepth = 64 * 1024;  // twice what the reading scrubs

// The needles are kept masked, so that the scanner's frame and registers
// never hold them in the clear.
constexpr std::uint32_t kMask = 0x5A5A'A5A5u;

std::uintptr_t StackPointer() {
    volatile char here = 0;
    return reinterpret_cast<std::uintptr_t>(&here);
}

// Fills the dead stack with a pattern, so that only the reading's leftovers
// can match.
__attribute__((noinline)) void ClearBelowStack() {
    volatile unsigned char area[kDepth + 256];
    for (std::size_t i = 0; i < sizeof area; ++i) area[i] = 0xEE;
}

// The dead stack below the caller's frame, as the reading left it; static,
// so that taking it allocates nothing.
unsigned char captured[kDepth];

__attribute__((noinline)) void CaptureBelowStack() {
    const std::uintptr_t top = StackPointer() - 256;
    const auto* bytes = reinterpret_cast<const volatile unsigned char*>(top - kDepth);
    for (std::size_t i = 0; i < kDepth; ++i) captured[i] = bytes[i];
}

// Depths below the caller's frame where a masked needle shows.
std::vector<std::size_t> FindInCapture(const std::vector<std::uint32_t>& masked_needles) {
    std::vector<std::size_t> depths;
    for (std::size_t i = 0; i + 4 <= kDepth; ++i) {
        const std::uint32_t word =
            std::uint32_t(captured[i]) | std::uint32_t(captured[i + 1]) << 8 |
            std::uint32_t(captured[i + 2]) << 16 | std::uint32_t(captured[i + 3]) << 24;
        for (const std::uint32_t needle : masked_needles)
            if ((word ^ kMask) == needle) depths.push_back(kDepth - i);
    }
    return depths;
}

// Every 4-byte piece of bytes, masked.
void AddPieces(std::string_view bytes, std::vector<std::uint32_t>& needles) {
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        std::uint32_t piece = 0;
        for (int b = 3; b >= 0; --b) piece = piece << 8 | static_cast<unsigned char>(bytes[i + b]);
        needles.push_back(piece ^ kMask);
    }
}

void AddPieces(const qel::TBlock128& block, std::vector<std::uint32_t>& needles) {
    AddPieces(std::string_view(reinterpret_cast<const char*>(block.Words), sizeof block.Words),
              needles);
}

// Reads the key once, as qel does, and takes the stack below this frame.
__attribute__((noinline)) void ReadAndCapture(std::optional<std::string_view> argument,
                                              std::optional<std::string_view> file,
                                              qel_cli::KeyUse use, qel::TBlock128& key) {
    ClearBelowStack();
    qel_cli::ReadKey(argument, file, use, "no key", key);
    CaptureBelowStack();
}

// The fresh process: argv is USE FROM PATH DIGITS. Nothing but reading the
// key comes before the capture; the file is removed after it.
int Probe(char** argv) {
    const char u = argv[1][0];
    const qel_cli::KeyUse use = u == 'c'   ? qel_cli::KeyUse::Cipher
                                : u == 'e' ? qel_cli::KeyUse::Encrypt
                                : u == 'd' ? qel_cli::KeyUse::Decrypt
                                           : qel_cli::KeyUse::Invert;
    const bool from_file = argv[2][0] == 'f';
    qel::TBlock128 key{};
    try {
        if (from_file)
            ReadAndCapture(std::nullopt, std::string_view(argv[3]), use, key);
        else
            ReadAndCapture(std::string_view(argv[4]), std::nullopt, use, key);
    } catch (const qel_cli::Failure& failure) {
        std::fprintf(stderr, "qel_key_stack_test: %s\n", failure.message.c_str());
        ::unlink(argv[3]);
        return 1;
    }
    ::unlink(argv[3]);

    const std::string_view digits = argv[4];
    qel::TBlock128 value, inverse;
    qel::ParseBlock(digits, value);
    qel::InverseKey(value, inverse);
    const bool inverted = use == qel_cli::KeyUse::Decrypt || use == qel_cli::KeyUse::Invert;
    if (key != (inverted ? inverse : value)) {
        std::fprintf(stderr, "qel_key_stack_test: the key read is wrong\n");
        return 1;
    }
    std::vector<std::uint32_t> needles;
    AddPieces(digits, needles);
    AddPieces(value, needles);
    AddPieces(inverse, needles);
    const std::vector<std::size_t> depths = FindInCapture(needles);
    for (const std::size_t depth : depths) {
        std::fprintf(stderr, "a piece of the key at depth %zu below the caller:", depth);
        for (int k = -8; k < 24; ++k) std::fprintf(stderr, " %02x", captured[kDepth - depth + k]);
        std::fprintf(stderr, "\n");
    }
    std::printf("%s from %s: %zu pieces of the key left below the caller\n", argv[1], argv[2],
                depths.size());
    return depths.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5) return Probe(argv);
    const std::string_view uses[] = {"cipher", "encrypt", "decrypt", "invert"};
    const bool known_use = argc == 3 && std::find(std::begin(uses), std::end(uses),
                                                  std::string_view(argv[1])) != std::end(uses);
    const std::string_view from = argc == 3 ? argv[2] : "";
    if (!known_use || (from != "file" && from != "argument")) {
        std::fprintf(stderr,
                     "usage: qel_key_stack_test cipher|encrypt|decrypt|invert file|argument\n");
        return 2;
    }
    // A fresh random key, its split value neither 0 nor 2^127 - 1.
    std::random_device device;
    std::string digits;
    for (int i = 0; i < 32; ++i) digits += "0123456789abcdef"[device() % 16];
    digits[0] = '4';
    std::string path = (getenv("TMPDIR") != nullptr ? std::string(getenv("TMPDIR")) : "/tmp") +
                       "/qel_key_stack_XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return 2;
    ::close(fd);
    std::ofstream(path) << "  0x" << digits << "\n";
    char* const args[] = {argv[0], argv[1], argv[2], path.data(), digits.data(), nullptr};
    ::execv("/proc/self/exe", args);
    std::perror("qel_key_stack_test: execv");
    ::unlink(path.c_str());
    return 2;
}
