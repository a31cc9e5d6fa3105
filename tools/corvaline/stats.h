// `--stats`: where a render's time went. Each frame's reading (decoding and
// converting its inputs), rendering and writing (converting and encoding its
// outputs) is timed on the thread that does it, and so are the waits of the
// frame loop (for room among the frames in flight) and of the in-order
// writer (for the next frame's render). The footage library adds the time of
// its pixel-format conversions (clips). Printed on standard error: one
// "stats frame N: ..." line per finished frame, and a summary "stats: ..."
// line with the wall time and each stage's thread time and share. Threads of
// the codec libraries themselves (FFmpeg's frame threads) are not ours to
// time: their work shows as the time our calls into them take.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "tools/footage/footage.h"

namespace cli {

// kCommit: the end of the outputs (a clip encoder's last frames, the
// container's end, the renames into place).
enum class Stage { kRead, kRender, kWrite, kWaitForRoom, kWaitForRender, kCommit, kCount };

// One frame's own times, in seconds.
struct FrameTimes {
  double read = 0, render = 0, write = 0;
};

class RunStats {
 public:
  RunStats();
  // The thread time of a stage, in nanoseconds (StageTimer adds to it).
  std::atomic<int64_t>& Nanoseconds(Stage stage) { return nanoseconds_[size_t(stage)]; }
  // The counters the footage library adds its conversions to.
  footage::ConversionTimes& conversions() { return conversions_; }
  // Prints the frame's line (in frame order, from the writer thread).
  void FrameDone(int64_t frame, const FrameTimes& times);
  // The summary line of the frames done since the object was made.
  std::string Summary() const;
  void PrintSummary() const;

 private:
  std::chrono::steady_clock::time_point start_;
  std::atomic<int64_t> nanoseconds_[size_t(Stage::kCount)];
  size_t frames_ = 0;  // FrameDone calls (all from the writer thread)
  footage::ConversionTimes conversions_;
};

// Times a scope into a stage of `stats` and into `*frameSeconds` when given
// (nothing when `stats` is null).
class StageTimer : public footage::ScopeTimer {
 public:
  StageTimer(RunStats* stats, Stage stage, double* frameSeconds = nullptr)
      : footage::ScopeTimer(stats ? &stats->Nanoseconds(stage) : nullptr, stats ? frameSeconds : nullptr) {}
};

}  // namespace cli
