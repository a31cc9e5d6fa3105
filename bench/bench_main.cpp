#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench.h"

namespace bench {
namespace {

struct Case {
  std::string pipeline, variant;
  SetUp setUp;
};

std::vector<Case>& Cases() {
  static std::vector<Case> cases;
  return cases;
}

// Best megapixels per second over repeated frames for about `seconds`.
double MegapixelsPerSecond(const FrameRoutine& frame, int zoneCount, double seconds) {
  using clock = std::chrono::steady_clock;
  frame(zoneCount);  // warm-up
  double best = 0;
  const auto end = clock::now() + std::chrono::duration<double>(seconds);
  do {
    const auto t0 = clock::now();
    frame(zoneCount);
    const double dt = std::chrono::duration<double>(clock::now() - t0).count();
    best = std::max(best, (double(kWidth) * kHeight / 1e6) / dt);
  } while (clock::now() < end);
  return best;
}

}  // namespace

Registration::Registration(const std::string& pipeline, const std::string& variant, SetUp setUp) {
  Cases().push_back({pipeline, variant, std::move(setUp)});
}

}  // namespace bench

int main(int argc, char** argv) {
  double seconds = 1.0;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--quick") == 0) seconds = 0.2;
  const int all = std::max(1u, std::thread::hardware_concurrency());
  std::printf("%d x %d frames, megapixels per second (best of repeated frames)\n\n", bench::kWidth,
              bench::kHeight);
  std::printf("%-12s %-40s %12s %12s\n", "pipeline", "variant", "1 thread", "all threads");
  std::printf("%-12s %-40s %12s %12d\n", "", "", "", all);
  for (auto& c : bench::Cases()) {
    const bench::FrameRoutine frame = c.setUp();
    const double one = bench::MegapixelsPerSecond(frame, 1, seconds);
    const double many = bench::MegapixelsPerSecond(frame, all, seconds);
    std::printf("%-12s %-40s %12.1f %12.1f\n", c.pipeline.c_str(), c.variant.c_str(), one, many);
  }
  return 0;
}
