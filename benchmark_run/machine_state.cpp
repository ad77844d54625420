// SPDX-License-Identifier: MIT
#include "benchmark_run/machine_state.hpp"

#include <linux/perf_event.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include <qel/engine.hpp>

namespace qel_cli {
namespace {

std::optional<std::string> FirstLine(const char* path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    return line;
}

std::string Boost() {
    // The generic switch (acpi-cpufreq, amd-pstate), then intel_pstate's,
    // whose sense is the other way round.
    if (const auto boost = FirstLine("/sys/devices/system/cpu/cpufreq/boost"))
        return *boost == "1" ? "on" : *boost == "0" ? "off" : *boost;
    if (const auto no_turbo = FirstLine("/sys/devices/system/cpu/intel_pstate/no_turbo"))
        return *no_turbo == "0" ? "on" : *no_turbo == "1" ? "off" : *no_turbo;
    return kNotExposed;
}

double OwnCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every CPU's busy time from /proc/stat's first line: user, nice, system,
// irq and softirq (guest time is inside user; idle, iowait and time stolen
// by the hypervisor are not this machine's processes at work).
std::optional<double> MachineBusySeconds() {
    const auto line = FirstLine("/proc/stat");
    if (!line || line->rfind("cpu ", 0) != 0) return std::nullopt;
    std::istringstream fields(line->substr(4));
    unsigned long long user, nice, system, idle, iowait, irq, softirq;
    if (!(fields >> user >> nice >> system >> idle >> iowait >> irq >> softirq))
        return std::nullopt;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    return double(user + nice + system + irq + softirq) / double(ticks);
}

}  // namespace

MachineFacts ReadMachineFacts() {
    MachineFacts facts{int(::sysconf(_SC_NPROCESSORS_ONLN)), qel::CpuHypervisorPresent(),
                       kNotExposed, Boost()};
    if (facts.logical_cpus < 1) facts.logical_cpus = 1;
    if (const auto governor = FirstLine("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor"))
        facts.governor = *governor;
    return facts;
}

BusyMeter::BusyMeter()
    : machine_busy_seconds_(MachineBusySeconds()),
      own_seconds_(OwnCpuSeconds()),
      wall_seconds_(WallSeconds()) {}

std::optional<double> BusyMeter::OthersCpuUse() const {
    const std::optional<double> busy = MachineBusySeconds();
    const double wall = WallSeconds() - wall_seconds_;
    if (!busy || !machine_busy_seconds_ || wall <= 0) return std::nullopt;
    // /proc/stat counts whole clock ticks, and the kernel samples who runs
    // at its own ticks, while this process's time is exact: two ticks of the
    // difference are the counts' resolution, not another process.
    const double resolution = 2.0 / double(::sysconf(_SC_CLK_TCK));
    const double others =
        (*busy - *machine_busy_seconds_) - (OwnCpuSeconds() - own_seconds_) - resolution;
    return others > 0 ? others / wall : 0.0;
}

std::optional<std::uint64_t> AvailableMemory() {
    std::optional<std::uint64_t> least;
    const auto take = [&](std::uint64_t bytes) {
        if (!least || bytes < *least) least = bytes;
    };
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    std::uint64_t kilobytes = 0;
    while (meminfo >> name >> kilobytes)
        if (name == "MemAvailable:") {
            take(kilobytes * 1024);
            break;
        } else {
            meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            take(std::uint64_t(limit.rlim_cur));
    }
    return least;
}

std::optional<double> LoadAverage() {
    double load = 0;
    if (::getloadavg(&load, 1) != 1) return std::nullopt;
    return load;
}

CycleCounter::CycleCounter() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_CPU_CYCLES;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    attr.inherit = 1;  // the worker threads started later
    attr.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
    fd_ = int(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    if (fd_ >= 0) return;
    const int error = errno;
    why_ = std::string("perf_event_open: ") + std::strerror(error);
    if (error == EACCES || error == EPERM) {
        const auto paranoid = FirstLine("/proc/sys/kernel/perf_event_paranoid");
        why_ += paranoid ? " (kernel.perf_event_paranoid is " + *paranoid + ")"
                         : " (not allowed for this process)";
    } else if (error == ENOENT || error == EOPNOTSUPP || error == ENODEV) {
        why_ += " (no hardware cycle counter here, as on a virtual machine without a PMU)";
    } else if (error == ENOSYS) {
        why_ += " (not in this kernel)";
    }
}

CycleCounter::~CycleCounter() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint64_t> CycleCounter::Read() const {
    if (fd_ < 0) return std::nullopt;
    std::uint64_t values[3];  // count, time enabled, time running
    if (::read(fd_, values, sizeof values) != ssize_t(sizeof values)) return std::nullopt;
    // A counter shared out with others (multiplexed) was not counting all
    // the time: no figure rather than a scaled guess.
    if (values[1] == 0 || values[2] != values[1]) return std::nullopt;
    return values[0];
}

std::string UtcDate() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace qel_cli
