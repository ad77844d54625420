// SPDX-License-Identifier: MIT
#include "cpu_placement.hpp"

#include <pthread.h>

#include <cstddef>

namespace qel_placement {

std::vector<int> AllowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    // A failed query returns the empty list, which callers must not pass to CpuOfThread, since
    // that function takes a modulus by its size.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// Threads wrap round the list: with cpus {2, 5, 7}, thread 4 gets cpus[1], CPU 5.
int CpuOfThread(const std::vector<int>& cpus, int t) { return cpus[std::size_t(t) % cpus.size()]; }

bool PinThisThread(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0;
}

// saved_ records whether the old mask was read; without it no pin is tried and the destructor
// restores nothing, so the thread is not left pinned with no mask to go back to.
ScopedPin::ScopedPin(int cpu)
    : saved_(::pthread_getaffinity_np(::pthread_self(), sizeof mask_, &mask_) == 0) {
    if (saved_) PinThisThread(cpu);
}

ScopedPin::~ScopedPin() {
    if (saved_) ::pthread_setaffinity_np(::pthread_self(), sizeof mask_, &mask_);
}

}  // namespace qel_placement
