// SPDX-License-Identifier: MIT
// Where timed threads run: each on its own CPU of those the process may
// use, the same for qel speed and the benchmark suite, so that their
// threaded figures are taken alike.
#pragma once

#include <sched.h>

#include <vector>

namespace qel_placement {

// The CPUs this process may run on (taskset, cgroups), in increasing order;
// empty when the kernel does not say.
std::vector<int> AllowedCpus();

// The CPU of thread t (from 0) of a timed run: the t-th of cpus, taken in
// turn again when there are more threads than CPUs. cpus is not empty.
int CpuOfThread(const std::vector<int>& cpus, int t);

// Places the calling thread on one CPU; false when that is refused.
bool PinThisThread(int cpu);

// The calling thread placed on one CPU for the object's lifetime, then
// given back the CPUs it had.
class ScopedPin {
public:
    explicit ScopedPin(int cpu);
    ~ScopedPin();
    ScopedPin(const ScopedPin&) = delete;
    ScopedPin& operator=(const ScopedPin&) = delete;

private:
    bool saved_;
    cpu_set_t mask_;
};

}  // namespace qel_placement
