// The frame loop of the render commands: frame lists, sequences and chunks of
// them, held stills, inputs that differ, existing outputs, pipes, progress and
// interrupts.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tools/corvaline/cli.h"
#include "tools/corvaline/frames.h"
#include "tools/footage/footage.h"

// Runs the corvaline command line as child processes and judges it by exit status, standard error
// and the files left in the fixture's directory; only the frame list parser is called directly.
// FrameLoopTest writes numbered pictures of repeatable noise, runs a command through Run, then
// compares file bytes or decoded pixels with those of a reference run. Steps inside a test depend
// on order, since later runs meet the outputs of earlier ones and need -y or --skip-existing to
// get past them. The interrupt test spawns the program itself and hands it environ, which POSIX
// leaves to the program to declare.
extern char** environ;

namespace {

using namespace clitest;
namespace fs = std::filesystem;

TEST(FrameLists, FarmFormsGiveTheirFramesAscendingOnce) {
  const struct {
    const char* text;
    std::vector<int64_t> frames;
  } cases[] = {
      {"1001-1005", {1001, 1002, 1003, 1004, 1005}},
      {"1001-1009x3", {1001, 1004, 1007}},
      {"1001-1009:4", {1001, 1005, 1009}},
      {"7", {7}},
      {"0", {0}},
      {"1,5,10-12", {1, 5, 10, 11, 12}},
      {"10-12,1,5", {1, 5, 10, 11, 12}},
      {"1-9x2,2-8:2", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"3-3", {3}},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::ParseFrames(c.text), c.frames) << c.text;
  for (const char* bad : {"", ",", "1,", ",1", "5-1", "1-5x0", "1-5x", "1-5:-1", "a", "-3", "1--3", "1-5y2",
                          "1000000000", "0-99999999", "4294967297", " 1", "1001-1005,1003", "7,7"}) {
    EXPECT_THROW(cli::ParseFrames(bad), cli::UsageError) << bad;
  }
  try {
    cli::ParseFrames("1001-1005,1010,1003");
    ADD_FAILURE() << "a repeated frame was accepted";
  } catch (const cli::UsageError& e) {
    EXPECT_STREQ(e.what(), "--frames: '1001-1005,1010,1003' names frame 1003 twice");
  }
  // The message shows the item at fault, also where a part of it is missing.
  for (const char* bad : {"-5", "1-", "3,1-5x", "7,-2-4"}) {
    const std::string text = bad, item = text.substr(text.find_last_of(',') + 1);
    try {
      cli::ParseFrames(text);
      ADD_FAILURE() << text;
    } catch (const cli::UsageError& e) {
      EXPECT_NE(std::string(e.what()).find("'" + item + "'"), std::string::npos) << e.what();
    }
  }
}

// Frames whose pixels differ from frame to frame and from pixel to pixel.
cv::Image Noise(int w, int h, uint32_t seed) {
  cv::Image image(w, h);
  // The same seed gives the same picture, so tests can write matching inputs again. The + 1 keeps
  // seed 0 from starting at state 0, which the xorshift below would never leave.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : image.pixels) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x >> 24);
  }
  // A backing-like blue in part of the frame so that the key does something.
  for (int i = 0; i < w * h; i += 3) {
    // Every third pixel gets blue 200, green 100, red 50 in BGRA order; its fourth byte, alpha,
    // stays noise. In a 9x7 picture that is 21 of the 63 pixels.
    image.pixels[size_t(i) * 4 + 0] = 200;
    image.pixels[size_t(i) * 4 + 1] = 100;
    image.pixels[size_t(i) * 4 + 2] = 50;
  }
  return image;
}

class FrameLoopTest : public CliTest {
 protected:
  // name.NNNN.png for frames first..last.
  void WriteSequence(const std::string& name, int first, int last, int w = 9, int h = 7, uint32_t salt = 0) {
    // The frame number is written without padding, so #### and %04d match these names only from
    // frame 1000 up; tests with small numbers use # or %d. The salt shifts the seed: with 77,
    // bg.1001 is drawn from seed 1078 and shares no picture with fg.1001 to fg.1006.
    for (int f = first; f <= last; ++f) footage::WriteImageFile(Path(name + "." + std::to_string(f) + ".png"), Noise(w, h, f + salt));
  }
  std::string Frame(const std::string& name, int f) const { return Path(name + "." + std::to_string(f) + ".png"); }
  // Returns standard error so that callers can search the messages. A wrong status is recorded but
  // does not stop the test.
  std::string Run(const std::vector<std::string>& args, int status = 0) {
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, status) << Joined(args) << r.err;
    return r.err;
  }
  static std::string Joined(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    return line;
  }
};

// A farm's chunks give, frame for frame, the bytes of the whole run; so does
// each frame rendered alone from stills, at any number of frames in flight.
TEST_F(FrameLoopTest, ChunksAndSingleFramesGiveTheBytesOfTheWholeRun) {
  WriteSequence("fg", 1001, 1006);
  WriteSequence("bg", 1001, 1006, 9, 7, 77);
  footage::WriteImageFile(Path("plate.png"), Noise(9, 7, 5));
  for (const char* command : {"composite", "correct", "degrain"}) {
    SCOPED_TRACE(command);
    const bool two = std::string(command) != "degrain";
    const std::string extra = std::string(command) == "composite" ? "--matte" : "";
    // -y is needed because the loops below write to the same output names again for the next
    // background and command.
    auto args = [&](const std::string& out, const std::string& bg) {
      std::vector<std::string> a = {command, Path("fg.####.png")};
      if (two) a.push_back(bg);
      a.insert(a.end(), {"-o", out, "-y", "--threads", "3"});
      return a;
    };
    // The background is once a sequence that advances with the foreground and once a single still
    // held for all six frames.
    for (const std::string& bg : {Path("bg.%04d.png"), Path("plate.png")}) {
      std::vector<std::string> whole = args(Path("whole.%04d.png"), bg);
      whole.insert(whole.end(), {"--jobs", "1"});
      if (!extra.empty()) whole.insert(whole.end(), {extra, Path("wm.####.png")});
      Run(whole);
      // 1003-1005:2 means 1003 and 1005, so the three chunks together cover 1001 to 1006, each
      // frame once. They run with four jobs against one job for the whole run, so a result that
      // depended on the order of frames in flight would show up as differing bytes.
      for (const char* chunk : {"1001-1002", "1003-1005:2", "1004,1006"}) {
        std::vector<std::string> part = args(Path("chunk.####.png"), bg);
        part.insert(part.end(), {"--frames", chunk, "--jobs", "4"});
        if (!extra.empty()) part.insert(part.end(), {extra, Path("cm.%04d.png")});
        Run(part);
      }
      for (int f = 1001; f <= 1006; ++f) {
        ASSERT_TRUE(fs::exists(Frame("whole", f))) << f;
        EXPECT_EQ(Bytes(Frame("chunk", f)), Bytes(Frame("whole", f))) << f << " " << bg;
        if (!extra.empty()) EXPECT_EQ(Bytes(Path("cm." + std::to_string(f) + ".png")), Bytes(Path("wm." + std::to_string(f) + ".png")));
      }
      // Frame 1004 alone, from stills.
      std::vector<std::string> still = {command, Frame("fg", 1004)};
      // A sequence background must be narrowed to its own frame 1004 to match; the plate is
      // already a still and is passed as it is.
      if (two) still.push_back(bg == Path("plate.png") ? bg : Frame("bg", 1004));
      still.insert(still.end(), {"-o", Path("still.png"), "-y"});
      Run(still);
      EXPECT_EQ(footage::ReadImageFile(Path("still.png")).pixels, footage::ReadImageFile(Frame("whole", 1004)).pixels);
    }
  }
}

TEST_F(FrameLoopTest, SkipExistingRendersOnlyTheMissingFramesAndOverwriteIsNeededToReplace) {
  WriteSequence("fg", 1, 5);
  Run({"degrain", Path("fg.#.png"), "-o", Path("out.#.png")});
  const std::vector<uint8_t> third = Bytes(Frame("out", 3));
  fs::remove(Frame("out", 3));
  // A stand-in for frame 4 that a resumed run must leave alone.
  { std::ofstream(Frame("out", 4), std::ios::binary) << "kept"; }
  const std::string refused = Run({"degrain", Path("fg.#.png"), "-o", Path("out.#.png")}, 1);
  EXPECT_NE(refused.find("out.1.png: exists"), std::string::npos) << refused;
  EXPECT_FALSE(fs::exists(Frame("out", 3)));
  Run({"degrain", Path("fg.#.png"), "-o", Path("out.#.png"), "--skip-existing"});
  EXPECT_EQ(Bytes(Frame("out", 3)), third);
  EXPECT_EQ(Bytes(Frame("out", 4)), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
  Run({"degrain", Path("fg.#.png"), "-o", Path("out.#.png"), "-y"});
  EXPECT_NE(Bytes(Frame("out", 4)), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
  // A still or a clip output exists too; --skip-existing does not resume those, so is not offered.
  Run({"degrain", Frame("fg", 1), "-o", Path("one.png")});
  Run({"degrain", Path("fg.#.png"), "-o", Path("clip.mkv")});
  for (const std::string& out : {Path("one.png"), Path("clip.mkv")}) {
    const std::string err = Run({"degrain", out == Path("one.png") ? Frame("fg", 2) : Path("fg.#.png"), "-o", out}, 1);
    EXPECT_NE(err.find(out + ": exists (give --overwrite or -y to replace it)\n"), std::string::npos) << err;
  }
  // A frame whose image was committed and whose matte was not (a run killed
  // between the two): --skip-existing writes the matte and leaves the image.
  WriteSequence("key", 1, 2);
  footage::WriteImageFile(Path("plate.png"), Noise(9, 7, 3));
  const std::vector<std::string> composite = {"composite", Path("key.#.png"), Path("plate.png"), "-o",
                                              Path("comp.#.png"), "--matte", Path("matte.#.png")};
  Run(composite);
  const std::vector<uint8_t> matte = Bytes(Frame("matte", 2));
  fs::remove(Frame("matte", 2));
  struct stat before, after;
  ASSERT_EQ(::stat(Frame("comp", 2).c_str(), &before), 0);
  std::vector<std::string> resume = composite;
  resume.push_back("--skip-existing");
  Run(resume);
  EXPECT_EQ(Bytes(Frame("matte", 2)), matte);
  ASSERT_EQ(::stat(Frame("comp", 2).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// Inputs that differ in length or size, missing frames and a still output for
// many frames: refused with both sides named, before anything is written.
TEST_F(FrameLoopTest, InputsThatDifferAreRefusedNamingBothSides) {
  WriteSequence("fg", 1001, 1006);
  WriteSequence("bg", 1001, 1003, 9, 7, 77);
  WriteSequence("big", 1001, 1006, 10, 7);
  WriteSequence("holed", 1, 4);
  fs::remove(Frame("holed", 3));
  WriteSequence("junk", 1, 4);
  { std::ofstream(Frame("junk", 3), std::ios::binary) << "not a picture at all"; }
  // One stray far frame: named at once, not a list of every number between.
  WriteSequence("stray", 0, 0);
  fs::copy_file(Frame("stray", 0), Frame("stray", 0).substr(0, Frame("stray", 0).size() - 5) + "999999999999.png");
  const std::string fg = Path("fg.%04d.png"), out = Path("out.%04d.png");
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> mentions;
  } cases[] = {
      {{"composite", fg, Path("bg.%04d.png"), "-o", out}, 1, {"bg.%04d.png", "3 frames", "6", "--hold-last"}},
      {{"correct", fg, Path("big.%04d.png"), "-o", out}, 1, {"10x7", "9x7"}},
      {{"composite", fg, Frame("big", 1001), "-o", out}, 1, {"10x7", "9x7"}},
      {{"degrain", Path("holed.#.png"), "-o", out}, 1, {"holed.3.png", "frame 3"}},
      {{"degrain", Path("stray.#.png"), "-o", out}, 1, {"stray.1.png: frame 1: missing", "0-999999999999"}},
      {{"degrain", fg, "-o", out, "--frames", "1005-1008"}, 1, {"fg.1007.png", "frame 1007"}},
      {{"degrain", fg, "-o", out, "--max-pixels", "62"}, 1, {"fg.1001.png", "9x7", "pixel limit"}},
      {{"degrain", fg, "-o", out, "--max-pixels", "0"}, 2, {"--max-pixels"}},
      {{"degrain", fg, "-o", Path("one.png")}, 2, {"one.png", "6 frames"}},
      {{"degrain", fg, "-o", out, "--frames", "9-1"}, 2, {"--frames"}},
      {{"degrain", fg, "-o", out, "--frames", ""}, 2, {"--frames: '' has an empty item"}},
      {{"degrain", fg, "-o", out, "--frames", "1001-1003,1002"}, 2, {"names frame 1002 twice"}},
      {{"degrain", fg, "-o", out, "--jobs", "0"}, 2, {"--jobs"}},
      {{"degrain", fg, "-o", out, "--overwrite", "--skip-existing"}, 2, {"--skip-existing"}},
      {{"composite", "-", "-", "--size", "9x7", "-o", out}, 2, {"'-'"}},
      {{"degrain", "-", "-o", out}, 2, {"--size WxH"}},
      {{"degrain", "-", "--size", "9x0", "-o", out}, 2, {"--size"}},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << Joined(c.args) << r.err;
    for (const auto& m : c.mentions) EXPECT_NE(r.err.find(m), std::string::npos) << Joined(c.args) << r.err;
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_EQ(entry.path().filename().string().rfind("out", 0), std::string::npos) << Joined(c.args);
    EXPECT_FALSE(fs::exists(Path("one.png")));
  }
  // A frame that cannot be read fails the run; the frames before it are finished and stay.
  const CliRun junk = Cli({"degrain", Path("junk.#.png"), "-o", Path("kept.#.png"), "--jobs", "2"});
  EXPECT_EQ(junk.status, 1) << junk.err;
  EXPECT_NE(junk.err.find("junk.3.png: frame 3"), std::string::npos) << junk.err;
  EXPECT_TRUE(fs::exists(Frame("kept", 1)) && fs::exists(Frame("kept", 2)));
  EXPECT_FALSE(fs::exists(Frame("kept", 3)) || fs::exists(Frame("kept", 4)));
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(footage::kTemporaryTag), std::string::npos) << entry.path();
  // --hold-last: the background's last frame stands in for the frames it lacks.
  Run({"composite", fg, Path("bg.%04d.png"), "-o", out, "--hold-last"});
  Run({"composite", Frame("fg", 1005), Frame("bg", 1003), "-o", Path("held.png")});
  EXPECT_EQ(footage::ReadImageFile(Path("held.png")).pixels, footage::ReadImageFile(Path("out.1005.png")).pixels);
}

// A stream's frames are checked against the existing outputs as they come:
// refused without -y, left alone with --skip-existing; a stream without a
// frame is an error.
TEST_F(FrameLoopTest, AStreamMeetsExistingOutputsAndAnEmptyStreamFails) {
  {
    std::ofstream raw(Path("in.raw"), std::ios::binary);
    for (uint32_t f = 0; f < 3; ++f) {
      const cv::Image frame = Noise(9, 7, f);
      raw.write(reinterpret_cast<const char*>(frame.pixels.data()), long(frame.pixels.size()));
    }
  }
  auto stream = [&](const std::string& from, const std::string& options) {
    const std::string run = std::string(CORVALINE_CLI) + " degrain - --size 9x7 -q -o " +
                            Quote(Path("out.%04d.png")) + " " + options + " < " + Quote(from) + " 2> " +
                            Quote(Path("err"));
    const int status = std::system(run.c_str());
    const std::vector<uint8_t> err = Bytes(Path("err"));
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(err.begin(), err.end()));
  };
  ASSERT_EQ(stream(Path("in.raw"), "").first, 0);
  const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
  { std::ofstream(Path("out.0001.png"), std::ios::binary) << "kept"; }
  const auto refused = stream(Path("in.raw"), "");
  EXPECT_EQ(refused.first, 1) << refused.second;
  EXPECT_NE(refused.second.find("out.0000.png: exists"), std::string::npos) << refused.second;
  EXPECT_EQ(Bytes(Path("out.0001.png")), kept);
  fs::remove(Path("out.0002.png"));
  const auto resumed = stream(Path("in.raw"), "--skip-existing");
  EXPECT_EQ(resumed.first, 0) << resumed.second;
  EXPECT_EQ(Bytes(Path("out.0001.png")), kept);
  ASSERT_TRUE(fs::exists(Path("out.0002.png")));
  EXPECT_EQ(footage::ReadImageFile(Path("out.0002.png")).width, 9);
  const auto empty = stream("/dev/null", "-y");
  EXPECT_EQ(empty.first, 1) << empty.second;
  EXPECT_NE(empty.second.find("-: holds no frame"), std::string::npos) << empty.second;
}

// Raw BGRA frames through pipes, as ffmpeg hands them over, render the pixels
// of the file path; a clip's frames are numbered from 0 or --start.
TEST_F(FrameLoopTest, PipesAndClipsRenderThePixelsOfTheFilePath) {
  WriteSequence("fg", 1, 4, 16, 10);
  footage::WriteImageFile(Path("plate.png"), Noise(16, 10, 9));
  Run({"composite", Path("fg.%d.png"), Path("plate.png"), "-o", Path("file.%d.png")});
  const std::string pipeline = "ffmpeg -nostdin -loglevel error -start_number 1 -i " + Quote(Path("fg.%d.png")) +
                               " -f rawvideo -pix_fmt bgra - | " + CORVALINE_CLI + " composite - " +
                               Quote(Path("plate.png")) + " --size 16x10 --start 1 -o - -q | ffmpeg -nostdin "
                               "-loglevel error -f rawvideo -pix_fmt bgra -s 16x10 -i - -start_number 1 " +
                               Quote(Path("piped.%d.png"));
  ASSERT_EQ(std::system(pipeline.c_str()), 0) << pipeline;
  for (int f = 1; f <= 4; ++f)
    EXPECT_EQ(footage::ReadImageFile(Frame("piped", f)).pixels, footage::ReadImageFile(Frame("file", f)).pixels) << f;

  const std::string clip = Path("fg.mkv");
  const std::string encode = "ffmpeg -nostdin -loglevel error -start_number 1 -i " + Quote(Path("fg.%d.png")) +
                             " -c:v ffv1 -pix_fmt bgra " + Quote(clip);
  ASSERT_EQ(std::system(encode.c_str()), 0);
  Run({"composite", clip, Path("plate.png"), "-o", Path("clip.%d.png"), "--frames", "1-2"});
  Run({"composite", clip, Path("plate.png"), "-o", Path("late.%d.png"), "--start", "100"});
  for (int f = 1; f <= 2; ++f)
    EXPECT_EQ(footage::ReadImageFile(Frame("clip", f)).pixels, footage::ReadImageFile(Frame("file", f + 1)).pixels);
  EXPECT_FALSE(fs::exists(Frame("clip", 0)));
  for (int f = 100; f <= 103; ++f)
    EXPECT_EQ(footage::ReadImageFile(Frame("late", f)).pixels, footage::ReadImageFile(Frame("file", f - 99)).pixels);

  // The clip through a FIFO: read once, to its end, the same frames.
  ASSERT_EQ(::mkfifo(Path("fifo.mkv").c_str(), 0600), 0);
  const std::string fifo = "timeout 30 cat " + Quote(clip) + " > " + Quote(Path("fifo.mkv")) + " & " + CORVALINE_CLI +
                           " composite " + Quote(Path("fifo.mkv")) + " " + Quote(Path("plate.png")) +
                           " -q --start 1 -o " + Quote(Path("fifo.%d.png")) + "; status=$?; wait; exit $status";
  ASSERT_EQ(WEXITSTATUS(std::system(fifo.c_str())), 0);
  for (int f = 1; f <= 4; ++f)
    EXPECT_EQ(footage::ReadImageFile(Frame("fifo", f)).pixels, footage::ReadImageFile(Frame("file", f)).pixels) << f;
  EXPECT_FALSE(fs::exists(Frame("fifo", 5)));
}

// Where standard error is not a terminal (a farm's log): one parseable line
// per finished frame, by its absolute number, then the summary line; on a
// terminal a line rewritten in place counting absolute frame numbers, then
// the summary; --quiet: nothing, not even the note on deeper samples.
TEST_F(FrameLoopTest, ProgressLinesForLogsAndTerminals) {
  WriteSequence("fg", 1001, 1003);
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -f lavfi -i color=c=gray:size=9x7 -frames:v 1 "
                         "-pix_fmt rgb48be " + Quote(Path("deep.png"))).c_str()), 0);
  const std::vector<std::string> args = {"degrain", Path("fg.%d.png"), "-o", Path("out.%d.png"), "-y"};
  const std::string err = Run(args);
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;
  std::istringstream lines(err);
  std::string line;
  for (int f = 1001; f <= 1003; ++f) {
    ASSERT_TRUE(std::getline(lines, line)) << err;
    int number = 0;
    double seconds = -1;
    char tail = 0;
    EXPECT_EQ(std::sscanf(line.c_str(), "frame %d done %lf s%c", &number, &seconds, &tail), 2) << line;
    EXPECT_EQ(number, f) << line;
    EXPECT_GE(seconds, 0.0) << line;
  }
  ASSERT_TRUE(std::getline(lines, line)) << err;
  EXPECT_EQ(line.rfind("corvaline: 3 frames in ", 0), 0u) << err;
  EXPECT_FALSE(std::getline(lines, line)) << err;
  std::vector<std::string> quiet = args;
  quiet.push_back("--quiet");
  EXPECT_EQ(Run(quiet), "");
  // A deep input rendered at 8 bits gets the conversion note; --quiet silences it.
  const std::vector<std::string> deep = {"degrain", Path("deep.png"), "-o", Path("deep-out.png"), "-y", "--depth", "8"};
  EXPECT_NE(Run(deep).find("note:"), std::string::npos);
  EXPECT_EQ(Run({"degrain", Path("deep.png"), "-o", Path("deep-out.png"), "-y", "--depth", "8", "-q"}), "");
  // On a terminal: `script` gives the command one.
  std::string command = CORVALINE_CLI;
  for (const auto& a : args) command += " " + Quote(a);
  const std::string log = Path("tty.log");
  const std::string run = "script -qec " + Quote(command + " 2>&1") + " /dev/null > " + Quote(log) + " </dev/null";
  ASSERT_EQ(std::system(run.c_str()), 0);
  const std::vector<uint8_t> bytes = Bytes(log);
  const std::string shown(bytes.begin(), bytes.end());
  EXPECT_NE(shown.find("\rframe 1003 of 1001-1003, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(" done "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\rcorvaline: 3 frames in "), std::string::npos) << shown;
}

// A run stopped in the middle of a sequence keeps every frame it finished:
// SIGINT and SIGTERM end it with status 130 and no temporary; after SIGKILL,
// --skip-existing renders only the frames that were not committed. A clip
// output stays all or nothing.
TEST_F(FrameLoopTest, AStoppedRunKeepsItsFinishedFramesAndAClipNothing) {
  footage::WriteImageFile(Path("fg.png"), Noise(400, 300, 1));
  Run({"degrain", Path("fg.png"), "-o", Path("reference.png"), "-q"});
  const std::vector<uint8_t> reference = Bytes(Path("reference.png"));
  auto frame = [&](const std::string& name, int f) {
    char n[32];
    std::snprintf(n, sizeof n, ".%05d.png", f);
    return Path(name + n);
  };
  // Starts a long render and signals it once `ready` holds; returns the wait status.
  auto stopped = [&](const std::string& out, int signal, const std::function<bool()>& ready) {
    std::vector<std::string> args = {CORVALINE_CLI, "degrain", Path("fg.png"), "-o", out, "--frames", "1-5000",
                                     "--jobs", "3", "-q"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, CORVALINE_CLI, nullptr, nullptr, argv.data(), environ), 0);
    bool went = false;
    for (int i = 0; i < 4000 && !(went = ready()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(went) << out;
    kill(pid, signal);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
  };
  // The numbers of the frames of `name` on disk; they must run from 1 without a gap.
  auto kept = [&](const std::string& name) {
    int n = 0;
    while (fs::exists(frame(name, n + 1))) ++n;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string file = entry.path().filename().string();
      if (file.rfind(name + ".", 0) == 0) {
        EXPECT_LE(std::stoi(file.substr(name.size() + 1)), n) << file;
      }
    }
    return n;
  };
  auto temporaries = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(dir))
      n += entry.path().filename().string().find(footage::kTemporaryTag) != std::string::npos;
    return n;
  };
  for (int signal : {SIGINT, SIGTERM}) {
    const std::string name = signal == SIGINT ? "int" : "term";
    const int status = stopped(Path(name + ".%05d.png"), signal, [&] { return fs::exists(frame(name, 3)); });
    ASSERT_TRUE(WIFEXITED(status)) << name;
    EXPECT_EQ(WEXITSTATUS(status), 130) << name;
    const int n = kept(name);
    EXPECT_GE(n, 3) << name;
    for (int f = 1; f <= n; ++f) EXPECT_EQ(Bytes(frame(name, f)), reference) << name << " " << f;
    EXPECT_EQ(temporaries(), 0) << name;
  }
  // SIGKILL: the committed frames stay (their temporaries too, until the next run).
  const int status = stopped(Path("kill.%05d.png"), SIGKILL, [&] { return fs::exists(frame("kill", 3)); });
  EXPECT_TRUE(WIFSIGNALED(status));
  const int n = kept("kill");
  ASSERT_GE(n, 3);
  std::vector<ino_t> nodes;
  for (int f = 1; f <= n; ++f) {
    struct stat st;
    ASSERT_EQ(::stat(frame("kill", f).c_str(), &st), 0);
    nodes.push_back(st.st_ino);
  }
  Run({"degrain", Path("fg.png"), "-o", Path("kill.%05d.png"), "--frames", "1-" + std::to_string(n + 4),
       "--skip-existing", "-q"});
  for (int f = 1; f <= n + 4; ++f) {
    EXPECT_EQ(Bytes(frame("kill", f)), reference) << f;
    struct stat st;
    ASSERT_EQ(::stat(frame("kill", f).c_str(), &st), 0);
    if (f <= n) {
      EXPECT_EQ(st.st_ino, nodes[size_t(f - 1)]) << "frame " << f << " was rendered again";
    }
  }
  EXPECT_EQ(temporaries(), 0);
  // A clip: nothing, once its encoder has begun.
  const int clip = stopped(Path("clip.mkv"), SIGTERM, [&] { return temporaries() > 0; });
  ASSERT_TRUE(WIFEXITED(clip));
  EXPECT_EQ(WEXITSTATUS(clip), 130);
  EXPECT_FALSE(fs::exists(Path("clip.mkv")));
  EXPECT_EQ(temporaries(), 0);
}

}  // namespace
