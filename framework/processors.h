// How many processors this process may use, for sizing thread pools and
// zone counts on machines shared by batch systems and containers.
#pragma once

#include <string>

namespace cv {

// The processors this process may run on: its CPU affinity mask
// (sched_getaffinity: taskset, a batch system's binding), bounded by the CPU
// quota of its cgroup and of the cgroups above it (cgroup v2 cpu.max, v1
// cpu.cfs_quota_us / cpu.cfs_period_us, rounded up), at least 1.
int AvailableProcessors(const std::string& cgroupRoot = "/sys/fs/cgroup");
// The CPU quota of the cgroups that /proc/self/cgroup's text `selfCgroup`
// names, under the cgroup file system at `root`, in whole CPUs; 0 for none.
int CgroupCpuLimit(const std::string& root, const std::string& selfCgroup);

}  // namespace cv
