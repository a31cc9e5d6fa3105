// Peak memory of the render commands on a 4096 x 4096 frame: a bound, not a
// speed. A render holds its inputs and outputs and at most 2.5 frames of
// decoding and encoding work on top of what the program holds at a 16 x 16
// frame; the README states the same budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/processors.h"
#include "tests/cli/cli_run.h"
#include "tools/footage/footage.h"

namespace {

using namespace clitest;

// Peak resident set of one run of corvaline, in bytes, measured by a small
// process in between (peak_rss).
uint64_t PeakBytes(const std::vector<std::string>& args) {
  std::vector<std::string> all = {CORVALINE_CLI};
  all.insert(all.end(), args.begin(), args.end());
  const CliRun r = RunProgram(PEAK_RSS, all);
  EXPECT_EQ(r.status, 0) << args[0] << r.err;
  return uint64_t(std::stoull(r.out.empty() ? "0" : r.out)) * 1024;
}

class PeakMemory : public CliTest {};

TEST_F(PeakMemory, EachCommandStaysWithinItsFramesAndTwoAndAHalfMore) {
#ifdef CORVALINE_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory is not the program's";
#endif
  const int side = 4096;
  const double frame = double(side) * side * 4;
  footage::WriteImageFile(Path("fg.png"), cv::Image(side, side, 90));
  footage::WriteImageFile(Path("bg.png"), cv::Image(side, side, 40));
  footage::WriteImageFile(Path("tiny.png"), cv::Image(16, 16, 90));
  const double baseline = double(PeakBytes({"composite", Path("tiny.png"), Path("tiny.png"), "-o", Path("t.png"), "-q"}));
  const struct {
    std::vector<std::string> args;
    int frames;  // inputs and outputs the command holds
  } cases[] = {
      {{"composite", Path("fg.png"), Path("bg.png"), "-o", Path("o.png")}, 3},
      {{"composite", Path("fg.png"), Path("bg.png"), "-o", Path("o.png"), "--matte", Path("m.png")}, 4},
      {{"degrain", Path("fg.png"), "-o", Path("o.png")}, 2},
      {{"degrain", Path("fg.png"), "-o", Path("o.png"), "--preview", "--matte", Path("m.png"), "--area", Path("a.png")},
       4},
      {{"correct", Path("fg.png"), Path("bg.png"), "-o", Path("o.png")}, 3},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-q", "-y"});
    const double peak = double(PeakBytes(args));
    const double used = (peak - baseline) / frame;
    EXPECT_LE(used, c.frames + 2.5) << c.args[0] << " " << c.args.size() << " arguments: " << used << " frames";
    std::printf("%s (%zu arguments): %.2f frames above the baseline of %.0f MB\n", c.args[0].c_str(), c.args.size(),
                used, baseline / 1e6);
  }
}

// Clip outputs: their encoder's buffers come on top of the frames' budget,
// as the README states them. ProRes 4444 holds, per frame thread, its 10-bit
// picture and room for its largest packet (under 8 frames), with no more
// frame threads than frames in flight (slice threads alone at --jobs 1, 2);
// FFV1 holds room for its largest packet (under 42 frames) at any --jobs.
// Sixteen frames, more than the frame threads a ProRes encoder would start
// on its own on most machines.
TEST_F(PeakMemory, AClipEncoderHoldsAFrameThreadPerFrameInFlightAtMost) {
#ifdef CORVALINE_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory is not the program's";
#endif
  const int side = 1024, count = 16;
  const double frame = double(side) * side * 4;
  for (int f = 1; f <= count; ++f) {
    footage::WriteImageFile(Path("fg." + std::to_string(f) + ".png"), cv::Image(side, side, 90));
    footage::WriteImageFile(Path("tiny." + std::to_string(f) + ".png"), cv::Image(16, 16, 90));
  }
  footage::WriteImageFile(Path("bg.png"), cv::Image(side, side, 40));
  footage::WriteImageFile(Path("tinybg.png"), cv::Image(16, 16, 40));
  const int processors = std::max(1, cv::AvailableProcessors());
  const struct {
    const char* output;
    int jobs;
    double perFrameThread, fixed;  // the encoder's frames
  } cases[] = {
      {"o.mov", 1, 8, 0}, {"o.mov", 2, 8, 0}, {"o.mov", 4, 8, 0}, {"o.mkv", 1, 0, 42}, {"o.mkv", 4, 0, 42},
  };
  for (const auto& c : cases) {
    const std::string jobs = std::to_string(c.jobs);
    const double baseline = double(PeakBytes({"composite", Path("tiny.%d.png"), Path("tinybg.png"), "-o",
                                              Path(c.output), "--jobs", "1", "-q", "-y"}));
    const double peak = double(
        PeakBytes({"composite", Path("fg.%d.png"), Path("bg.png"), "-o", Path(c.output), "--jobs", jobs, "-q", "-y"}));
    const double used = (peak - baseline) / frame;
    // Each frame in flight holds its foreground and output and 2.5 frames of
    // work; the background is held once.
    const int frameThreads = c.jobs > 2 ? std::min(c.jobs, processors) : 1;
    const double allowed = c.jobs * (2 + 2.5) + 1 + c.perFrameThread * frameThreads + c.fixed;
    EXPECT_LE(used, allowed) << c.output << " --jobs " << c.jobs;
    std::printf("%s --jobs %d: %.2f frames above the baseline of %.0f MB (allowed %.1f)\n", c.output, c.jobs, used,
                baseline / 1e6, allowed);
  }
}

}  // namespace
