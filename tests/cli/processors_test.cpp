// The default thread and frame counts follow the CPUs the process may use:
// its affinity mask and the CPU quota of its cgroups.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/cli/cli_run.h"
#include "framework/processors.h"
#include "tools/corvaline/cli.h"

namespace {

using namespace clitest;
namespace fs = std::filesystem;

TEST_F(CliTest, CgroupQuotasBoundTheProcessorCount) {
  auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(Path(name)).parent_path());
    std::ofstream(Path(name)) << text;
  };
  // cgroup v2: the lowest quota on the way up counts, rounded up to whole CPUs.
  write("v2/cpu.max", "max 100000\n");
  write("v2/farm/cpu.max", "350000 100000\n");
  write("v2/farm/task/cpu.max", "max 100000\n");
  // cgroup v1, cpu and cpuacct mounted together.
  write("v1/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
  write("v1/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  write("v1/cpu,cpuacct/job/cpu.cfs_quota_us", "50000\n");
  write("v1/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n");
  const struct {
    const char* root;
    const char* cgroup;
    int cpus;
  } cases[] = {
      {"v2", "0::/farm/task\n", 4},
      {"v2", "0::/\n", 0},
      {"v2", "0::/other\n", 0},
      {"v1", "5:memory:/job\n4:cpu,cpuacct:/job\n", 1},
      {"v1", "4:cpu,cpuacct:/\n", 0},
      {"v1", "4:cpuset:/job\n", 0},    // no cpu controller named
      {"v2", "4:cpu,cpuacct:/job\n", 0},  // no v1 tree under this root
      {"v2", "", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cv::CgroupCpuLimit(Path(c.root), c.cgroup), c.cpus) << c.root << " " << c.cgroup;
}

// Pinned to one CPU (as taskset -c N or a one-CPU batch task), a render
// defaults to one zone and one frame in flight.
TEST(Processors, TheDefaultsFollowTheAffinityMask) {
  int all = 0, zones = 0, jobs = 0, pinned = 0;
  std::thread([&] {
    all = cv::AvailableProcessors();
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    pinned = cv::AvailableProcessors();
    const cli::RenderOptions o;
    zones = cli::ZoneCount(o, 1080, 1);
    jobs = cli::JobCount(o, 1000, 100);
  }).join();
  EXPECT_GE(all, 1);
  EXPECT_EQ(pinned, 1);
  EXPECT_EQ(zones, 1);
  EXPECT_EQ(jobs, 1);
}

}  // namespace
