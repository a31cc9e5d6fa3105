// Progress of a render on standard error. On a terminal: one line rewritten
// in place (frame n of N, frames per second, elapsed, time left), then a
// summary line. Elsewhere (a log, a pipe, a farm's output file): no progress
// bytes at all, only the summary line. --quiet: nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace cli {

class Progress {
 public:
  // `total` 0: not known (a stream).
  Progress(bool quiet, size_t total);
  void FrameDone();
  void Finish();

  // "1:02:03" or "2:03" for a number of seconds.
  static std::string Clock(double seconds);

 private:
  double Elapsed() const;
  bool quiet_;
  bool terminal_;
  size_t total_;
  size_t done_ = 0;
  size_t lineLength_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDrawn_;
};

}  // namespace cli
