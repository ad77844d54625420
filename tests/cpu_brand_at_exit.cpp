// SPDX-License-Identifier: MIT
// CpuBrand() still answers once exit() has begun: an atexit handler
// registered before any static object of the library was built runs after
// their destructors, and must read the same brand as main did (under ASan
// or valgrind, a read of freed memory fails the run). Exit status 0 when it
// does, 1 when not.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <qel/qel.hpp>

namespace {

char g_brand_in_main[64];

void AskAtExit() {
    const std::string brand = qel::CpuBrand();
    if (brand != g_brand_in_main) {
        std::fprintf(stderr, "at exit CpuBrand() gave \"%s\", in main \"%s\"\n", brand.c_str(),
                     g_brand_in_main);
        _exit(1);
    }
    std::printf("at exit: %s\n", brand.c_str());
}

// Before every static initialiser of the program and the library.
__attribute__((constructor(101))) void RegisterFirst() { std::atexit(AskAtExit); }

}  // namespace

int main() {
    const std::string brand = qel::CpuBrand();
    std::snprintf(g_brand_in_main, sizeof g_brand_in_main, "%s", brand.c_str());
    return 0;
}
