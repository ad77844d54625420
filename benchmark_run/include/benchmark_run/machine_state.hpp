// SPDX-License-Identifier: MIT
// What qel speed records about the machine it times on: whether it runs
// under a hypervisor, frequency scaling, how busy the machine was, and the
// core cycle counter where the kernel grants one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qel_cli {

inline constexpr const char* kNotExposed = "not exposed";

struct MachineFacts {
    int logical_cpus;                // online
    std::optional<bool> hypervisor;  // CPUID's hypervisor bit; unknown off x86
    std::string governor;            // the frequency governor, or kNotExposed
    std::string boost;               // "on", "off", or kNotExposed
};
MachineFacts ReadMachineFacts();

// The busy time of every CPU and of this process, read at the start and the
// end of the timed work, to tell how much of the machine others used.
class BusyMeter {
public:
    BusyMeter();  // the first reading
    // CPUs' worth used by other processes since the first reading: the
    // machine's busy time less this process's own, over the wall time.
    // Nothing when /proc/stat cannot be read.
    std::optional<double> OthersCpuUse() const;

private:
    std::optional<double> machine_busy_seconds_;
    double own_seconds_;
    double wall_seconds_;
};

// The bytes this process can still allocate: the least of the kernel's
// estimate of available memory and the address-space and data limits;
// nothing when none of them is known.
std::optional<std::uint64_t> AvailableMemory();

// The 1-minute load average, or nothing.
std::optional<double> LoadAverage();

// A core cycle counter for this process and the threads it starts later,
// user space only.
class CycleCounter {
public:
    CycleCounter();
    ~CycleCounter();
    CycleCounter(const CycleCounter&) = delete;
    CycleCounter& operator=(const CycleCounter&) = delete;

    bool Available() const { return fd_ >= 0; }
    const std::string& Why() const { return why_; }  // why not, when not available
    // Cycles counted so far by the process and its finished threads; nothing
    // when the counter could not be read or did not run the whole time.
    std::optional<std::uint64_t> Read() const;

private:
    int fd_ = -1;
    std::string why_;
};

// The current time as ISO 8601 UTC, "2026-12-17T14:20:05Z".
std::string UtcDate();

}  // namespace qel_cli
