/*
 * Counts the cores the process may use: the processors its affinity mask allows, lowered to the
 * smallest cpu.max quota on the way from its version-2 control group up to the root. Each cpu.max
 * text is read through cpuMaxCores.
 */
#include "platform/cores.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace kam {

namespace {

constexpr char kCgroupList[] = "/proc/self/cgroup";
constexpr char kCgroupRoot[] = "/sys/fs/cgroup";
constexpr char kCpuMax[] = "/cpu.max";
// The line of the unified hierarchy (version 2) in /proc/self/cgroup.
constexpr char kUnifiedPrefix[] = "0::";

int affinityCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
#endif
    // hardware_concurrency may report 0, hence the floor of 1.
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

// The limit of one cpu.max file; INT_MAX when it sets none.
int quotaCores(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const int cores = cpuMaxCores(text.str());
    // A missing file gives empty text, which cpuMaxCores reads as 0: no limit.
    return cores > 0 ? cores : INT_MAX;
}

// The smallest quota on the way from the process's group up to the root.
int cgroupCores() {
    std::ifstream list(kCgroupList);
    std::string line, path;
    while (std::getline(list, line))
        if (line.rfind(kUnifiedPrefix, 0) == 0) path = line.substr(sizeof kUnifiedPrefix - 1);
    if (path.empty() || path[0] != '/') return INT_MAX;
    int cores = INT_MAX;
    for (;;) {
        // For "/a/b" this reads /sys/fs/cgroup/a/b/cpu.max, then /a, then the root's own file.
        cores = std::min(cores, quotaCores(kCgroupRoot + (path == "/" ? "" : path) + kCpuMax));
        if (path == "/") break;
        const std::size_t slash = path.find_last_of('/');
        // A slash at index 0 means the parent is the root.
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return cores;
}

}  // namespace

int usableCores() { return std::max(1, std::min(affinityCores(), cgroupCores())); }

int cpuMaxCores(const std::string& text) {
    std::istringstream in(text);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || period <= 0) return 0;
    long long q = 0;
    const char* const end = quota.data() + quota.size();
    const auto [stop, fault] = std::from_chars(quota.data(), end, q);
    if (fault != std::errc() || stop != end || q <= 0) return 0;  // "max" or nonsense
    // Rounded up: "150000 100000" gives (150000 + 99999) / 100000 = 2.
    return static_cast<int>(std::min<long long>((q + period - 1) / period, INT_MAX));
}

}  // namespace kam
