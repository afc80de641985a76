#include "parallel/thread_limit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "tovra/tovra.hpp"

namespace tovra {
namespace {

// One control-group hierarchy that limits CPU time: where it is mounted, the
// part of it mounted there, and the process's group in it.
struct CpuGroup {
    bool version2 = false;
    std::string mount, root, group;
};

bool has_word(const std::string& list, const std::string& word) {
    return ("," + list + ",").find("," + word + ",") != std::string::npos;
}

std::vector<CpuGroup> cpu_groups(const ReadText& read) {
    std::vector<CpuGroup> found;
    std::istringstream mounts(read("/proc/self/mountinfo"));
    for (std::string line; std::getline(mounts, line);) {
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER_OPTIONS
        std::istringstream fields(line);
        std::string id, parent, device, root, point, word, type, source, options;
        fields >> id >> parent >> device >> root >> point;
        while (fields >> word && word != "-") {
        }
        fields >> type >> source >> options;
        if (type == "cgroup2" || (type == "cgroup" && has_word(options, "cpu")))
            found.push_back({type == "cgroup2", point, root, ""});
    }
    // ID:CONTROLLERS:PATH, CONTROLLERS empty for version 2.
    std::istringstream membership(read("/proc/self/cgroup"));
    for (std::string line; std::getline(membership, line);) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        for (CpuGroup& g : found)
            if (g.version2 ? controllers.empty() : has_word(controllers, "cpu"))
                g.group = line.substr(second + 1);
    }
    return found;
}

// The positive number `text` begins with, else 0.
double leading_number(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    return end != start && value > 0 ? value : 0;
}

// CPUs' worth of time a group's own limit allows, rounded up; 0 for none.
unsigned group_quota(const CpuGroup& g, const std::string& dir, const ReadText& read) {
    double quota = 0, period = 0;
    if (g.version2) {
        // "QUOTA PERIOD", QUOTA "max" for none.
        std::istringstream max(read(dir + "/cpu.max"));
        std::string first, second;
        max >> first >> second;
        quota = leading_number(first);
        period = leading_number(second);
    } else {
        quota = leading_number(read(dir + "/cpu.cfs_quota_us"));  // -1 for none
        period = leading_number(read(dir + "/cpu.cfs_period_us"));
    }
    if (quota <= 0 || period <= 0 || quota / period >= 65536) return 0;
    return unsigned(std::max(1.0, std::ceil(quota / period)));
}

#if defined(__linux__)
std::string file_text(const std::string& path) {
    std::ifstream file(path);
    if (!file.is_open()) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
#endif

}  // namespace

unsigned cgroup_cpu_quota(const ReadText& read) {
    unsigned least = 0;
    for (const CpuGroup& g : cpu_groups(read)) {
        if (g.group.empty() || g.group.compare(0, g.root.size(), g.root) != 0) continue;
        // The group's path below the mounted part, then each parent up to the mount.
        std::string below = g.root == "/" ? g.group : g.group.substr(g.root.size());
        for (;;) {
            const std::string dir = below == "/" ? g.mount : g.mount + below;
            const unsigned cpus = group_quota(g, dir, read);
            if (cpus) least = least ? std::min(least, cpus) : cpus;
            if (below.empty() || below == "/") break;
            below = below.substr(0, below.rfind('/'));
        }
    }
    return least;
}

unsigned affinity_threads() noexcept {
    // Read once: counting the processors reads a file under /sys on every
    // ask, a good part of a small image's call.
    static const unsigned hardware = std::thread::hardware_concurrency();
    unsigned threads = hardware;
#if defined(__linux__)
    // A process confined by taskset or a container's cpuset runs on fewer
    // processors than the machine has; threads beyond them only queue up.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0 && (threads == 0 || unsigned(count) < threads)) threads = unsigned(count);
    }
#endif
    return threads == 0 ? 1u : threads;
}

unsigned quota_threads() noexcept {
    // A container's quota is set when it starts; threads above it are only
    // throttled. Reading it takes a few files, so once per process.
    static const unsigned quota = [] {
#if defined(__linux__)
        try {
            return cgroup_cpu_quota(file_text);
        } catch (...) {  // out of memory reading the files: no limit known
            return 0u;
        }
#else
        return 0u;
#endif
    }();
    return quota;
}

unsigned machine_threads() noexcept {
    const unsigned affinity = affinity_threads(), quota = quota_threads();
    return quota != 0 && quota < affinity ? quota : affinity;
}

unsigned usable_threads(unsigned requested) noexcept {
    if (requested == 1) return 1;
    if (requested == 0) return machine_threads();
    const unsigned affinity = affinity_threads();
    return requested > affinity ? affinity : requested;
}

}  // namespace tovra
