// Progress of a render on standard error. On a terminal: one line rewritten
// in place (the last finished frame's number of the run's first-last,
// frames per second, elapsed, time left), then a summary line. Elsewhere (a
// log, a pipe, a farm's output file): one line per finished frame, "frame
// 1001 done 0.04 s" (its own seconds, from the start of its reading to its
// commit; not for a run that writes one still), then the summary line.
// --quiet: nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

class Progress {
 public:
  // `total` frames from `first` to `last`; `total` 0: not known (a stream).
  // `frameLines`: the lines per frame where standard error is not a
  // terminal (not for the one frame of a still).
  Progress(bool quiet, size_t total, int64_t first = 0, int64_t last = 0, bool frameLines = true);
  // A frame finished (in frame order), `seconds` after its work began.
  void FrameDone(int64_t frame, double seconds);
  void Finish();

  // "1:02:03" or "2:03" for a number of seconds.
  static std::string Clock(double seconds);

 private:
  double Elapsed() const;
  bool quiet_;
  bool terminal_;
  bool frameLines_;
  size_t total_;
  int64_t first_, last_;
  size_t done_ = 0;
  size_t lineLength_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDrawn_;
};

}  // namespace cli
