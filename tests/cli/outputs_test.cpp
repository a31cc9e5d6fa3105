// Where corvaline's outputs land: devices and FIFOs written through (every
// write error reported), links followed to their target, and a failed
// command leaving every output as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/unit/footage/footage_fixture.h"
#include "tools/footage/footage.h"

namespace {

using namespace clitest;
namespace fs = std::filesystem;

class CliOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::string(CORVALINE_TEST_OUTPUT) + "/outputs-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Unlock();
    fs::remove_all(dir);
    fs::create_directories(dir);
    cv::Image fg(6, 4), bg(6, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        fg.Set(x, y, 40 + 10 * x, 80, 200 - 20 * y);  // a blue backing with a ramp
        bg.Set(x, y, 90, 120 + x, 30 + y);
      }
    footage::WriteImageFile(Path("fg.png"), fg);
    footage::WriteImageFile(Path("bg.png"), bg);
    // The render every redirected output must hold.
    ASSERT_EQ(Cli({"composite", Path("fg.png"), Path("bg.png"), "-o", Path("expected.png")}).status, 0);
    expected = footage::ReadImageFile(Path("expected.png"));
  }
  void TearDown() override { Unlock(); }
  void Unlock() {
    if (fs::exists(dir + "/locked")) std::system(("chattr -i " + Quote(dir + "/locked")).c_str());
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  // (-y: some targets exist already, and replacing them is the point.)
  std::vector<std::string> Composite(const std::string& out) const {
    return {"composite", Path("fg.png"), Path("bg.png"), "-o", out, "-y"};
  }
  bool IsCharDevice(const std::string& path, unsigned minor) const {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && ::major(st.st_rdev) == 1 &&
           ::minor(st.st_rdev) == minor;
  }
  // No temporary of a finished command is left in the test folder.
  std::vector<std::string> Temporaries() const { return footagetest::TemporariesIn(dir); }
  std::string dir;
  cv::Image expected;
};

TEST_F(CliOutputs, DevicesAreWrittenThroughAndKeepTheirNode) {
  // Private nodes of the full and the null device.
  ASSERT_EQ(::mknod(Path("full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0);
  ASSERT_EQ(::mknod(Path("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  const struct {
    std::vector<std::string> args;
    const char* node;
    unsigned minor;
    int status;
  } cases[] = {
      {Composite(Path("full")), "full", 7, 1},
      {{"record", "defaults", "corvaline", Path("full")}, "full", 7, 1},
      {{"degrain", Path("fg.png"), "-o", Path("full")}, "full", 7, 1},
      {Composite(Path("null")), "null", 3, 0},
      {{"record", "defaults", "veltrane", Path("null")}, "null", 3, 0},
  };
  for (const auto& c : cases) {
    const CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << Joined(c.args) << r.err;
    if (c.status == 1) {
      EXPECT_NE(r.err.find(Path(c.node) + ": cannot write: No space left on device"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
    EXPECT_TRUE(IsCharDevice(Path(c.node), c.minor)) << Joined(c.args) << ": the node was replaced";
  }
  EXPECT_TRUE(Temporaries().empty());
}

TEST_F(CliOutputs, AFifoAndALinkToStandardOutputReceiveTheBytes) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0666), 0);
  ASSERT_EQ(::symlink("/proc/self/fd/1", Path("stdout.png").c_str()), 0);
  // A reader on the FIFO for the command's lifetime (given up after a while,
  // so a command that never opens the FIFO fails the test instead of hanging it).
  const std::string fifoRun = "timeout 10 cat " + Quote(Path("fifo")) + " > " + Quote(Path("from-fifo.png")) +
                              " & reader=$!; " + CORVALINE_CLI + " composite " + Quote(Path("fg.png")) + " " +
                              Quote(Path("bg.png")) + " -o " + Quote(Path("fifo")) +
                              "; status=$?; wait $reader; exit $status";
  EXPECT_EQ(WEXITSTATUS(std::system(fifoRun.c_str())), 0);
  // Standard output is a pipe here: the link resolves to no file name.
  const std::string pipeRun = std::string(CORVALINE_CLI) + " composite " + Quote(Path("fg.png")) + " " +
                              Quote(Path("bg.png")) + " -o " + Quote(Path("stdout.png")) + " | cat > " +
                              Quote(Path("from-pipe.png"));
  EXPECT_EQ(WEXITSTATUS(std::system(pipeRun.c_str())), 0);
  struct stat st;
  ASSERT_EQ(::lstat(Path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  ASSERT_EQ(::lstat(Path("stdout.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  for (const char* received : {"from-fifo.png", "from-pipe.png"}) {
    ASSERT_TRUE(fs::exists(Path(received)) && fs::file_size(Path(received)) > 0) << received;
    EXPECT_EQ(footage::ReadImageFile(Path(received)).pixels, expected.pixels) << received;
  }
}

TEST_F(CliOutputs, ALinkedOutputLandsInItsTarget) {
  fs::create_directories(Path("real"));
  footage::WriteImageFile(Path("real/target.png"), cv::Image(2, 2, 9));
  ASSERT_EQ(::symlink("real/target.png", Path("link.png").c_str()), 0);       // relative, to a file
  ASSERT_EQ(::symlink("real/new.png", Path("dangling.png").c_str()), 0);      // to a name not there yet
  ASSERT_EQ(Cli({"record", "defaults", "corvaline", Path("real/c.orv")}).status, 0);
  ASSERT_EQ(::symlink(Path("real/c.orv").c_str(), Path("link.orv").c_str()), 0);  // absolute
  ::chmod(Path("real/c.orv").c_str(), 0640);

  EXPECT_EQ(Cli(Composite(Path("link.png"))).status, 0);
  EXPECT_EQ(Cli(Composite(Path("dangling.png"))).status, 0);
  const CliRun set = Cli({"record", "set", Path("link.orv"), "matteOnly=1"});
  EXPECT_EQ(set.status, 0) << set.err;

  for (const char* link : {"link.png", "dangling.png", "link.orv"})
    EXPECT_TRUE(fs::is_symlink(Path(link))) << link << " was replaced";
  EXPECT_EQ(footage::ReadImageFile(Path("real/target.png")).pixels, expected.pixels);
  EXPECT_EQ(footage::ReadImageFile(Path("real/new.png")).pixels, expected.pixels);
  const CliRun shown = Cli({"record", "show", Path("real/c.orv")});
  EXPECT_NE(shown.out.find("matteOnly = 1\n"), std::string::npos) << shown.out;
  // The edited file keeps its permissions.
  EXPECT_EQ(fs::status(Path("real/c.orv")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(Temporaries().empty());
}

TEST_F(CliOutputs, AFailedCommandWritesNoneOfItsOutputs) {
  ASSERT_EQ(::mknod(Path("full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0);
  fs::create_directories(Path("locked"));
  // Root writes anywhere that is not immutable.
  const bool locked = std::system(("chattr +i " + Quote(Path("locked")) + " 2>/dev/null").c_str()) == 0;
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  };
  const std::string fg = Path("fg.png"), bg = Path("bg.png"), out = Path("out.png"), matte = Path("m.png");
  std::vector<Case> cases = {
      {{"degrain", fg, "-o", out, "--preview", "--matte", matte, "--area", Path("nodir/a.png")}, "nodir"},
      {{"composite", fg, bg, "-o", out, "--matte", Path("nodir/m.png")}, "nodir"},
      {{"correct", fg, bg, "-o", out, "--preview", "--coverage", Path("missingdir/c.png")}, "missingdir"},
      {{"composite", fg, bg, "-o", out, "--matte", Path("fg.png/m.png")}, "fg.png"},
      // The device refuses the bytes only at the end, after the render.
      {{"composite", fg, bg, "-o", out, "--matte", Path("full")}, "No space left on device"},
      {{"degrain", fg, "-o", out, "--preview", "--matte", Path("full"), "--area", matte}, "No space left on device"},
  };
  if (locked) cases.push_back({{"composite", fg, bg, "-o", out, "--matte", Path("locked/m.png")}, "locked"});
  for (const Case& c : cases) {
    footage::WriteImageFile(out, cv::Image(3, 3, 77));  // an earlier result, to be kept
    const std::vector<uint8_t> before = Bytes(out);
    std::vector<std::string> args = c.args;
    args.push_back("-y");  // allowed to replace it, and still it must stay
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 1) << Joined(c.args) << r.err;
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << Joined(c.args) << r.err;
    EXPECT_EQ(Bytes(out), before) << Joined(c.args) << ": out.png was replaced";
    EXPECT_FALSE(fs::exists(matte)) << Joined(c.args);
    EXPECT_TRUE(Temporaries().empty()) << Joined(c.args);
  }
  EXPECT_TRUE(locked) << "chattr +i did not lock the folder; the unwritable-folder case did not run";
}

// An output is compared with the inputs by the files it names: another
// spelling of an input's pattern, a frame number, a link onto an input's
// frame are refused even with -y, and no input frame changes.
TEST_F(CliOutputs, AnOutputNamingAnInputsFilesInAnotherSpellingIsRefused) {
  for (int f = 1001; f <= 1003; ++f) footage::WriteImageFile(Path("fg." + std::to_string(f) + ".png"), expected);
  ASSERT_EQ(::symlink("fg.1002.png", Path("alias.1002.png").c_str()), 0);
  std::vector<std::vector<uint8_t>> before;
  for (int f = 1001; f <= 1003; ++f) before.push_back(Bytes(Path("fg." + std::to_string(f) + ".png")));
  const std::string fg = Path("fg.%04d.png"), bg = Path("bg.png");
  const std::vector<std::vector<std::string>> cases = {
      {"composite", fg, bg, "-o", Path("fg.%d.png"), "-y"},
      {"composite", fg, bg, "-o", Path("fg.#.png"), "-y"},
      {"composite", Path("fg.####.png"), bg, "-o", Path("fg.%04d.png"), "-y"},
      {"composite", fg, bg, "--frames", "1002", "-o", Path("fg.1002.png"), "-y"},
      {"composite", fg, bg, "-o", Path("alias.%04d.png"), "-y"},
      {"degrain", Path("fg.#.png"), "-o", Path("fg.%04d.png"), "--frames", "1003", "-y"},
  };
  for (const auto& args : cases) {
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 1) << Joined(args) << r.err;
    EXPECT_NE(r.err.find("is also an input"), std::string::npos) << Joined(args) << r.err;
    for (int f = 1001; f <= 1003; ++f)
      EXPECT_EQ(Bytes(Path("fg." + std::to_string(f) + ".png")), before[size_t(f - 1001)]) << Joined(args) << f;
  }
  EXPECT_TRUE(fs::is_symlink(Path("alias.1002.png")));
  EXPECT_TRUE(Temporaries().empty());
}

// Two runs writing one output without -y: the one that finishes second fails
// with "exists" and the first one's file stays (the check and the final move
// are one step). Here the first run waits on a FIFO for its frames while the
// second one writes the file.
TEST_F(CliOutputs, TheSecondOfTwoRunsOnOneOutputReplacesNothing) {
  {
    footage::OutputSet clip;
    clip.AddImage(Path("fg.mkv"), {}).Write(0, expected);
    clip.Commit();
  }
  ASSERT_EQ(::mkfifo(Path("fifo.mkv").c_str(), 0600), 0);
  const std::string slow = std::string(CORVALINE_CLI) + " composite " + Quote(Path("fifo.mkv")) + " " +
                           Quote(Path("bg.png")) + " -q -o " + Quote(Path("out.mkv")) + " 2> " + Quote(Path("err"));
  const std::string fast = std::string(CORVALINE_CLI) + " composite " + Quote(Path("fg.mkv")) + " " +
                           Quote(Path("bg.png")) + " -q -o " + Quote(Path("out.mkv")) + " --matte " +
                           Quote(Path("m.png"));
  // The slow run starts first and waits for the FIFO's writer; the fast one
  // then writes out.mkv (and a matte, so the two files differ); then the
  // slow run gets its frame.
  const std::string both = "(" + slow + "; echo $? > " + Quote(Path("status")) + ") & sleep 1; " + fast +
                           " && cat " + Quote(Path("fg.mkv")) + " > " + Quote(Path("fifo.mkv")) + "; wait";
  ASSERT_EQ(WEXITSTATUS(std::system(("timeout 60 sh -c " + Quote(both)).c_str())), 0);
  ASSERT_TRUE(fs::exists(Path("m.png"))) << "the fast run did not finish";
  const std::vector<uint8_t> status = Bytes(Path("status")), err = Bytes(Path("err"));
  EXPECT_EQ(std::string(status.begin(), status.end()), "1\n") << std::string(err.begin(), err.end());
  EXPECT_NE(std::string(err.begin(), err.end()).find(Path("out.mkv") + ": exists"), std::string::npos);
  EXPECT_TRUE(Temporaries().empty());
}

TEST_F(CliOutputs, RecordDefaultsReplacesAnExistingFileOnlyWithOverwrite) {
  ASSERT_EQ(Cli({"record", "defaults", "corvaline", Path("tuned.orv")}).status, 0);
  ASSERT_EQ(Cli({"record", "set", Path("tuned.orv"), "matteOnly=1"}).status, 0);
  for (const char* name : {"tuned.orv", "fg.png"}) {
    const std::vector<uint8_t> kept = Bytes(Path(name));
    const CliRun r = Cli({"record", "defaults", "corvaline", Path(name)});
    EXPECT_EQ(r.status, 1) << name << r.err;
    EXPECT_NE(r.err.find(Path(name) + ": exists (give --overwrite or -y"), std::string::npos) << r.err;
    EXPECT_EQ(Bytes(Path(name)), kept) << name;
  }
  EXPECT_EQ(Cli({"record", "defaults", "corvaline", Path("tuned.orv"), "-y"}).status, 0);
  EXPECT_NE(Cli({"record", "show", Path("tuned.orv")}).out.find("matteOnly = 0\n"), std::string::npos);
  EXPECT_TRUE(Temporaries().empty());
}

// Standard output appended to a log (`>> log`): the output goes through the
// descriptor in its mode, after what the log holds; a clip through a link to
// it is written as it is encoded, in a form that needs no seeking.
TEST_F(CliOutputs, AnAppendedStandardOutputKeepsWhatTheFileHeld) {
  ASSERT_EQ(::symlink("/dev/stdout", Path("out.mov").c_str()), 0);
  const std::string head = "an earlier line of the log\n";
  for (const char* out : {"/dev/stdout", "out.mov"}) {
    SCOPED_TRACE(out);
    std::ofstream(Path("log"), std::ios::binary) << head;
    const std::string target = std::string(out)[0] == '/' ? out : Path(out);
    const std::string run = std::string(CORVALINE_CLI) + " composite " + Quote(Path("fg.png")) + " " +
                            Quote(Path("bg.png")) + " -q -o " + Quote(target) + " >> " + Quote(Path("log"));
    ASSERT_EQ(WEXITSTATUS(std::system(run.c_str())), 0);
    const std::vector<uint8_t> log = Bytes(Path("log"));
    ASSERT_GT(log.size(), head.size());
    EXPECT_EQ(std::string(log.begin(), log.begin() + long(head.size())), head);
    const std::string tail = Path(std::string("tail") + (target == "/dev/stdout" ? ".png" : ".mov"));
    std::ofstream(tail, std::ios::binary).write(reinterpret_cast<const char*>(log.data() + head.size()),
                                                long(log.size() - head.size()));
    const auto back = footage::OpenSource(tail);
    ASSERT_EQ(back->width(), expected.width);
    cv::Image image;
    ASSERT_TRUE(back->Read(0, image));
    if (back->kind() == footage::Kind::kStill) EXPECT_EQ(image.pixels, expected.pixels);
  }
  EXPECT_TRUE(fs::is_symlink(Path("out.mov")));
}

// A clip to a FIFO is written as it is encoded: nothing is buffered in
// $TMPDIR, so a run killed while the FIFO has no reader leaves nothing there.
TEST_F(CliOutputs, AClipToAFifoIsWrittenThrough) {
  fs::create_directories(Path("tmp"));
  ASSERT_EQ(::mkfifo(Path("fifo.mkv").c_str(), 0666), 0);
  const std::string run = "TMPDIR=" + Quote(Path("tmp")) + " " + CORVALINE_CLI + " composite " +
                          Quote(Path("fg.png")) + " " + Quote(Path("bg.png")) + " -q -o " + Quote(Path("fifo.mkv"));
  const std::string read = "timeout 20 cat " + Quote(Path("fifo.mkv")) + " > " + Quote(Path("got.mkv")) +
                           " & reader=$!; " + run + "; status=$?; wait $reader; exit $status";
  EXPECT_EQ(WEXITSTATUS(std::system(read.c_str())), 0);
  const auto back = footage::OpenSource(Path("got.mkv"));
  ASSERT_EQ(back->frames().size(), 1u);
  cv::Image image;
  ASSERT_TRUE(back->Read(0, image));
  EXPECT_EQ(image.pixels, expected.pixels);  // FFV1 is lossless
  // No reader: the run waits on the FIFO until it is killed.
  std::system(("timeout -s KILL 2 sh -c " + Quote("exec " + run)).c_str());
  EXPECT_TRUE(fs::is_empty(Path("tmp"))) << "a killed run left its buffer in $TMPDIR";
  struct stat st;
  ASSERT_EQ(::lstat(Path("fifo.mkv").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A reader that goes away early: a write error (status 1), and the other
// outputs' temporaries removed, not a silent SIGPIPE.
TEST_F(CliOutputs, AReaderThatGoesAwayIsAWriteError) {
  for (int f = 1; f <= 6; ++f) footage::WriteImageFile(Path("big." + std::to_string(f) + ".png"), cv::Image(96, 96, 40));
  footage::WriteImageFile(Path("plate.png"), cv::Image(96, 96, 90));
  const std::string run = std::string(CORVALINE_CLI) + " composite " + Quote(Path("big.%d.png")) + " " +
                          Quote(Path("plate.png")) + " -q --jobs 1 -o - --matte " + Quote(Path("m.%04d.png")) +
                          " 2>" + Quote(Path("err")) + " | head -c 100 >/dev/null; exit ${PIPESTATUS[0]}";
  EXPECT_EQ(WEXITSTATUS(std::system(("bash -c " + Quote(run)).c_str())), 1);
  const std::vector<uint8_t> err = Bytes(Path("err"));
  const std::string message(err.begin(), err.end());
  EXPECT_NE(message.find("-: frame "), std::string::npos) << message;
  EXPECT_NE(message.find("cannot write: Broken pipe"), std::string::npos) << message;
  EXPECT_TRUE(Temporaries().empty());  // (the matte's finished frames stay, as after any failure)
}

// A temporary is stale when the lock its run holds in the folder is free: a
// live run keeps its temporaries whatever process IDs say (another PID
// namespace sharing the folder reuses them), an ended run's go, and so does
// its lock file.
TEST_F(CliOutputs, TemporariesOfAKilledRunAreRemovedByTheNextRun) {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string hostTag = host;
  for (char& ch : hostTag)
    if (ch == '/' || ch == '.' || ch == '-') ch = '_';
  // Run ids that are process ids which have ended here (children that exited).
  auto endedPid = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return std::to_string(child);
  };
  const std::string tag = std::string(footage::kTemporaryTag) + hostTag + "-";
  const std::string liveRun = endedPid(), endedRun = endedPid(), lockless = endedPid();
  const std::string liveLock = Path(tag + liveRun), endedLock = Path(tag + endedRun);
  const std::string live = Path(".out.png" + tag + liveRun + "-0");
  const std::string ended = Path(".out.png" + tag + endedRun + "-0");
  const std::string orphan = Path(".out.png" + tag + lockless + "-3");
  const std::string foreign = Path(".out.png" + std::string(footage::kTemporaryTag) + "otherhost-" + endedRun + "-0");
  for (const auto& p : {liveLock, endedLock, live, ended, orphan, foreign}) std::ofstream(p) << "half a frame";
  // The live run: its lock held (here by this process, as by a run in
  // another container).
  const int held = ::open(liveLock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(Cli(Composite(Path("out.png"))).status, 0);
  EXPECT_TRUE(fs::exists(live)) << "a live run's temporary was removed";
  EXPECT_TRUE(fs::exists(liveLock));
  EXPECT_FALSE(fs::exists(ended)) << "an ended run's temporary stays";
  EXPECT_FALSE(fs::exists(endedLock)) << "an ended run's lock file stays";
  EXPECT_FALSE(fs::exists(orphan)) << "a temporary whose run left no lock stays";
  EXPECT_TRUE(fs::exists(foreign)) << "another host's temporary was removed (its process may be running there)";
  ::close(held);
  // Once the lock is free, the next run removes them.
  EXPECT_EQ(Cli(Composite(Path("out.png"))).status, 0);
  EXPECT_FALSE(fs::exists(live));
  EXPECT_FALSE(fs::exists(liveLock));
}

}  // namespace
