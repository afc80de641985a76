/*
 * Tests the CPU limit taken from control groups against invented file trees, then the thread
 * counts built on it against the machine running the test. In the first part a row of the table
 * holds its files as a map from path to content, and the quota function gets a lambda that looks
 * paths up there instead of opening them. The second part can hold no fixed numbers, since
 * affinity and quota differ between machines, so it works out what to expect from the two measured
 * values.
 */
#include "parallel/thread_limit.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tovra/tovra.hpp"

namespace tovra {
namespace {

using Files = std::map<std::string, std::string>;

// The mounts and memberships of the layouts below: cgroup2 at /sys/fs/cgroup
// (alone, or beside version 1 at /sys/fs/cgroup/unified), version 1 with and
// without the cpu controller (the mount options after "-" name it).
const std::string V2_MOUNT = "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev - cgroup2 cgroup2 rw\n";
// Rows using this mount find their files at the mount point plus the group's path: group
// /user.slice gives /sys/fs/cgroup/cpu,cpuacct/user.slice/cpu.cfs_quota_us. The comma is part of
// the directory name there, while in the last field it separates options.
const std::string V1_CPU_MOUNT =
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:12 - cgroup cgroup "
    "rw,cpu,cpuacct\n";
// The filesystem type is the same as for the cpu mount, so just the options tell them apart. The
// row with this mount alone has a quota worth one CPU below it and still expects 0.
const std::string V1_MEMORY_MOUNT =
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime shared:15 - cgroup cgroup rw,memory\n";
// With this mount, group /job has its limit at unified/job/cpu.max. Looking directly under
// /sys/fs/cgroup would miss the 2 CPUs there and leave the 4 of version 1.
const std::string HYBRID_V2_MOUNT =
    "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw,nsdelegate\n";

struct QuotaCase {
    const char* layout;
    Files files;
    // Quota over period, rounded up: 150000 / 100000 gives 2 and 20000 / 100000 gives 1. A real
    // quota thus does not come out as 0, which stays free for its special meaning.
    unsigned cpus;  // 0: no limit
};

// The rows join the mount strings above while globals are initialised, which runs top to bottom
// within a file, so those strings must stay defined before this table.
const QuotaCase QUOTA_CASES[] = {
    {"no control groups at all", {}, 0},
    {"v2 group with two CPUs' worth",
     {{"/proc/self/mountinfo", V2_MOUNT},
      {"/proc/self/cgroup", "0::/app.slice/worker\n"},
      {"/sys/fs/cgroup/app.slice/worker/cpu.max", "200000 100000\n"}},
     2},
    {"v2 group without a limit",
     {{"/proc/self/mountinfo", V2_MOUNT},
      {"/proc/self/cgroup", "0::/app.slice/worker\n"},
      {"/sys/fs/cgroup/app.slice/worker/cpu.max", "max 100000\n"}},
     0},
    {"v2 quota of one and a half CPUs rounded up",
     {{"/proc/self/mountinfo", V2_MOUNT},
      {"/proc/self/cgroup", "0::/worker\n"},
      {"/sys/fs/cgroup/worker/cpu.max", "150000 100000\n"}},
     2},
    {"v2 quota below one CPU gives one",
     {{"/proc/self/mountinfo", V2_MOUNT},
      {"/proc/self/cgroup", "0::/worker\n"},
      {"/sys/fs/cgroup/worker/cpu.max", "20000 100000\n"}},
     1},
    {"v2 parent's lower quota holds for the group below it",
     {{"/proc/self/mountinfo", V2_MOUNT},
      {"/proc/self/cgroup", "0::/app.slice/worker\n"},
      {"/sys/fs/cgroup/app.slice/worker/cpu.max", "400000 100000\n"},
      {"/sys/fs/cgroup/app.slice/cpu.max", "300000 100000\n"}},
     3},
    {"v2 container's own namespace: its group is the root",
     {{"/proc/self/mountinfo", V2_MOUNT},
      {"/proc/self/cgroup", "0::/\n"},
      {"/sys/fs/cgroup/cpu.max", "50000 100000\n"}},
     1},
    {"v2 container's group mounted as the root of the hierarchy",
     {{"/proc/self/mountinfo", "30 23 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"},
      {"/proc/self/cgroup", "0::/docker/abc\n"},
      {"/sys/fs/cgroup/cpu.max", "300000 100000\n"}},
     3},
    {"v2 group outside the mounted part is not read",
     {{"/proc/self/mountinfo", "30 23 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"},
      {"/proc/self/cgroup", "0::/other\n"},
      {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
     0},
    {"v1 cpu controller's quota over its period",
     {{"/proc/self/mountinfo", V1_CPU_MOUNT},
      {"/proc/self/cgroup", "4:cpu,cpuacct:/user.slice\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/user.slice/cpu.cfs_quota_us", "250000\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/user.slice/cpu.cfs_period_us", "100000\n"}},
     3},
    {"v1 quota of -1 is no limit",
     {{"/proc/self/mountinfo", V1_CPU_MOUNT},
      {"/proc/self/cgroup", "4:cpu,cpuacct:/\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
     0},
    {"v1 hierarchy without the cpu controller is not read",
     {{"/proc/self/mountinfo", V1_MEMORY_MOUNT},
      {"/proc/self/cgroup", "5:memory:/job\n"},
      {"/sys/fs/cgroup/memory/job/cpu.cfs_quota_us", "100000\n"},
      {"/sys/fs/cgroup/memory/job/cpu.cfs_period_us", "100000\n"}},
     0},
    {"v1 and v2 side by side: the lower quota",
     {{"/proc/self/mountinfo", V1_CPU_MOUNT + V1_MEMORY_MOUNT + HYBRID_V2_MOUNT},
      {"/proc/self/cgroup", "5:memory:/job\n4:cpu,cpuacct:/job\n0::/job\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "400000\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"},
      {"/sys/fs/cgroup/unified/job/cpu.max", "200000 100000\n"}},
     2},
    {"unreadable numbers are no limit",
     {{"/proc/self/mountinfo", V2_MOUNT + V1_CPU_MOUNT},
      {"/proc/self/cgroup", "4:cpu,cpuacct:/a\n0::/b\n"},
      {"/sys/fs/cgroup/b/cpu.max", "lots 100000\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_quota_us", "100000\n"},
      {"/sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_period_us", "0\n"}},
     0},
};

TEST(CgroupCpuQuota, each_layout_gives_the_least_quota_of_its_groups) {
    for (const QuotaCase& c : QUOTA_CASES) {
        SCOPED_TRACE(c.layout);
        // A path missing from the map reads as an empty string, so a row need list just the files
        // that matter to it.
        const auto read = [&c](const std::string& path) {
            const auto found = c.files.find(path);
            return found == c.files.end() ? std::string() : found->second;
        };
        EXPECT_EQ(cgroup_cpu_quota(read), c.cpus);
    }
}

TEST(ThreadLimit, all_cpus_means_the_affinity_within_the_quota_and_a_request_the_affinity) {
    const unsigned affinity = affinity_threads(), quota = quota_threads();
    // The test for 0 has to be there because 0 is below any affinity and would otherwise win. With
    // affinity 8, a quota of 3 gives 3, while quotas of 0 and 12 both give 8.
    const unsigned all = quota != 0 && quota < affinity ? quota : affinity;
    EXPECT_EQ(usable_threads(0), all);
    EXPECT_EQ(machine_threads(), all);
    // An explicit request is capped by the affinity and not by the quota: with affinity 8 and
    // quota 3, asking for 9 gives 8.
    EXPECT_EQ(usable_threads(affinity + 1), affinity);
    EXPECT_EQ(usable_threads(1), 1u);
}

}  // namespace
}  // namespace tovra
