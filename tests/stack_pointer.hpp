// SPDX-License-Identifier: MIT
// The caller's stack pointer, for the tests that look below it.
#pragma once

#include <cstdint>

namespace qel_test_stack {

inline std::uintptr_t StackPointer() {
    std::uintptr_t sp = 0;
#if defined(__x86_64__)
    __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
#elif defined(__aarch64__)
    __asm__ volatile("mov %0, sp" : "=r"(sp));
#elif defined(__s390x__)
    __asm__ volatile("lgr %0, %%r15" : "=r"(sp));
#else
    volatile char here = 0;
    sp = reinterpret_cast<std::uintptr_t>(&here);
#endif
    return sp;
}

}  // namespace qel_test_stack
