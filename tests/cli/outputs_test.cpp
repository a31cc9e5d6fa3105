// Where corvaline's outputs land: devices and FIFOs written through (every
// write error reported), links followed to their target, and a failed
// command leaving every output as it was.
#include <gtest/gtest.h>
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

TEST_F(CliOutputs, TemporariesOfAKilledRunAreRemovedByTheNextRun) {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string hostTag = host;
  for (char& ch : hostTag)
    if (ch == '/' || ch == '.') ch = '_';
  // A process id that has ended: a child that exited.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string tag = std::string(footage::kTemporaryTag);
  const std::string dead = Path(".out.png" + tag + hostTag + "-" + std::to_string(child) + "-a1b2c3");
  const std::string live = Path(".out.png" + tag + hostTag + "-" + std::to_string(::getpid()) + "-a1b2c3");
  const std::string foreign = Path(".out.png" + tag + "otherhost-" + std::to_string(child) + "-a1b2c3");
  for (const auto& p : {dead, live, foreign}) std::ofstream(p) << "half a frame";
  EXPECT_EQ(Cli(Composite(Path("out.png"))).status, 0);
  EXPECT_FALSE(fs::exists(dead)) << "a dead run's temporary stays";
  EXPECT_TRUE(fs::exists(live)) << "a running process's temporary was removed";
  EXPECT_TRUE(fs::exists(foreign)) << "another host's temporary was removed (its process may be running there)";
}

}  // namespace
