// The bench program: every registered case at 1920 x 1080, on 1 thread and on
// all threads, and the best kernel on all threads over frames that stream
// from memory, in megapixels per second (best of repeated frames).
//
//   corvaline_bench [--quick] [--seconds S] [--only PIPELINE] [--kernel K]
//                   [--zones Z] [--write-frames DIR]
//
// Z: the zone count of the all-threads column (default: one zone per hardware
// thread), to weigh zone size against cache and load balance.
//
// A custom driver rather than a general benchmark library: every case runs
// whole frames through the real zone driver (cv::RunZones) at a chosen zone
// count, which is what a render does, and the table lines are read by
// bench/peers.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"

namespace bench {
namespace {

struct Case {
  std::string pipeline, variant;
  SetUp setUp;
  KernelSetUp kernelSetUp;
};

std::vector<Case>& Cases() {
  static std::vector<Case> cases;
  return cases;
}

std::map<std::string, std::vector<uint8_t>>& SharedFrames() {
  static std::map<std::string, std::vector<uint8_t>> frames;
  return frames;
}

// Set-ups of one case and kernel, each with frames of its own, taken in turn
// frame after frame: six sets of at least two 8 MB frames (96 MB and more)
// are far beyond the caches, so that every frame streams from memory as a
// render's frames do (one set's frames would stay in the caches in part).
constexpr int kStreamingSets = 6;

FrameRoutine Streaming(const KernelSetUp& setUp, cv::Kernel kernel) {
  struct Ring {
    std::vector<FrameRoutine> sets;
    size_t next = 0;
  };
  auto ring = std::make_shared<Ring>();
  for (int i = 0; i < kStreamingSets; ++i) ring->sets.push_back(setUp(kernel));
  return [ring](int zoneCount) {
    ring->sets[ring->next](zoneCount);
    ring->next = (ring->next + 1) % ring->sets.size();
  };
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

// The bytes each pipeline must move per pixel at the least: every input
// frame read once and the output written once, 4 bytes a pixel each (the
// render mode's one output). Veltrane reads its source again in its later
// passes; only the minimum counts here, so its fraction is of the tightest
// bound.
const std::map<std::string, double>& BytesPerPixel() {
  static const std::map<std::string, double> bytes = {
      {"corvaline", 12.0},  // foreground and background in, composite out
      {"veltrane", 8.0},    // source in, degrained frame out
      {"tessamar", 12.0},   // foreground and clean plate in, corrected frame out
  };
  return bytes;
}

std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line))
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  return "unknown CPU";
}

}  // namespace

Registration::Registration(const std::string& pipeline, const std::string& variant, SetUp setUp) {
  Cases().push_back({pipeline, variant, std::move(setUp), nullptr});
}
KernelRegistration::KernelRegistration(const std::string& pipeline, const std::string& variant,
                                       KernelSetUp setUp) {
  Cases().push_back({pipeline, variant, nullptr, std::move(setUp)});
}
void ShareFrame(const std::string& name, const std::vector<uint8_t>& frame) { SharedFrames()[name] = frame; }

}  // namespace bench

int main(int argc, char** argv) {
  double seconds = 1.0;
  std::string only, kernelName, framesDir;
  int zones = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--quick") seconds = 0.2;
    else if (arg == "--seconds" && hasValue) seconds = std::atof(argv[++i]);
    else if (arg == "--only" && hasValue) only = argv[++i];
    else if (arg == "--kernel" && hasValue) kernelName = argv[++i];
    else if (arg == "--zones" && hasValue) zones = std::atoi(argv[++i]);
    else if (arg == "--write-frames" && hasValue) framesDir = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--seconds S] [--only PIPELINE] [--kernel K] [--zones Z] "
                   "[--write-frames DIR]\n",
                   argv[0]);
      return 2;
    }
  }
  const int all = std::max(1u, std::thread::hardware_concurrency());
  if (zones < 1) zones = all;
  std::vector<cv::Kernel> kernels;
  for (int k = 0; k < cv::kKernelCount; ++k) {
    const cv::Kernel kernel = static_cast<cv::Kernel>(k);
    if (cv::KernelAvailable(kernel) && (kernelName.empty() || kernelName == cv::KernelName(kernel)))
      kernels.push_back(kernel);
  }
  std::printf("%s, %d logical CPUs; %d x %d frames, megapixels per second (best of repeated frames)\n\n",
              bench::CpuModel().c_str(), all, bench::kWidth, bench::kHeight);
  // "streaming": all threads again, each frame from the next of a ring of
  // set-ups (the best kernel only), the figure the memory bound holds.
  std::printf("%-12s %-40s %-8s %12s %12s %12s\n", "pipeline", "variant", "kernel", "1 thread", "all threads",
              "streaming");
  std::printf("%-12s %-40s %-8s %12s %12d %12d\n", "", "", "", "", all, all);
  if (zones != all) std::printf("%-12s %-40s %-8s %12s %6d zones\n", "", "", "", "", zones);
  // Streaming all-threads figure of each pipeline and variant's best kernel,
  // for the memory-bound lines.
  std::vector<std::pair<std::string, double>> streamed;
  double streamingCopy = 0;
  for (auto& c : bench::Cases()) {
    if (!only.empty() && c.pipeline != only && c.pipeline != "copy") continue;
    auto measure = [&](const bench::FrameRoutine& frame, const char* kernel, const bench::FrameRoutine* ring) {
      const double one = bench::MegapixelsPerSecond(frame, 1, seconds);
      const double many = bench::MegapixelsPerSecond(frame, zones, seconds);
      const double streaming = ring ? bench::MegapixelsPerSecond(*ring, zones, seconds) : 0;
      char streamingText[32] = "-";
      if (ring) std::snprintf(streamingText, sizeof streamingText, "%.1f", streaming);
      std::printf("%-12s %-40s %-8s %12.1f %12.1f %12s\n", c.pipeline.c_str(), c.variant.c_str(), kernel, one, many,
                  streamingText);
      std::fflush(stdout);
      if (c.variant == bench::kStreamingCopyVariant) streamingCopy = many;
      if (ring) streamed.emplace_back(c.pipeline + ", " + c.variant, streaming);
    };
    if (c.setUp) {
      measure(c.setUp(), "-", nullptr);
    } else {
      for (cv::Kernel kernel : kernels) {
        const bool best = kernel == kernels.back();
        const bench::FrameRoutine ring = best ? bench::Streaming(c.kernelSetUp, kernel) : nullptr;
        measure(c.kernelSetUp(kernel), cv::KernelName(kernel), best ? &ring : nullptr);
      }
    }
  }
  // The copy moves 8 bytes a pixel (4 read, 4 written); a pipeline that must
  // move B bytes a pixel can at best reach 8 / B of the copy's pixel rate.
  if (streamingCopy > 0) {
    std::printf("\nmemory bound, all threads: the streaming copy moves %.1f GB/s\n", streamingCopy * 8 / 1000);
    std::printf("%-53s %8s %12s %12s %9s\n", "pipeline (best kernel, streaming)", "B/pixel", "bound MP/s", "MP/s",
                "fraction");
    for (const auto& [name, many] : streamed) {
      const std::string pipeline = name.substr(0, name.find(','));
      auto bytes = bench::BytesPerPixel().find(pipeline);
      if (bytes == bench::BytesPerPixel().end()) continue;
      // A 16-bit case moves two bytes a sample.
      const double perPixel = bytes->second * (name.find("16-bit") != std::string::npos ? 2 : 1);
      const double bound = streamingCopy * 8 / perPixel;
      std::printf("%-53s %8.0f %12.1f %12.1f %8.0f%%\n", name.c_str(), perPixel, bound, many,
                  100 * many / bound);
    }
  }
  if (!framesDir.empty())
    for (const auto& [name, frame] : bench::SharedFrames()) {
      std::ofstream out(framesDir + "/" + name + ".bgra", std::ios::binary);
      out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
  return 0;
}
