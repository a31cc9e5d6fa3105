// --stats: a line per frame with its read, render and write times, and a
// summary that splits the run into its stages, the conversions of a clip's
// pixel format among them.
#include <regex>

#include "tests/cli/cli_run.h"

namespace clitest {
namespace {

TEST_F(CliTest, StatsGiveEachFramesTimesAndTheRunsStages) {
  // Large enough for a conversion to take a measurable millisecond.
  WritePng("fg.png", 640, 360, 40);
  WritePng("bg.png", 640, 360, 90);
  ASSERT_EQ(Cli({"composite", Path("fg.png"), Path("bg.png"), "-o", Path("clip.mov")}).status, 0);
  const std::regex frameLine(R"(stats frame (\d+): read \d+\.\d ms, render \d+\.\d ms, write \d+\.\d ms)");
  const std::regex summary(
      R"(stats: (\d+) frames in \d+\.\d\d s \([\d.]+ fps\); thread time read/decode [\d.]+ s \(\d+%\), )"
      R"(conversion in ([\d.]+) s \(\d+%\), render [\d.]+ s \(\d+%\), conversion out ([\d.]+) s \(\d+%\), )"
      R"(encode/write [\d.]+ s \(\d+%\), commit [\d.]+ s \(\d+%\), waiting for room [\d.]+ s \(\d+%\), )"
      R"(writer waiting [\d.]+ s \(\d+%\))");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> frames;
    bool clip;  // pixel-format conversions on both ends
  };
  const Case cases[] = {
      {{"composite", Path("fg.png"), Path("bg.png"), "-o", Path("out.#.png"), "--frames", "7-9"}, {"7", "8", "9"}, false},
      {{"composite", Path("clip.mov"), Path("bg.png"), "-o", Path("out.mov"), "--frames", "0"}, {"0"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--stats");
    args.push_back("-q");
    const CliRun run = Cli(args);
    ASSERT_EQ(run.status, 0) << Joined(args) << run.err;
    std::vector<std::string> frames;
    for (std::sregex_iterator it(run.err.begin(), run.err.end(), frameLine), end; it != end; ++it)
      frames.push_back((*it)[1]);
    EXPECT_EQ(frames, c.frames) << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.err, m, summary)) << run.err;
    EXPECT_EQ(m[1], std::to_string(c.frames.size()));
    EXPECT_EQ(std::stod(m[2]) > 0, c.clip) << run.err;
    EXPECT_EQ(std::stod(m[3]) > 0, c.clip) << run.err;
  }
  // Without --stats, no such lines.
  const CliRun plain = Cli({"composite", Path("fg.png"), Path("bg.png"), "-o", Path("plain.png"), "-q"});
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err.find("stats"), std::string::npos) << plain.err;
}

}  // namespace
}  // namespace clitest
