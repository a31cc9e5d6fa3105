// corvaline key: the keyed foreground with its opacity as alpha. Laid over a
// background by another tool (ffmpeg's overlay, which takes straight alpha)
// the PNG gives the picture `composite` gives; the EXR holds the same key
// premultiplied, as that format defines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/cli/cli_run.h"
#include "tools/footage/footage.h"

namespace {

using namespace clitest;

TEST_F(CliTest, AKeyLaidOverABackgroundGivesTheCompositeAndKeepsAVeilBright) {
  // A green backing, a grey veil across it from clear to opaque, a solid subject.
  const int w = 32, h = 12;
  cv::Image fg(w, h), bg(w, h), black(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double t = x / double(w - 1);
      if (y < 4) fg.Set(x, y, 200, 120, 90);
      else fg.Set(x, y, int(150 * t + 40 * (1 - t) + 0.5), int(150 * t + 200 * (1 - t) + 0.5), int(150 * t + 60 * (1 - t) + 0.5));
      bg.Set(x, y, 180, 60, 200);
      black.Set(x, y, 0, 0, 0);
    }
  footage::WriteImageFile(Path("fg.png"), fg);
  footage::WriteImageFile(Path("bg.png"), bg);
  footage::WriteImageFile(Path("black.png"), black);
  const std::vector<std::string> backing = {"--backing", "40,200,60", "-q"};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), backing.begin(), backing.end());
    const CliRun r = Cli(args);
    ASSERT_EQ(r.status, 0) << Joined(args) << r.err;
  };
  run({"composite", Path("fg.png"), Path("bg.png"), "-o", Path("comp.png")});
  run({"composite", Path("fg.png"), Path("black.png"), "-o", Path("over-black.png"), "--alpha", Path("alpha.png")});
  run({"key", Path("fg.png"), "-o", Path("key.png")});
  run({"key", Path("fg.png"), "-o", Path("key.exr")});
  const std::string overlay = "ffmpeg -nostdin -loglevel error -i " + Quote(Path("bg.png")) + " -i " +
                              Quote(Path("key.png")) + " -filter_complex overlay=format=rgb -frames:v 1 " +
                              Quote(Path("over.png"));
  ASSERT_EQ(std::system(overlay.c_str()), 0) << overlay;
  const cv::Image comp = footage::ReadImageFile(Path("comp.png"));
  const cv::Image over = footage::ReadImageFile(Path("over.png"));
  const cv::Image key = footage::ReadImageFile(Path("key.png"));
  const cv::Image exr = footage::ReadImageFile(Path("key.exr"));
  const cv::Image premultiplied = footage::ReadImageFile(Path("over-black.png"));
  const cv::Image alpha = footage::ReadImageFile(Path("alpha.png"));
  int veil = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int a = key.Fourth(x, y);
      EXPECT_EQ(a, alpha.Red(x, y)) << x << "," << y;  // the opacity --alpha shows
      EXPECT_EQ(exr.Fourth(x, y), a) << x << "," << y;
      // The EXR's colour is the key over black: premultiplied.
      EXPECT_EQ(exr.Red(x, y), premultiplied.Red(x, y)) << x << "," << y;
      EXPECT_EQ(exr.Green(x, y), premultiplied.Green(x, y)) << x << "," << y;
      // Where the opacity can carry the colour (the faintest edge adds light
      // that straight alpha cannot hold), the overlay is the composite.
      if (a < 32) continue;
      veil += a < 224;
      EXPECT_NEAR(over.Red(x, y), comp.Red(x, y), 2) << x << "," << y;
      EXPECT_NEAR(over.Green(x, y), comp.Green(x, y), 2) << x << "," << y;
      EXPECT_NEAR(over.Blue(x, y), comp.Blue(x, y), 2) << x << "," << y;
    }
  EXPECT_GT(veil, 8) << "the fixture has no semi-transparent veil";
  const CliRun preview = Cli({"key", Path("fg.png"), "-o", Path("preview.png"), "--preview"});
  EXPECT_EQ(preview.status, 2) << preview.err;
}

}  // namespace
