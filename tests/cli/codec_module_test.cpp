// The codec module (OpenImageIO and FFmpeg's libraries) is loaded only by
// commands that read or write a still other than PNG, or a clip: with the
// module out of reach, everything else still works, and the first command
// that needs it says what is missing instead of failing some other way.
#include "tests/cli/cli_run.h"

namespace clitest {
namespace {

const std::string kNoModule = "CORVALINE_FOOTAGE_MODULE=/nonexistent/corvaline-footage.so ";

TEST_F(CliTest, OnlyCommandsOnNonPngStillsOrClipsNeedTheCodecModule) {
  WritePng("fg.png", 6, 4, 40);
  WritePng("bg.png", 6, 4, 90);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--help"}, 0},
      {{"record", "defaults", "corvaline", Path("shot.orv")}, 0},
      {{"record", "show", Path("shot.orv")}, 0},
      {{"composite", Path("fg.png"), Path("bg.png"), "-o", Path("out.png")}, 0},
      {{"degrain", Path("fg.png"), "-o", Path("out.#.png"), "--frames", "1-2"}, 0},
      {{"composite", Path("fg.png"), Path("bg.png"), "-o", Path("out.tif")}, 1},
      {{"composite", Path("fg.png"), Path("bg.png"), "-o", Path("out.mov")}, 1},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args, "", kNoModule);
    EXPECT_EQ(run.status, c.status) << Joined(c.args) << "\n" << run.err;
    if (c.status != 0) {
      EXPECT_NE(run.err.find("corvaline-footage.so"), std::string::npos) << Joined(c.args) << "\n" << run.err;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(Path("out.png")));
  EXPECT_FALSE(std::filesystem::exists(Path("out.tif")));
  EXPECT_FALSE(std::filesystem::exists(Path("out.mov")));

  // With the module found, the same TIFF render works and reads back as the PNG's pixels.
  const CliRun tif = Cli({"composite", Path("fg.png"), Path("bg.png"), "-o", Path("out.tif")});
  ASSERT_EQ(tif.status, 0) << tif.err;
  EXPECT_EQ(footage::ReadImageFile(Path("out.tif")).pixels, footage::ReadImageFile(Path("out.png")).pixels);
}

}  // namespace
}  // namespace clitest
