// Peak memory of the render commands on a 4096 x 4096 frame: a bound, not a
// speed. A render holds its inputs and outputs and at most 2.5 frames of
// decoding and encoding work on top of what the program holds at a 16 x 16
// frame; the README states the same budget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
