// The threads a call may run on: what the caller asks for, lowered to what
// the machine can run at once for this process. usable_threads(), which the
// entry points apply to every request, is declared in tovra/tovra.hpp.
#pragma once

#include <functional>
#include <string>

namespace tovra {

// The CPUs the calling thread may run on (its affinity, set by taskset or a
// container's cpuset), asked each time as the caller may change it; at least 1.
unsigned affinity_threads() noexcept;

// The CPUs' worth of time the process's control groups allow, read once; 0
// when nothing limits it.
unsigned quota_threads() noexcept;

// What "all CPUs" (threads = 0) means: affinity_threads() within quota_threads().
unsigned machine_threads() noexcept;

// The text of a file, "" when it cannot be read.
using ReadText = std::function<std::string(const std::string& path)>;

// The CPU quota of the process's control groups, found through `read`: their
// mounts in /proc/self/mountinfo (cgroup2, and version 1 with the cpu
// controller), the process's groups in /proc/self/cgroup, and for its group
// and each group above it up to the mount, cpu.max (version 2) or
// cpu.cfs_quota_us and cpu.cfs_period_us (version 1). The least of the
// groups' quotas over their periods, rounded up to whole CPUs; 0 for none.
unsigned cgroup_cpu_quota(const ReadText& read);

}  // namespace tovra
