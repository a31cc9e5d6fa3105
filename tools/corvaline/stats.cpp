/*
 * Turns the time counted per stage into text on standard error: a line for each finished frame and
 * a closing summary. The counters are atomics that other threads may add to; the frame count is a
 * plain integer, so Summary must not run while another thread is in FrameDone.
 */
#include "tools/corvaline/stats.h"

#include <cstdio>

namespace cli {

RunStats::RunStats() : start_(std::chrono::steady_clock::now()) {
  // Relaxed order is enough: each counter is a sum of its own and publishes no other data.
  for (auto& n : nanoseconds_) n.store(0, std::memory_order_relaxed);
}

void RunStats::FrameDone(int64_t frame, const FrameTimes& t) {
  ++frames_;
  std::fprintf(stderr, "stats frame %lld: read %.1f ms, render %.1f ms, write %.1f ms\n",
               static_cast<long long>(frame), t.read * 1e3, t.render * 1e3, t.write * 1e3);
}

// Wall time runs from construction, so set-up before the first frame lowers the fps figure.
std::string RunStats::Summary() const {
  const size_t frames = frames_;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  auto seconds = [](int64_t ns) { return double(ns) / 1e9; };
  auto stage = [&](Stage s) { return seconds(nanoseconds_[size_t(s)].load(std::memory_order_relaxed)); };
  const double convertIn = seconds(conversions_.intoFrames.load(std::memory_order_relaxed));
  const double convertOut = seconds(conversions_.outOfFrames.load(std::memory_order_relaxed));
  // The conversions happen inside the reads and writes: the decode and
  // encode figures are what is left of those.
  const double decode = stage(Stage::kRead) - convertIn, render = stage(Stage::kRender);
  const double encode = stage(Stage::kWrite) - convertOut;
  const double waitRoom = stage(Stage::kWaitForRoom), waitRender = stage(Stage::kWaitForRender);
  const double commit = stage(Stage::kCommit);
  // Thread time, so it can exceed the wall time. With reads of 6 s, 2 s of them converting, and 4
  // s of rendering, the total is 10 s: decode 40%, conversion in 20%, render 40%.
  const double total = decode + convertIn + render + convertOut + encode + commit + waitRoom + waitRender;
  auto part = [&](const char* name, double s) {
    char text[96];
    // A zero total prints 0%, not the NaN of 0/0.
    std::snprintf(text, sizeof text, "%s %.3f s (%.0f%%)", name, s, total > 0 ? 100 * s / total : 0.0);
    return std::string(text);
  };
  char head[160];
  std::snprintf(head, sizeof head, "stats: %zu frames in %.2f s (%.1f fps); thread time ", frames, wall,
                wall > 0 ? double(frames) / wall : 0.0);
  return std::string(head) + part("read/decode", decode) + ", " + part("conversion in", convertIn) + ", " +
         part("render", render) + ", " + part("conversion out", convertOut) + ", " +
         part("encode/write", encode) + ", " + part("commit", commit) + ", " +
         part("waiting for room", waitRoom) + ", " +
         part("writer waiting", waitRender);
}

void RunStats::PrintSummary() const { std::fprintf(stderr, "%s\n", Summary().c_str()); }

}  // namespace cli
