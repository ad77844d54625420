// SPDX-License-Identifier: MIT
#include "qel/block.hpp"

#include "stack_scrub.hpp"

namespace qel {

void BlockFromBytes(const std::uint8_t bytes[16], TBlock128& block) {
    for (int i = 0; i < 8; ++i)
        block.Words[i] = std::uint16_t(bytes[2 * i] | (unsigned(bytes[2 * i + 1]) << 8));
}

void BlockToBytes(const TBlock128& block, std::uint8_t bytes[16]) {
    for (int i = 0; i < 8; ++i) {
        bytes[2 * i] = std::uint8_t(block.Words[i]);
        bytes[2 * i + 1] = std::uint8_t(block.Words[i] >> 8);
    }
}

// No library call: the first call of a lazily bound function runs the
// dynamic linker, whose frames below the caller's would keep the registers
// it saves, secrets included, where no scrub reaches.
void SecureZero(void* data, std::size_t size) {
#if defined(__x86_64__)
    __asm__ __volatile__("rep stosb" : "+D"(data), "+c"(size) : "a"(0) : "memory");
#else
    typedef std::uint64_t __attribute__((may_alias)) TWord;
    auto* p = static_cast<unsigned char*>(data);
    for (; size > 0 && reinterpret_cast<std::uintptr_t>(p) % 8 != 0; --size, ++p)
        *static_cast<volatile unsigned char*>(p) = 0;
    for (; size >= 8; size -= 8, p += 8) *reinterpret_cast<volatile TWord*>(p) = 0;
    for (; size > 0; --size, ++p) *static_cast<volatile unsigned char*>(p) = 0;
#endif
}

__attribute__((noinline)) void ScrubStack(std::size_t bytes) {
    SecureZero(__builtin_alloca(bytes), bytes);
}

}  // namespace qel
