#include "framework/processors.h"

#include <thread>

#ifndef _WIN32
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#endif

namespace cv {

#ifdef _WIN32

// The plug-ins start their own zone threads; this is only a fallback count.
int AvailableProcessors(const std::string&) {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? int(n) : 1;
}

int CgroupCpuLimit(const std::string&, const std::string&) { return 0; }

#else

namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// CPUs from one cgroup's quota: ceil(quota / period); 0 for none ("max", -1,
// unreadable).
int QuotaCpus(const std::string& quotaText, const std::string& periodText) {
  char* end = nullptr;
  const long long quota = std::strtoll(quotaText.c_str(), &end, 10);
  if (end == quotaText.c_str() || quota <= 0) return 0;
  const long long period = std::strtoll(periodText.c_str(), &end, 10);
  if (end == periodText.c_str() || period <= 0) return 0;
  return int(std::min<long long>((quota + period - 1) / period, INT32_MAX));
}

}  // namespace


int CgroupCpuLimit(const std::string& root, const std::string& selfCgroup) {
  int limit = 0;
  auto take = [&limit](int cpus) {
    if (cpus > 0 && (limit == 0 || cpus < limit)) limit = cpus;
  };
  std::istringstream lines(selfCgroup);
  std::string line;
  while (std::getline(lines, line)) {
    // "ID:CONTROLLERS:PATH"; cgroup v2 has ID 0 and no controllers.
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    std::string path = line.substr(b + 1);
    bool v1 = false;
    std::string base;
    if (line.compare(0, a, "0") == 0 && controllers.empty()) {
      base = root;
    } else {
      std::istringstream names(controllers);
      std::string name;
      while (std::getline(names, name, ','))
        if (name == "cpu") v1 = true;
      if (!v1) continue;
      base = root + "/" + controllers;
    }
    // The quota of the process's cgroup and of every cgroup above it (in a
    // container the path may name a cgroup above the mounted root: its
    // files are then the root's).
    for (;;) {
      const std::string folder = base + (path == "/" ? "" : path);
      if (v1) {
        take(QuotaCpus(FileText(folder + "/cpu.cfs_quota_us"), FileText(folder + "/cpu.cfs_period_us")));
      } else {
        const std::string max = FileText(folder + "/cpu.max");
        const size_t space = max.find(' ');
        if (space != std::string::npos) take(QuotaCpus(max.substr(0, space), max.substr(space + 1)));
      }
      if (path.empty() || path == "/") break;
      const size_t slash = path.find_last_of('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  return limit;
}

int AvailableProcessors(const std::string& cgroupRoot) {
  int cpus = 0;
  // The affinity mask (taskset, a batch system's CPU binding), in a set large
  // enough for the machine.
  for (int size = 1024; size <= (1 << 20) && cpus == 0; size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (!set) break;
    const size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    const int got = ::sched_getaffinity(0, bytes, set);
    if (got == 0) cpus = CPU_COUNT_S(bytes, set);
    CPU_FREE(set);
    if (got != 0 && errno != EINVAL) break;
  }
  if (cpus <= 0) {
    const unsigned n = std::thread::hardware_concurrency();
    cpus = n > 0 ? int(n) : 1;
  }
  const int quota = CgroupCpuLimit(cgroupRoot, FileText("/proc/self/cgroup"));
  if (quota > 0 && quota < cpus) cpus = quota;
  return cpus;
}

#endif

}  // namespace cv
