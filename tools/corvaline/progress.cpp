/*
 * Counts finished frames and reports them on standard error. The constructor settles once whether
 * output is silent, a redrawn terminal line or plain lines; FrameDone then follows that choice per
 * frame, and Finish closes with a summary. Speed and time left are averages since construction, so
 * the object should be built when the work starts.
 */
#include "tools/corvaline/progress.h"

#include <unistd.h>

#include <cstdio>

namespace cli {

// lastDrawn_ copies start_, which relies on start_ being declared first in the class.
Progress::Progress(bool quiet, size_t total, int64_t first, int64_t last, bool frameLines)
    : quiet_(quiet), terminal_(!quiet && ::isatty(STDERR_FILENO) == 1), frameLines_(frameLines), total_(total),
      first_(first), last_(last),
      start_(std::chrono::steady_clock::now()), lastDrawn_(start_) {}

double Progress::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// Rounds to the nearest second before choosing the form, so 3599.6 becomes 3600 and reads 1:00:00,
// not 60:00. Negative input reads 0:00.
std::string Progress::Clock(double seconds) {
  const long s = seconds < 0 ? 0 : long(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

void Progress::FrameDone(int64_t frame, double seconds) {
  // Counted ahead of the early returns, since the summary needs the number even when no line is
  // printed per frame.
  ++done_;
  if (quiet_) return;
  if (!terminal_) {
    if (!frameLines_) return;
    // One whole line per frame, for a farm manager's log parser.
    std::fprintf(stderr, "frame %lld done %.2f s\n", static_cast<long long>(frame), seconds);
    std::fflush(stderr);
    return;
  }
  // At most ten redraws a second, and always the last frame.
  const auto now = std::chrono::steady_clock::now();
  if (done_ != total_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
  lastDrawn_ = now;
  const double elapsed = Elapsed();
  const double fps = elapsed > 0 ? double(done_) / elapsed : 0.0;
  char line[160];
  if (total_ > 0) {
    // With 40 of 100 frames done in 20 s, fps is 2 and the 60 remaining give 30 s, shown as 0:30.
    const double left = fps > 0 ? double(total_ - done_) / fps : 0.0;
    std::snprintf(line, sizeof line, "frame %lld of %lld-%lld, %.1f fps, %s elapsed, %s left",
                  static_cast<long long>(frame), static_cast<long long>(first_), static_cast<long long>(last_), fps,
                  Clock(elapsed).c_str(), Clock(left).c_str());
  } else {
    std::snprintf(line, sizeof line, "frame %lld, %.1f fps, %s elapsed", static_cast<long long>(frame), fps,
                  Clock(elapsed).c_str());
  }
  const std::string text = line;
  // Blanks over the rest of a longer previous line.
  const size_t pad = lineLength_ > text.size() ? lineLength_ - text.size() : 0;
  std::fprintf(stderr, "\r%s%*s", text.c_str(), int(pad), "");
  std::fflush(stderr);
  lineLength_ = text.size();
}

void Progress::Finish() {
  if (quiet_) return;
  const double elapsed = Elapsed();
  const double fps = elapsed > 0 ? double(done_) / elapsed : 0.0;
  // Returns to the start of the progress line so that the summary overwrites it; the padding below
  // blanks what a shorter summary would leave visible.
  if (terminal_ && lineLength_ > 0) std::fputc('\r', stderr);
  char line[160];
  char took[32];
  if (elapsed < 60)
    std::snprintf(took, sizeof took, "%.2f s", elapsed);
  else
    std::snprintf(took, sizeof took, "%s", Clock(elapsed).c_str());
  std::snprintf(line, sizeof line, "corvaline: %zu frame%s in %s (%.1f fps)", done_, done_ == 1 ? "" : "s",
                took, fps);
  const std::string text = line;
  const size_t pad = terminal_ && lineLength_ > text.size() ? lineLength_ - text.size() : 0;
  std::fprintf(stderr, "%s%*s\n", text.c_str(), int(pad), "");
}

}  // namespace cli
