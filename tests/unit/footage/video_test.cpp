// Clips through FFmpeg's libraries: FFV1 back byte for byte, ProRes 4444
// within its tolerance with the alpha kept, H.264 without alpha; frame
// numbers, frame rate and seeking back; damaged clips named with the frame;
// FIFOs, devices, cover art and rotation tags.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "tests/unit/footage/footage_fixture.h"

namespace {

using namespace footagetest;

struct Difference {
  // Largest differences over all pixels, kept apart because a codec may change colour while it
  // must bring alpha back exactly.
  int colour = 0, alpha = 0;
  double meanColour = 0;
};

Difference Compare(const cv::Image& a, const cv::Image& b) {
  Difference d;
  double sum = 0;
  // Both pictures must have the same size: the loop runs over the bytes of a and indexes b with
  // them.
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const int diff = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    if (i % 4 == 3) {
      d.alpha = std::max(d.alpha, diff);
    } else {
      d.colour = std::max(d.colour, diff);
      sum += diff;
    }
  }
  // Three of every four bytes are colour, so a 64x48 picture divides by 12288 / 4 * 3 = 9216. An
  // empty picture would divide zero by zero.
  d.meanColour = sum / double(a.pixels.size() / 4 * 3);
  return d;
}

// Takes the size from the first frame, so frames must not be empty; width and height in the
// caller's options are overwritten in this copy. Frames are numbered from 0, and the clip is
// complete only after Commit.
void WriteClip(const std::string& path, const std::vector<cv::Image>& frames, footage::SinkOptions options = {}) {
  footage::OutputSet outputs;
  options.width = frames[0].width;
  options.height = frames[0].height;
  footage::Sink& sink = outputs.AddImage(path, options);
  for (size_t i = 0; i < frames.size(); ++i) sink.Write(int64_t(i), frames[i]);
  outputs.Commit();
}

TEST_F(FootageTest, ClipsRoundTripWithinTheirCodecsTolerance) {
  const struct {
    const char* name;
    // Empty leaves the choice to the file's extension.
    const char* codec;
    bool noisy;          // lossless codecs get every byte random
    int colour;          // largest difference per channel
    double meanColour;   // mean difference per channel
    bool alphaKept;
  } cases[] = {
      {"lossless.mkv", "", true, 0, 0.0, true},
      // ProRes 4444: 10-bit 4:4:4 colour, alpha coded losslessly at 16 bits.
      {"prores.mov", "", false, 3, 0.6, true},
      {"prores.mkv", "prores", false, 3, 0.6, true},  // the codec chosen over the extension's
      {"h264.mp4", "", false, 24, 1.5, false},
  };
  for (const auto& c : cases) {
    std::vector<cv::Image> frames;
    // Noise is the hardest test for a lossless codec, but a lossy one could not keep it within
    // these bounds, so those get smooth pictures. Both sizes are even, as H.264 requires.
    for (unsigned i = 0; i < 4; ++i) frames.push_back(c.noisy ? Picture(48, 32, i) : Smooth(64, 48, i));
    footage::SinkOptions options;
    options.codec = c.codec;
    options.frameRate = {25, 1};
    WriteClip(Path(c.name), frames, options);
    footage::SourceOptions from;
    // Gives the clip's first frame the number 1001, so the four frames written as 0 to 3 are read
    // as 1001 to 1004.
    from.start = 1001;
    const auto clip = footage::OpenSource(Path(c.name), from);
    EXPECT_EQ(clip->kind(), footage::Kind::kVideo);
    ASSERT_EQ(clip->frames(), (std::vector<int64_t>{1001, 1002, 1003, 1004})) << c.name;
    EXPECT_EQ(clip->frameRate().num, 25) << c.name;
    EXPECT_EQ(clip->frameRate().den, 1) << c.name;
    // Last frame first, then from the start: the clip seeks back.
    for (int i : {3, 0, 1, 2}) {
      cv::Image image;
      ASSERT_TRUE(clip->Read(1001 + i, image)) << c.name;
      ASSERT_EQ(image.width, frames[size_t(i)].width);
      const Difference d = Compare(image, frames[size_t(i)]);
      EXPECT_LE(d.colour, c.colour) << c.name << " frame " << i;
      EXPECT_LE(d.meanColour, c.meanColour) << c.name << " frame " << i;
      if (c.alphaKept) {
        EXPECT_EQ(d.alpha, 0) << c.name << " frame " << i;
      } else {
        // Without stored alpha the clip must read as fully opaque, not with whatever the decoder
        // left in the fourth byte.
        for (size_t b = 3; b < image.pixels.size(); b += 4) ASSERT_EQ(image.pixels[b], 255) << c.name;
      }
    }
  }
  EXPECT_TRUE(Temporaries().empty());
}

TEST_F(FootageTest, DamagedClipsNameTheFileAndFrame) {
  std::vector<cv::Image> frames;
  for (unsigned i = 0; i < 6; ++i) frames.push_back(Picture(32, 24, i));
  WriteClip(Path("whole.mkv"), frames);
  const auto size = fs::file_size(Path("whole.mkv"));
  fs::copy_file(Path("whole.mkv"), Path("truncated.mkv"));
  fs::resize_file(Path("truncated.mkv"), size * 2 / 3);
  fs::copy_file(Path("whole.mkv"), Path("corrupt.mkv"));
  {
    // Opened for reading and writing together, because opening for output alone would empty the
    // file. The 64 bytes replace existing ones and the length stays the same.
    std::fstream f(Path("corrupt.mkv"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(long(size / 2));
    const std::string garbage(64, '\x5a');
    f.write(garbage.data(), long(garbage.size()));
  }
  std::ofstream(Path("notes.mov")) << "not a clip at all";
  for (const char* name : {"truncated.mkv", "corrupt.mkv"}) {
    std::string message;
    // Covers opening as well as reading, since the damage may show at either point. Reaching the
    // end of the loop means it went unnoticed, and continue skips the checks on a message that was
    // never set.
    try {
      const auto clip = footage::OpenSource(Path(name));
      cv::Image image;
      for (int64_t f : clip->frames()) clip->Read(f, image);
      ADD_FAILURE() << name << ": " << clip->frames().size() << " frames read";
      continue;
    } catch (const footage::Error& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(name), std::string::npos) << message;
    EXPECT_NE(message.find(": frame "), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
  const std::string notAClip = ErrorOf([&] { footage::OpenSource(Path("notes.mov")); });
  EXPECT_NE(notAClip.find("notes.mov"), std::string::npos) << notAClip;
  const auto whole = footage::OpenSource(Path("whole.mkv"));
  cv::Image image;
  // Six frames without a start number are 0 to 5, so 6 is the first one outside. Asking for it is
  // an error that states the valid range.
  EXPECT_NE(ErrorOf([&] { whole->Read(6, image); }).find("frame 6: outside the clip, whose frames are 0 to 5"),
            std::string::npos);
}

// Small AVIs whose headers declare far more frames than the file holds: the
// frame list follows what the file holds, not the declared count.
TEST_F(FootageTest, DeclaredFrameCountsTheFileCannotHoldAreNotTrusted) {
  for (const char* name : {"declares-billions-of-frames.avi", "declares-millions-of-frames.avi"}) {
    const std::string path = std::string(CORVALINE_SOURCE_DIR) + "/tests/unit/footage/fixtures/" + name;
    const auto bytes = fs::file_size(path);
    // Two outcomes are accepted: the clip opens with a believable frame list, or it is refused
    // with one line naming the file. The file's byte count serves as a generous upper bound for
    // the list.
    try {
      const auto clip = footage::OpenSource(path);
      EXPECT_LE(clip->frames().size(), bytes) << name;
    } catch (const footage::Error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(name), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

TEST_F(FootageTest, OddSizesAndOutOfOrderFramesAreRefused) {
  footage::OutputSet outputs;
  footage::Sink& h264 = outputs.AddImage(Path("odd.mp4"), {});
  // The width of 5 is the odd side here; the height of 4 would pass.
  EXPECT_NE(ErrorOf([&] { h264.Write(0, Picture(5, 4, 1)); }).find("even width and height"), std::string::npos);
  footage::Sink& clip = outputs.AddImage(Path("order.mkv"), {});
  // The first number need not be 0. This write sets both the position, 3, and the picture size,
  // 4x4, that the next two are held against.
  clip.Write(3, Picture(4, 4, 1));
  EXPECT_NE(ErrorOf([&] { clip.Write(2, Picture(4, 4, 1)); }).find("in order"), std::string::npos);
  // Frame 4 would be in order after 3, so only the changed size can be the reason for this
  // refusal.
  EXPECT_NE(ErrorOf([&] { clip.Write(4, Picture(6, 4, 1)); }).find("6x4"), std::string::npos);
}


// The pixel-format conversions of clips run on slice threads: every thread
// count gives the bytes one thread gives, on the way in and on the way out,
// at a size whose rows do not split evenly among the threads.
TEST_F(FootageTest, ClipConversionsGiveTheSameBytesOnAnyThreadCount) {
  std::vector<cv::Image> frames;
  for (unsigned i = 0; i < 2; ++i) frames.push_back(Smooth(198, 102, i));
  frames[1].pixels[7] = 0;  // a hard edge for the chroma filters
  for (const char* name : {"prores.mov", "h264.mp4"}) {
    std::vector<std::vector<uint8_t>> files;
    std::vector<std::vector<cv::Image>> decoded;
    for (int threads : {1, 3, 8}) {
      const std::string path = Path(std::to_string(threads) + name);
      footage::SinkOptions out;
      out.conversionThreads = threads;
      WriteClip(path, frames, out);
      const std::string bytes = ReadAll(path);
      files.emplace_back(bytes.begin(), bytes.end());
      footage::SourceOptions in;
      in.conversionThreads = threads;
      // Each decoded with every thread count: the written file of one
      // thread read back at 1, 3 and 8 threads.
      const auto clip = footage::OpenSource(Path(std::string("1") + name), in);
      std::vector<cv::Image> images(frames.size());
      for (size_t f = 0; f < frames.size(); ++f) ASSERT_TRUE(clip->Read(int64_t(f), images[f])) << name;
      decoded.push_back(std::move(images));
    }
    for (size_t k = 1; k < files.size(); ++k) {
      EXPECT_EQ(files[k].size(), files[0].size()) << name;
      for (size_t f = 0; f < frames.size(); ++f)
        EXPECT_EQ(decoded[k][f].pixels, decoded[0][f].pixels) << name << " frame " << f << ", run " << k;
    }
    // The encoded frames themselves: what the written files decode to.
    for (int threads : {3, 8}) {
      const auto one = footage::OpenSource(Path(std::string("1") + name));
      const auto many = footage::OpenSource(Path(std::to_string(threads) + name));
      for (size_t f = 0; f < frames.size(); ++f) {
        cv::Image a, b;
        ASSERT_TRUE(one->Read(int64_t(f), a));
        ASSERT_TRUE(many->Read(int64_t(f), b));
        EXPECT_EQ(a.pixels, b.pixels) << name << " frame " << f << " written at " << threads << " threads";
      }
    }
  }
}

}  // namespace

namespace {

// A ProRes clip's frame headers carry the matrix coefficients as one byte,
// which the decoder hands on as the frame's colour space: a damaged clip can
// say 85, a value no colour space has. It reads as an untagged clip does.
TEST_F(FootageTest, AColourSpaceNoEnumeratorHasReadsAsUntagged) {
  WriteClip(Path("tagged.mov"), {Smooth(16, 8, 1), Smooth(16, 8, 2)});
  std::ifstream in(Path("tagged.mov"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The matrix byte: 16 bytes into the frame header that follows "icpf".
  auto patched = [&](const std::string& name, uint8_t matrix) {
    std::string copy = bytes;
    int frames = 0;
    for (size_t at = copy.find("icpf"); at != std::string::npos; at = copy.find("icpf", at + 4), ++frames)
      copy[at + 4 + 16] = char(matrix);
    EXPECT_EQ(frames, 2);
    std::ofstream(Path(name), std::ios::binary) << copy;
  };
  patched("untagged.mov", 2);  // AVCOL_SPC_UNSPECIFIED
  patched("odd.mov", 85);
  const auto untagged = footage::OpenSource(Path("untagged.mov"));
  const auto odd = footage::OpenSource(Path("odd.mov"));
  const auto tagged = footage::OpenSource(Path("tagged.mov"));
  cv::Image a, b, c;
  for (int f = 0; f < 2; ++f) {
    ASSERT_TRUE(untagged->Read(f, a));
    ASSERT_TRUE(odd->Read(f, b));
    ASSERT_TRUE(tagged->Read(f, c));
    EXPECT_EQ(b.pixels, a.pixels) << f;
    EXPECT_NE(c.pixels, a.pixels) << f << ": the patch did not reach the decoder";  // 16x8: untagged is BT.601
  }
}

}  // namespace

namespace {

std::string Fixture(const char* name) {
  return std::string(CORVALINE_SOURCE_DIR) + "/tests/unit/footage/fixtures/" + name;
}

// FFV1 encodes every frame size, one or two pixels wide or high included,
// and it comes back byte for byte.
TEST_F(FootageTest, LosslessClipsOfOnePixelWideOrHighFrames) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{
           {1, 16}, {1, 700}, {700, 1}, {1, 1}, {3, 2}, {700, 2}, {2, 700}, {3, 3}, {700, 3}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::string path = Path("thin" + std::to_string(w) + "x" + std::to_string(h) + ".mkv");
    WriteClip(path, {Picture(w, h, 1), Picture(w, h, 2)});
    const auto clip = footage::OpenSource(path);
    ASSERT_EQ(clip->frames().size(), 2u);
    cv::Image image;
    for (int f = 0; f < 2; ++f) {
      ASSERT_TRUE(clip->Read(f, image));
      EXPECT_EQ(image.pixels, Picture(w, h, unsigned(f + 1)).pixels);
    }
  }
}

// Streams of a clip that are not its pictures, and tags not applied.
TEST_F(FootageTest, CoverArtIsNoVideoAndARotationTagIsNoted) {
  EXPECT_NE(ErrorOf([] { footage::OpenSource(Fixture("audio-with-cover-art.m4a")); }).find("holds no video stream"),
            std::string::npos);
  std::vector<std::string> notes;
  footage::SourceOptions options;
  options.note = [&](const std::string& text) { notes.push_back(text); };
  const auto clip = footage::OpenSource(Fixture("rotated-90.mp4"), options);
  EXPECT_EQ(clip->width(), 32);  // as stored
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("rotates it by 90 degrees; the rotation is ignored"), std::string::npos) << notes[0];
}

// A device behind a clip's name is refused before it is read; a FIFO is read
// once, as it comes, its end found by reading.
TEST_F(FootageTest, ADeviceIsRefusedAndAFifoIsReadOnce) {
  ASSERT_EQ(::symlink("/dev/zero", Path("zero.h264").c_str()), 0);
  EXPECT_NE(ErrorOf([&] { footage::OpenSource(Path("zero.h264")); }).find("is a device"), std::string::npos);

  WriteClip(Path("clip.mkv"), {Picture(6, 4, 1), Picture(6, 4, 2), Picture(6, 4, 3)});
  ASSERT_EQ(::mkfifo(Path("fifo.mkv").c_str(), 0600), 0);
  std::thread feeder([&] {
    std::ifstream in(Path("clip.mkv"), std::ios::binary);
    std::ofstream(Path("fifo.mkv"), std::ios::binary) << in.rdbuf();
  });
  {
    const auto clip = footage::OpenSource(Path("fifo.mkv"));
    EXPECT_TRUE(clip->streamed());
    EXPECT_TRUE(clip->frames().empty());
    cv::Image image;
    for (int f = 0; f < 3; ++f) {
      ASSERT_TRUE(clip->Read(f, image)) << f;
      EXPECT_EQ(image.pixels, Picture(6, 4, unsigned(f + 1)).pixels) << f;
    }
    EXPECT_FALSE(clip->Read(3, image));
    EXPECT_NE(ErrorOf([&] { clip->Read(0, image); }).find("read from a FIFO, once"), std::string::npos);
  }
  feeder.join();
}

// Holding a clip's last frame (--hold-last) decodes it once, not once per
// held frame from the clip's start.
TEST_F(FootageTest, TheLastFrameOfAClipIsHeldNotDecodedAgain) {
  std::vector<cv::Image> frames;
  for (unsigned f = 0; f < 12; ++f) frames.push_back(Picture(64, 48, f));
  WriteClip(Path("held.mkv"), frames);
  const auto clip = footage::OpenSource(Path("held.mkv"));
  cv::Image image;
  ASSERT_TRUE(clip->Read(11, image));
  const uint64_t before = BytesReadSoFar();
  for (int held = 0; held < 20; ++held) {
    ASSERT_TRUE(clip->Read(11, image));
    EXPECT_EQ(image.pixels, frames[11].pixels);
  }
  // Reopening and decoding from the start would read the file each time.
  EXPECT_LT(BytesReadSoFar() - before, fs::file_size(Path("held.mkv")));
}

}  // namespace

namespace {

// A clip's name names a file and nothing else: names that libavformat would
// take for one of its protocols are looked for on disk (and are not there).
TEST_F(FootageTest, ClipNamesNameFilesNotProtocols) {
  const std::vector<cv::Image> frames = {Picture(16, 8, 1)};
  WriteClip(Path("a.mkv"), frames);
  ASSERT_EQ(footage::OpenSource(Path("a.mkv"))->frames().size(), 1u);
  for (const std::string& name : {"concat:" + Path("a.mkv") + "|" + Path("a.mkv"), "file:" + Path("a.mkv"),
                                  "subfile,,start,0,end,0,,:" + Path("a.mkv")}) {
    const std::string error = ErrorOf([&] { footage::OpenSource(name); });
    EXPECT_NE(error.find("cannot open as a video file"), std::string::npos) << name << ": " << error;
  }
}

}  // namespace
