// Output sets: checked before anything is written, nothing visible before the
// commit, temporaries gone after a failure or a signal; raw frames on
// standard input and output.
#include <fcntl.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "tests/unit/footage/footage_fixture.h"

namespace {

using namespace footagetest;

TEST_F(FootageTest, DestinationsAreCheckedWhenAdded) {
  // in.png has to be a real file: one case uses it as if it were a folder, and others name it as
  // an output although it is an input.
  footage::WriteImageFile(Path("in.png"), Picture(2, 2, 1));
  fs::create_directories(Path("folder.png"));
  const struct {
    std::vector<std::string> outputs;  // the last one is refused
    std::string mentions;
  } cases[] = {
      {{Path("nodir/x.png")}, "nodir"},
      {{Path("in.png/x.png")}, "in.png"},
      {{Path("folder.png")}, "is a folder"},
      {{Path("in.png")}, "is also an input"},
      {{Path("./in.png")}, "is also an input"},
      {{Path("seq.%04d.png")}, "is also an input"},
      {{Path("a.png"), Path("sub/../a.png")}, "named twice"},
      {{Path("o.####.png"), Path("o.%04d.png")}, "named twice"},
      {{Path("x.webm")}, "does not hold"},   // a container without ProRes
      {{Path("x.unknownformat")}, "no container"},
      {{"-", "-"}, "named twice"},
  };
  fs::create_directories(Path("sub"));
  for (const auto& c : cases) {
    // A fresh set for each case, since names taken in one would count as repeated in the next. The
    // inputs go in first because a destination is compared with them when it is added.
    footage::OutputSet outputs;
    outputs.AddInput(Path("in.png"));
    outputs.AddInput(Path("seq.####.png"));
    for (size_t i = 0; i + 1 < c.outputs.size(); ++i) outputs.AddImage(c.outputs[i], {});
    const std::string message = ErrorOf([&] { outputs.AddImage(c.outputs.back(), {}); });
    EXPECT_NE(message.find(c.mentions), std::string::npos) << c.outputs.back() << ": " << message;
  }
  footage::SinkOptions unknownCodec;
  unknownCodec.codec = "mpeg1";
  footage::OutputSet outputs;
  EXPECT_NE(ErrorOf([&] { outputs.AddImage(Path("x.mov"), unknownCodec); }).find("unknown codec 'mpeg1'"),
            std::string::npos);
}

// Standard output named twice under two names, in either order, with standard
// output on a file (as `> out.raw` or a pipe): refused before anything is written.
TEST_F(FootageTest, StandardOutputUnderAnotherNameIsNamedTwice) {
  const int saved = ::dup(1);
  ASSERT_GE(saved, 0);
  const int file = ::open(Path("stdout.raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  ::dup2(file, 1);
  ::close(file);
  std::vector<std::string> messages;
  for (const auto& pair : {std::pair<std::string, std::string>{"-", "/dev/stdout"}, {"/dev/stdout", "-"},
                           {"-", "/proc/self/fd/1"}}) {
    footage::SinkOptions raw;
    raw.width = 2;
    raw.height = 2;
    footage::OutputSet outputs;
    outputs.AddImage(pair.first, raw);
    messages.push_back(ErrorOf([&] { outputs.AddImage(pair.second, raw); }));
  }
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  for (const std::string& message : messages) EXPECT_NE(message.find("named twice"), std::string::npos) << message;
  EXPECT_EQ(fs::file_size(Path("stdout.raw")), 0u);
}

TEST_F(FootageTest, NothingIsVisibleBeforeTheCommitAndAFailureLeavesTheOldFiles) {
  footage::WriteImageFile(Path("old.png"), Picture(2, 2, 1));
  const std::vector<uint8_t> old = footage::ReadImageFile(Path("old.png")).pixels;
  {
    footage::OutputSet outputs;
    outputs.AddImage(Path("old.png"), {}).Write(0, Picture(3, 3, 2));
    outputs.AddImage(Path("new.%02d.png"), {}).Write(5, Picture(3, 3, 2));
    outputs.AddImage(Path("clip.mkv"), {}).Write(0, Picture(4, 4, 2));
    outputs.AddFile(Path("c.orv"), {1, 2, 3});
    // The still, the frame and the clip so far, and the run's lock in the folder.
    EXPECT_EQ(Temporaries().size(), 4u);
    // No Commit(): as when a later frame fails.
  }
  EXPECT_EQ(footage::ReadImageFile(Path("old.png")).pixels, old);
  EXPECT_FALSE(fs::exists(Path("new.05.png")));
  EXPECT_FALSE(fs::exists(Path("clip.mkv")));
  EXPECT_FALSE(fs::exists(Path("c.orv")));
  EXPECT_TRUE(Temporaries().empty());

  // A frame committed on its own stays when the rest of the set fails; only
  // that frame's files (of every sequence) are renamed.
  {
    footage::OutputSet outputs;
    footage::Sink& image = outputs.AddImage(Path("img.%02d.png"), {});
    footage::Sink& matte = outputs.AddImage(Path("mat.%02d.png"), {});
    footage::Sink& clip = outputs.AddImage(Path("part.mkv"), {});
    for (int f = 1; f <= 2; ++f) {
      image.Write(f, Picture(3, 3, unsigned(f)));
      matte.Write(f, Picture(3, 3, unsigned(f + 10)));
      clip.Write(f, Picture(4, 4, 2));
    }
    outputs.CommitFrame(1);
    EXPECT_TRUE(fs::exists(Path("img.01.png")));
    EXPECT_TRUE(fs::exists(Path("mat.01.png")));
    EXPECT_FALSE(fs::exists(Path("img.02.png")));
    EXPECT_EQ(Temporaries().size(), 4u);  // frame 2's two files, the clip and the run's lock
  }
  EXPECT_EQ(footage::ReadImageFile(Path("mat.01.png")).pixels, Picture(3, 3, 11).pixels);
  EXPECT_FALSE(fs::exists(Path("img.02.png")));
  EXPECT_FALSE(fs::exists(Path("part.mkv")));
  EXPECT_TRUE(Temporaries().empty());

  // A sequence written from several threads at once commits every frame.
  footage::OutputSet outputs;
  footage::Sink& sink = outputs.AddImage(Path("par.%04d.tif"), {});
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int f = t; f < 16; f += 4) sink.Write(f, Picture(8, 8, unsigned(f)));
    });
  for (auto& w : writers) w.join();
  outputs.Commit();
  const auto back = footage::OpenSource(Path("par.%04d.tif"));
  ASSERT_EQ(back->frames().size(), 16u);
  cv::Image image;
  for (int f = 0; f < 16; ++f) {
    ASSERT_TRUE(back->Read(f, image));
    EXPECT_EQ(image.pixels, Picture(8, 8, unsigned(f)).pixels) << f;
  }
}

// Without leave to overwrite, a file that appears under an output's name
// while the run works (another run's commit) is never replaced: the commit
// fails naming it. With leave, it is replaced.
TEST_F(FootageTest, ACommitReplacesNoFileThatAppearedUnlessItMayOverwrite) {
  const std::string theirs = "theirs";
  const struct {
    const char* output;  // as added
    const char* file;    // the file it makes
  } cases[] = {
      {"a.png", "a.png"}, {"s.%04d.tif", "s.0007.tif"}, {"c.mkv", "c.mkv"}, {"r.orv", "r.orv"},
  };
  for (bool replace : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.output) + (replace ? " replace" : ""));
      fs::remove(Path(c.file));
      footage::OutputSet outputs(replace);
      if (std::string(c.output) == "r.orv") {
        outputs.AddFile(Path(c.output), {1, 2, 3});
      } else {
        outputs.AddImage(Path(c.output), {}).Write(7, Picture(4, 4, 1));
      }
      std::ofstream(Path(c.file), std::ios::binary) << theirs;
      if (replace) {
        outputs.Commit();
        EXPECT_NE(ReadAll(Path(c.file)), theirs);
      } else {
        EXPECT_NE(ErrorOf([&] { outputs.Commit(); }).find(Path(c.file) + ": exists (give --overwrite or -y"),
                  std::string::npos);
        EXPECT_EQ(ReadAll(Path(c.file)), theirs);
      }
    }
    EXPECT_TRUE(Temporaries().empty());
  }
}

// Names up to NAME_MAX bytes are written (the temporary's own name stays
// within it too), and a sequence without an extension is PNG.
TEST_F(FootageTest, LongNamesAndSequencesWithoutAnExtensionAreWritten) {
  std::string accented;
  for (int i = 0; i < 125; ++i) accented += "\xc3\xa9";  // 250 bytes of two-byte characters
  for (const std::string& name : {std::string(220, 'a') + ".png", std::string(240, 'b') + ".tif",
                                  std::string(251, 'c') + ".png", accented + ".png"}) {
    SCOPED_TRACE(name.size());
    footage::WriteImageFile(Path(name), Picture(3, 2, 4), false);
    EXPECT_EQ(footage::ReadImageFile(Path(name)).pixels, Picture(3, 2, 4).pixels);
  }
  for (const char* pattern : {"bare.%04d", "bare_####_v2"}) {
    SCOPED_TRACE(pattern);
    footage::OutputSet outputs;
    outputs.AddImage(Path(pattern), {}).Write(3, Picture(3, 2, 5));
    outputs.Commit();
    const std::string file = footage::ParseSpec(Path(pattern)).FramePath(3);
    EXPECT_EQ(ReadAll(file).substr(0, 4), "\x89PNG");
    EXPECT_EQ(footage::ReadImageFile(file).pixels, Picture(3, 2, 5).pixels);
  }
  EXPECT_TRUE(Temporaries().empty());
}

// _exit runs no destructors or exit handlers, so temporaries that are gone afterwards were removed
// by RemoveTemporariesFromSignal() and not by the OutputSet. Status 130 tells this end from the 1
// and 2 used below.
void OnTerminate(int) {
  footage::RemoveTemporariesFromSignal();
  ::_exit(130);
}

// The terminated process of the next test: this program run again with the
// folder in the environment (a fresh process, as forking one that runs the
// libraries' threads is not supported by every checked build).
TEST(FootageSignalChild, WritesThenIsTerminated) {
  const char* folder = std::getenv("FOOTAGE_SIGNAL_FOLDER");
  if (!folder) GTEST_SKIP() << "run by ASignalHandlerRemovesTheTemporaries";
  std::signal(SIGTERM, OnTerminate);
  footage::OutputSet outputs;
  outputs.AddImage(std::string(folder) + "/a.png", {}).Write(0, Picture(4, 4, 1));
  outputs.AddImage(std::string(folder) + "/b.mkv", {}).Write(0, Picture(4, 4, 1));
  size_t temporaries = 0;
  for (const auto& e : fs::directory_iterator(folder))
    temporaries += e.path().filename().string().find(footage::kTemporaryTag) != std::string::npos;
  if (temporaries != 3) ::_exit(1);  // two and the run's lock
  ::raise(SIGTERM);
  ::_exit(2);
}

TEST_F(FootageTest, ASignalHandlerRemovesTheTemporaries) {
  // The process id is filled in here, so the path names this test program; /proc/self would be
  // resolved by whichever process opens it, such as the shell that std::system starts.
  const std::string command = "FOOTAGE_SIGNAL_FOLDER=" + dir +
                              " /proc/" + std::to_string(::getpid()) +
                              "/exe --gtest_filter=FootageSignalChild.WritesThenIsTerminated >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  // Empty means more than no temporaries: neither a.png nor b.mkv has appeared, as nothing was
  // committed.
  EXPECT_TRUE(fs::is_empty(dir));
}

// Runs `body` with standard input or output (fd) on the file `path`.
template <class F>
void WithDescriptor(int fd, const std::string& path, int flags, F&& body) {
  // Text still buffered belongs to the old target and has to leave before the descriptor changes.
  // The second flush, ahead of the switch back, sends what body buffered into the file.
  std::fflush(nullptr);
  const int saved = ::dup(fd);
  const int file = ::open(path.c_str(), flags, 0644);
  ASSERT_GE(file, 0);
  ::dup2(file, fd);
  ::close(file);
  // An ASSERT that fails in body only returns from the lambda, so the descriptor is still put
  // back.
  body();
  std::fflush(nullptr);
  ::dup2(saved, fd);
  ::close(saved);
}

TEST_F(FootageTest, RawFramesOnStandardInputAndOutputAreTopDownBgra) {
  const cv::Image first = Picture(5, 3, 1), second = Picture(5, 3, 2);
  auto topDown = [](const cv::Image& image) {
    std::vector<uint8_t> rows;
    // Row 0 of the image is the bottom one, so a top-down stream starts with row height - 1.
    for (int y = image.height - 1; y >= 0; --y)
      rows.insert(rows.end(), image.At(0, y), image.At(0, y) + image.width * 4);
    return rows;
  };
  std::vector<uint8_t> stream = topDown(first);
  const std::vector<uint8_t> secondRows = topDown(second);
  stream.insert(stream.end(), secondRows.begin(), secondRows.end());
  {
    // Each unnamed ofstream closes at the end of its statement, so both files are complete before
    // they are read. A 5 x 3 frame takes 60 bytes: in.raw holds two frames, while the 70 bytes of
    // short.raw hold one and the first 10 bytes of the next.
    std::ofstream(Path("in.raw"), std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), long(stream.size()));
    std::ofstream(Path("short.raw"), std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), 70);
  }
  footage::SourceOptions options;
  options.width = 5;
  options.height = 3;
  options.start = 1001;
  WithDescriptor(STDIN_FILENO, Path("in.raw"), O_RDONLY, [&] {
    const auto source = footage::OpenSource("-", options);
    cv::Image image;
    ASSERT_TRUE(source->Read(1001, image));
    EXPECT_EQ(image.pixels, first.pixels);
    ASSERT_TRUE(source->Read(1002, image));
    EXPECT_EQ(image.pixels, second.pixels);
    // An end on a frame boundary is an ordinary false; an end inside a frame, as in short.raw, is
    // an error.
    EXPECT_FALSE(source->Read(1003, image));  // the end of the stream
  });
  WithDescriptor(STDIN_FILENO, Path("short.raw"), O_RDONLY, [&] {
    const auto source = footage::OpenSource("-", options);
    cv::Image image;
    ASSERT_TRUE(source->Read(1001, image));
    EXPECT_NE(ErrorOf([&] { source->Read(1002, image); }).find("-: frame 1002: standard input ends inside the frame"),
              std::string::npos);
  });
  EXPECT_NE(ErrorOf([&] { footage::OpenSource("-"); }).find("--size"), std::string::npos);

  WithDescriptor(STDOUT_FILENO, Path("out.raw"), O_WRONLY | O_CREAT | O_TRUNC, [&] {
    footage::OutputSet outputs;
    footage::Sink& sink = outputs.AddImage("-", {});
    sink.Write(0, first);
    sink.Write(1, second);
    outputs.Commit();
  });
  std::ifstream in(Path("out.raw"), std::ios::binary);
  // The frames written are the ones in the input stream, so both directions have to agree on row
  // order and byte order.
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), stream);
}

}  // namespace
