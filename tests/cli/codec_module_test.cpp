// The codec modules are loaded only by commands that read or write a still
// other than PNG, or a clip, each by the commands whose files need it: with
// the modules out of reach, everything else still works, and the first
// command that needs one says which is missing instead of failing some
// other way.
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
    const char* module;  // the module a failing command names
  };
  const Case cases[] = {
      {{"--help"}, 0, ""},
      {{"record", "defaults", "corvaline", Path("shot.orv")}, 0, ""},
      {{"record", "show", Path("shot.orv")}, 0, ""},
      {{"composite", Path("fg.png"), Path("bg.png"), "-o", Path("out.png")}, 0, ""},
      {{"degrain", Path("fg.png"), "-o", Path("out.#.png"), "--frames", "1-2"}, 0, ""},
      {{"composite", Path("fg.png"), Path("bg.png"), "-o", Path("out.tif")}, 1, "corvaline-footage.so"},
      {{"composite", Path("fg.png"), Path("bg.png"), "-o", Path("out.mov")}, 1, "corvaline-video.so"},
      {{"composite", Path("fg.png"), Path("bg.png"), "-o", Path("out.dpx")}, 1, "corvaline-footage.so"},
      {{"composite", Path("fg.png"), Path("bg.png"), "-o", Path("out.jpg")}, 1, "corvaline-oiio.so"},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args, "", kNoModule);
    EXPECT_EQ(run.status, c.status) << Joined(c.args) << "\n" << run.err;
    if (c.status != 0) {
      EXPECT_NE(run.err.find(std::string("/nonexistent/") + c.module), std::string::npos)
          << Joined(c.args) << "\n" << run.err;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(Path("out.png")));
  EXPECT_FALSE(std::filesystem::exists(Path("out.tif")));
  EXPECT_FALSE(std::filesystem::exists(Path("out.mov")));
  EXPECT_FALSE(std::filesystem::exists(Path("out.dpx")));
  EXPECT_FALSE(std::filesystem::exists(Path("out.jpg")));

  // With the module found, the same TIFF render works and reads back as the PNG's pixels.
  const CliRun tif = Cli({"composite", Path("fg.png"), Path("bg.png"), "-o", Path("out.tif")});
  ASSERT_EQ(tif.status, 0) << tif.err;
  EXPECT_EQ(footage::ReadImageFile(Path("out.tif")).pixels, footage::ReadImageFile(Path("out.png")).pixels);
}

// EXR, TIFF and DPX files, read and written, need only the stills module:
// with it alone in the module folder they render, while a JPEG output names
// the OpenImageIO module it lacks.
TEST_F(CliTest, ExrTiffAndDpxRendersLoadNeitherOpenImageIONorFfmpeg) {
  std::filesystem::create_directories(Path("modules"));
  std::filesystem::create_symlink(CORVALINE_STILLS_MODULE, Path("modules/corvaline-footage.so"));
  const std::string onlyStills = "CORVALINE_FOOTAGE_MODULE=" + Path("modules/corvaline-footage.so") + " ";
  WritePng("fg.png", 6, 4, 40);
  WritePng("bg.png", 6, 4, 90);
  for (const char* out : {"a.exr", "a.tif", "a.dpx", "d.exr", "d.tif", "d.dpx"}) {
    const bool deep = out[0] == 'd';
    std::vector<std::string> args = {"composite", Path("fg.png"), Path("bg.png"), "-o", Path(out)};
    if (deep) args.insert(args.end(), {"--depth", "16"});
    const CliRun written = Cli(args, "", onlyStills);
    ASSERT_EQ(written.status, 0) << out << "\n" << written.err;
    // ...and read back as a foreground.
    const CliRun read = Cli({"composite", Path(out), Path("bg.png"), "-o", Path(std::string(out) + ".png")}, "",
                            onlyStills);
    EXPECT_EQ(read.status, 0) << out << "\n" << read.err;
  }
  const CliRun jpg = Cli({"composite", Path("fg.png"), Path("bg.png"), "-o", Path("out.jpg")}, "", onlyStills);
  EXPECT_EQ(jpg.status, 1);
  EXPECT_NE(jpg.err.find(Path("modules/corvaline-oiio.so")), std::string::npos) << jpg.err;
}

}  // namespace
}  // namespace clitest
