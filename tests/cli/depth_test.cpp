// Footage at 16 bits through the render commands: deep inputs render at 16
// bits by default and are written back at their format's depth; --depth 8
// keeps the 8-bit path; '-' carries rgba64le frames.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/unit/footage/footage_fixture.h"

namespace {

using clitest::Cli;
using clitest::CliTest;

// Odd sizes. The width is a multiple of 3: OpenImageIO's 10-bit DPX writer
// drops the last sample of a row whose samples end in a partly filled 32-bit
// word (four channels, a width of 3n + 1), and its reader then hands back
// whatever its buffer held there, which differs between builds.
constexpr int kWidth = 39, kHeight = 11;

// A 16-bit shot whose samples are no multiples of 257, blue below red
// nearly everywhere: Veltrane's factory record (a blue backing) finds no
// backing in it, so its render is the picture itself with a full fourth
// sample.
cv::DeepImage Shot(int frame, int width = kWidth) {
  cv::DeepImage image(width, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < width; ++x) {
      uint16_t* p = image.At(x, y);
      p[cv::kRed] = uint16_t(2000 + 1600 * x + 3 * frame);  // a wide ramp: 8-bit steps would show
      p[cv::kGreen] = uint16_t(20000 + 13 * y);
      p[cv::kBlue] = uint16_t(10000 + (x * y * 31) % 5000);
      p[cv::kFourth] = 65535;
    }
  return image;
}

void WriteDeep(const std::string& pattern, const std::vector<int64_t>& frames, const footage::SinkOptions& options,
               int width = kWidth) {
  footage::OutputSet set(true);
  footage::SinkOptions o = options;
  o.width = width;
  o.height = kHeight;
  footage::Sink& sink = set.AddImage(pattern, o);
  for (int64_t f : frames) sink.Write(f, Shot(int(f), width));
  set.Commit();
}

cv::DeepImage ReadDeep(const std::string& argument, int64_t frame) {
  footage::SourceOptions quiet;
  quiet.note = [](const std::string&) {};
  auto source = footage::OpenSource(argument, quiet);
  cv::DeepImage image;
  source->Read(frame, image);
  return image;
}

// Frames as '-' carries them with --pix-fmt rgba64le: 16-bit RGBA,
// little-endian, rows top-down.
std::vector<uint8_t> Rgba64Bytes(const std::vector<cv::DeepImage>& frames) {
  std::vector<uint8_t> raw;
  for (const cv::DeepImage& shot : frames)
    for (int y = shot.height - 1; y >= 0; --y)
      for (int x = 0; x < shot.width; ++x) {
        const uint16_t* p = shot.At(x, y);
        for (uint16_t v : {p[cv::kRed], p[cv::kGreen], p[cv::kBlue], p[cv::kFourth]}) {
          raw.push_back(uint8_t(v & 0xff));
          raw.push_back(uint8_t(v >> 8));
        }
      }
  return raw;
}

struct Format {
  const char* name;
  const char* extension;
  bool exrFloat;
  int dpxBits;
};

class DepthRoundTrip : public CliTest, public ::testing::WithParamInterface<Format> {};

// The samples the pipeline reads from each output frame are those it read
// from the input: PNG, TIFF and DPX hold the 16 bits, EXR holds v / 65535 as
// half or float, which reads back to the same 16-bit value.
TEST_P(DepthRoundTrip, SequencesComeBackAtDepth) {
  const Format& f = GetParam();
  footage::SinkOptions options;
  options.exrFloat = f.exrFloat;
  options.dpxBits = f.dpxBits;
  const std::string in = Path(std::string("in.%04d.") + f.extension);
  const std::string out = Path(std::string("out.%04d.") + f.extension);
  WriteDeep(in, {1, 2, 3}, options);
  std::vector<std::string> args = {"degrain", in, "-o", out, "--frames", "2-3", "-q"};
  if (f.exrFloat) args.push_back("--exr-float");
  const auto run = Cli(args);
  ASSERT_EQ(run.status, 0) << run.err;
  for (int64_t frame : {2, 3}) {
    const cv::DeepImage read = ReadDeep(in, frame), written = ReadDeep(out, frame);
    ASSERT_EQ(written.width, kWidth);
    EXPECT_TRUE(read.samples == written.samples) << f.name << " frame " << frame;
  }
  EXPECT_FALSE(std::filesystem::exists(footage::ParseSpec(out).FramePath(1))) << "--frames 2-3";
  if (f.dpxBits == 16 && std::string(f.extension) != "exr") {
    // The 16-bit shot itself survives (no 10-bit step in between).
    EXPECT_TRUE(ReadDeep(out, 2).samples == Shot(2).samples) << f.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DepthRoundTrip,
                         ::testing::ValuesIn(std::vector<Format>{
                             {"png16", "png", false, 16},
                             {"tiff16", "tif", false, 16},
                             {"dpx16", "dpx", false, 16},
                             {"dpx10", "dpx", false, 10},
                             {"exrHalf", "exr", false, 16},
                             {"exrFloat", "exr", true, 16},
                         }),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

// The pixel data of a DPX file: from the offset its header gives to the end.
std::vector<uint8_t> DpxData(const std::string& path) {
  const std::vector<uint8_t> bytes = clitest::Bytes(path);
  if (bytes.size() < 8) return {};
  const bool big = bytes[0] == 'S';
  const uint32_t offset = big ? uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 | uint32_t(bytes[6]) << 8 | bytes[7]
                              : uint32_t(bytes[7]) << 24 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[5]) << 8 | bytes[4];
  return offset < bytes.size() ? std::vector<uint8_t>(bytes.begin() + offset, bytes.end()) : std::vector<uint8_t>{};
}

// DPX outputs take the deepest input's bits per sample: a 10-bit DPX
// sequence comes back as 10-bit DPX whose pixel data are the input's byte
// for byte (also 40 wide, where a row's last sample sits alone in its word),
// a 16-bit one as 16-bit DPX; --depth 8 still writes the 8-bit file it did.
TEST_F(CliTest, DpxOutputsKeepTheInputsBitsPerSample) {
  for (const int width : {kWidth, 40}) {
    for (const int bits : {10, 16}) {
      const std::string tag = std::to_string(bits) + "-" + std::to_string(width);
      const std::string in = Path("in" + tag + ".%04d.dpx"), out = Path("out" + tag + ".%04d.dpx");
      footage::SinkOptions options;
      options.dpxBits = bits;
      WriteDeep(in, {0, 1}, options, width);
      const auto run = Cli({"degrain", in, "-o", out, "-q"});
      ASSERT_EQ(run.status, 0) << run.err;
      footage::SourceOptions quiet;
      quiet.note = [](const std::string&) {};
      EXPECT_EQ(footage::OpenSource(out, quiet)->bits(), bits) << tag;
      for (int64_t f : {0, 1}) {
        const std::string a = footage::ParseSpec(in).FramePath(f), b = footage::ParseSpec(out).FramePath(f);
        const std::vector<uint8_t> data = DpxData(a);
        ASSERT_FALSE(data.empty()) << a;
        EXPECT_TRUE(DpxData(b) == data) << tag << " frame " << f;
      }
    }
    const std::string in = Path("in10-" + std::to_string(width) + ".%04d.dpx");
    const std::string eight = Path("eight" + std::to_string(width) + ".%04d.dpx");
    ASSERT_EQ(Cli({"degrain", in, "-o", eight, "--depth", "8", "-q"}).status, 0);
    footage::SourceOptions quiet;
    quiet.note = [](const std::string&) {};
    EXPECT_EQ(footage::OpenSource(eight, quiet)->bits(), 8);
    cv::Image written, converted;
    footage::OpenSource(eight, quiet)->Read(1, written);
    footage::OpenSource(in, quiet)->Read(1, converted);  // the 8-bit reading of the input
    EXPECT_TRUE(written.pixels == converted.pixels) << width;
  }
  // --dpx-bits names the depth instead: a 16-bit sequence delivered as 10-bit
  // DPX holds each sample to the nearest 10-bit code's neighbourhood.
  const std::string in = Path("in16-39.%04d.dpx"), ten = Path("ten.%04d.dpx");
  ASSERT_EQ(Cli({"degrain", in, "-o", ten, "--dpx-bits", "10", "-q"}).status, 0);
  footage::SourceOptions quiet;
  quiet.note = [](const std::string&) {};
  EXPECT_EQ(footage::OpenSource(ten, quiet)->bits(), 10);
  const cv::DeepImage shot = Shot(1), delivered = ReadDeep(ten, 1);
  ASSERT_EQ(delivered.samples.size(), shot.samples.size());
  for (size_t i = 0; i < shot.samples.size(); ++i)
    ASSERT_LE(std::abs(int(delivered.samples[i]) - int(shot.samples[i])), 64) << i;
  for (const auto& bad : std::vector<std::vector<std::string>>{{"--dpx-bits", "11"}, {"--dpx-bits", "10", "--depth", "8"}}) {
    std::vector<std::string> args = {"degrain", in, "-o", Path("bad.%04d.dpx")};
    args.insert(args.end(), bad.begin(), bad.end());
    const auto run = Cli(args);
    EXPECT_EQ(run.status, 2) << clitest::Joined(args) << run.err;
    EXPECT_NE(run.err.find("--dpx-bits"), std::string::npos) << run.err;
  }
}

// A 16-bit TIFF frame whose header was made to claim 8 bits: the run fails
// with one line naming the file and frame, at either depth, and leaves no
// output (a clip, or a still written at the end).
TEST_F(CliTest, ATiffClaimingEightBitsOverSixteenFailsTheRun) {
  WriteDeep(Path("fg.%04d.tif"), {1, 2, 3}, {});
  footagetest::PatchBitsPerSample(Path("fg.0002.tif"), 8);
  WritePng("bg.png", kWidth, kHeight, 40);
  const std::string message = ": the header claims 8 bits per sample, but the data holds 16 bits per sample; not read";
  const struct {
    std::vector<std::string> args;
    std::string output, names;
  } cases[] = {
      {{"composite", Path("fg.%04d.tif"), Path("bg.png"), "-o", Path("comp.mov")}, "comp.mov", "fg.0002.tif: frame 2"},
      {{"composite", Path("fg.%04d.tif"), Path("bg.png"), "-o", Path("comp.mkv"), "--depth", "8"}, "comp.mkv",
       "fg.0002.tif: frame 2"},
      {{"degrain", Path("fg.0002.tif"), "-o", Path("clean.tif")}, "clean.tif", "fg.0002.tif"},
  };
  for (const auto& c : cases) {
    const auto run = Cli(c.args);
    EXPECT_EQ(run.status, 1) << clitest::Joined(c.args) << run.err;
    EXPECT_NE(run.err.find(c.names + message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(Path(c.output))) << c.output;
  }
  EXPECT_TRUE(footagetest::TemporariesIn(dir).empty());
}

// Clips: FFV1 keeps 16-bit RGBA exactly; ProRes 4444 holds 10 bits through
// a lossy YUV transform, so a clip comes back within its codec's tolerance:
// on average within a 10-bit level (64 units), which 8 bits (257 units a
// level) could not hold.
TEST_F(CliTest, ClipsAtDepth) {
  struct Case {
    const char* file;
    double meanTolerance;  // in 16-bit units
    int largestTolerance;
  };
  for (const Case& c : {Case{"clip.mkv", 0, 0}, Case{"clip.mov", 64, 1024}}) {
    const std::string in = Path(std::string("in-") + c.file), out = Path(std::string("out-") + c.file);
    WriteDeep(in, {0, 1, 2}, {});
    const auto run = Cli({"degrain", in, "-o", out, "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (int64_t frame : {0, 2}) {
      const cv::DeepImage read = ReadDeep(in, frame), written = ReadDeep(out, frame);
      ASSERT_EQ(written.samples.size(), read.samples.size());
      double sum = 0;
      int largest = 0;
      for (size_t i = 0; i < read.samples.size(); ++i) {
        const int d = std::abs(int(written.samples[i]) - int(read.samples[i]));
        sum += d;
        largest = std::max(largest, d);
      }
      const double mean = sum / double(read.samples.size());
      std::printf("[clip] %s frame %lld: mean difference %.1f, largest %d (16-bit units)\n", c.file,
                  static_cast<long long>(frame), mean, largest);
      EXPECT_LE(mean, c.meanTolerance) << c.file << " frame " << frame;
      EXPECT_LE(largest, c.largestTolerance) << c.file << " frame " << frame;
    }
    if (c.meanTolerance == 0) EXPECT_TRUE(ReadDeep(in, 1).samples == Shot(1).samples) << c.file;
  }
}

// A keyed 16-bit ramp from the backing colour into a foreground colour: at
// 16 bits its matte has a level for nearly every pixel of the transition, at
// 8 bits at most 256 (here fewer: the transition spans about 80 8-bit steps).
TEST_F(CliTest, CompositeAtDepthKeepsTheMatteLevels) {
  constexpr int kRamp = 3000;
  cv::DeepImage fg(kRamp, 2), bg(kRamp, 2, 0);
  const int backing[3] = {50, 100, 200}, foreground[3] = {200, 50, 30};  // the factory backing
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < kRamp; ++x) {
      const double f = double(x) / (kRamp - 1);
      uint16_t* p = fg.At(x, y);
      const int channel[3] = {cv::kRed, cv::kGreen, cv::kBlue};
      for (int c = 0; c < 3; ++c)
        p[channel[c]] = uint16_t((backing[c] * (1 - f) + foreground[c] * f) * 257.0 + 0.5);
      p[cv::kFourth] = 65535;
      bg.At(x, y)[cv::kFourth] = 65535;
    }
  footage::OutputSet set(true);
  footage::SinkOptions o;
  set.AddImage(Path("fg.png"), o).Write(0, fg);
  set.AddImage(Path("bg.png"), o).Write(0, bg);
  set.Commit();
  auto levels = [&](const char* depth) {
    const auto run = Cli({"composite", Path("fg.png"), Path("bg.png"), "-o", Path("out.png"), "--matte",
                          Path("matte.png"), "--depth", depth, "-q", "-y"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<uint16_t> seen;
    const cv::DeepImage matte = ReadDeep(Path("matte.png"), 0);
    for (size_t i = 0; i < matte.samples.size(); i += 4) seen.insert(matte.samples[i]);
    return seen.size();
  };
  const size_t deep = levels("16"), eight = levels("8");
  std::printf("[ramp] %d pixels: %zu matte levels at 16 bits, %zu at 8 bits\n", kRamp, deep, eight);
  EXPECT_GE(deep, size_t{1000});
  EXPECT_LE(eight, size_t{256});
}

// Samples of deep footage are averaged at 16 bits and stored in the dialog's
// 0..255 units: two pixels of 100 x 257 + 200 average to 100.78 levels, so
// the truncated mean is 100, where averaging the 8-bit conversions (101 each)
// would give 101. 8-bit footage samples as before.
TEST_F(CliTest, SamplesOfDeepFootageAreAveragedAtSixteenBits) {
  cv::DeepImage deep(2, 1);
  for (int x = 0; x < 2; ++x) {
    uint16_t* p = deep.At(x, 0);
    p[cv::kRed] = 100 * 257 + 200;
    p[cv::kGreen] = 60 * 257;
    p[cv::kBlue] = 200 * 257 + 100;
    p[cv::kFourth] = 65535;
  }
  footage::OutputSet set(true);
  set.AddImage(Path("sample.png"), {}).Write(0, deep);
  set.Commit();
  footage::WriteImageFile(Path("sample8.png"), cv::Narrowed(deep));
  ASSERT_EQ(Cli({"record", "defaults", "veltrane", Path("v.vtr")}).status, 0);
  const auto run = Cli({"fit", "screen-values", Path("v.vtr"), "--sample-rect", "0,0,2,1", Path("sample.png")});
  EXPECT_NE(run.out.find("sample = 100,60,200"), std::string::npos) << run.out << run.err;
  const auto eight = Cli({"fit", "screen-values", Path("v.vtr"), "--sample-rect", "0,0,2,1", Path("sample8.png")});
  EXPECT_NE(eight.out.find("sample = 101,60,200"), std::string::npos) << eight.out << eight.err;
}

// The samples of a fit take the footage in the space a render keys it in:
// --colorspace-in on the sampling commands converts as a render's does, for
// a still and a clip alike (a linear backing of the sRGB colour 55,160,69 is
// sampled as that colour, not as its linear 9,90,15).
TEST_F(CliTest, SamplesTakeTheColourSpaceARenderKeysIn) {
  auto linear = [](double srgb) {
    const double v = srgb / 255.0;
    return uint16_t(std::lround((v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4)) * 65535));
  };
  cv::DeepImage backing(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint16_t* p = backing.At(x, y);
      p[cv::kRed] = linear(55);
      p[cv::kGreen] = linear(160);
      p[cv::kBlue] = linear(69);
      p[cv::kFourth] = 65535;
    }
  {
    footage::OutputSet set(true);
    set.AddImage(Path("lin.png"), {}).Write(0, backing);
    set.AddImage(Path("lin.mkv"), {}).Write(0, backing);
    set.Commit();
  }
  auto sampled = [&](std::vector<std::string> args) {
    const auto run = Cli(args);
    EXPECT_EQ(run.status, 0) << clitest::Joined(args) << run.err;
    int rgb[3] = {-1, -1, -1};
    const size_t at = run.out.find_first_of("0123456789");
    if (at != std::string::npos) std::sscanf(run.out.c_str() + at, "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]);
    return std::vector<int>(rgb, rgb + 3);
  };
  const std::vector<int> still = sampled({"sample", Path("lin.png"), "0,0,4,4", "--colorspace-in", "lin_rec709"});
  const std::vector<int> want = {55, 160, 69};
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(still[size_t(c)], want[size_t(c)], 1) << c;
  EXPECT_EQ(sampled({"sample", Path("lin.mkv"), "0,0,4,4", "--frame", "0", "--colorspace-in", "lin_rec709"}), still);
  EXPECT_EQ(sampled({"sample", Path("lin.png"), "0,0,4,4"}), (std::vector<int>{linear(55) / 257, linear(160) / 257,
                                                                               linear(69) / 257}));
  ASSERT_EQ(Cli({"record", "defaults", "veltrane", Path("v.vtr")}).status, 0);
  EXPECT_EQ(sampled({"fit", "screen-values", Path("v.vtr"), "--sample-rect", "0,0,4,4", Path("lin.mkv"), "--frame", "0",
                     "--colorspace-in", "lin_rec709"}),
            still);
  ASSERT_EQ(Cli({"record", "defaults", "corvaline", Path("c.orv")}).status, 0);
  const auto match = Cli({"fit", "match", Path("c.orv"), "--colorspace-in", "lin_rec709", "--press", "fg:level",
                          "--fg-sample-rect", "0,0,4,4", Path("lin.png"), "--bg-sample", "100,100,100"});
  EXPECT_NE(match.out.find("fg = " + std::to_string(still[0]) + "," + std::to_string(still[1]) + "," +
                           std::to_string(still[2])),
            std::string::npos)
      << match.out << match.err;
}

// --depth 8 renders the 8-bit conversion as before: an 8-bit file whose
// pixels are the input's converted samples.
TEST_F(CliTest, DepthEightKeepsTheEightBitPath) {
  WriteDeep(Path("in.png"), {0}, {});
  ASSERT_EQ(Cli({"degrain", Path("in.png"), "-o", Path("eight.png"), "--depth", "8", "-q"}).status, 0);
  const cv::Image eight = footage::ReadImageFile(Path("eight.png"));
  const cv::Image converted = footage::ReadImageFile(Path("in.png"));  // the 8-bit reading of the input
  EXPECT_TRUE(eight.pixels == converted.pixels);
  for (uint16_t v : ReadDeep(Path("eight.png"), 0).samples) ASSERT_EQ(v % 257, 0) << "an 8-bit file";
  // auto: the deep input renders at 16 bits.
  ASSERT_EQ(Cli({"degrain", Path("in.png"), "-o", Path("auto.png"), "-q"}).status, 0);
  EXPECT_TRUE(ReadDeep(Path("auto.png"), 0).samples == Shot(0).samples);
  // An 8-bit input renders at 8 bits unless --depth 16 asks.
  footage::WriteImageFile(Path("flat.png"), cv::Narrowed(Shot(0)));
  ASSERT_EQ(Cli({"degrain", Path("flat.png"), "-o", Path("flat16.png"), "--depth", "16", "-q"}).status, 0);
  EXPECT_TRUE(ReadDeep(Path("flat16.png"), 0).samples == cv::Widened(cv::Narrowed(Shot(0))).samples);
  const auto bad = Cli({"degrain", Path("flat.png"), "-o", Path("x.png"), "--depth", "12"});
  EXPECT_EQ(bad.status, 2) << bad.err;
  EXPECT_NE(bad.err.find("--depth: '12' is not 8, 16 or auto"), std::string::npos) << bad.err;
}

// '-' with --pix-fmt rgba64le: 16-bit RGBA frames, little-endian, rows top-down.
TEST_F(CliTest, PipesCarryRgba64) {
  const std::vector<uint8_t> raw = Rgba64Bytes({Shot(0), Shot(1)});
  std::ofstream(Path("in.raw"), std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const auto run = Cli({"degrain", "-", "-o", "-", "--size", size, "--pix-fmt", "rgba64le", "-q"}, Path("out.raw"),
                       "exec <" + clitest::Quote(Path("in.raw")) + "; ");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(clitest::Bytes(Path("out.raw")) == raw);
  const auto bad = Cli({"degrain", "-", "-o", "-", "--size", size, "--pix-fmt", "rgb48"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--pix-fmt: 'rgb48' is not bgra or rgba64le"), std::string::npos) << bad.err;
}

// Colour spaces on clips and pipes follow the rules of sequences: the same
// 16-bit frames as a PNG sequence, an FFV1 clip and rgba64le on '-', keyed
// from a named space (and written back into it), come out as the same
// samples. Veltrane's factory record passes this shot through, so the
// outputs are the conversions themselves.
TEST_F(CliTest, ClipsAndPipesConvertColourAsSequencesDo) {
  const std::vector<cv::DeepImage> shots = {Shot(0), Shot(1)};
  WriteDeep(Path("in.%04d.png"), {0, 1}, {});
  WriteDeep(Path("in.mkv"), {0, 1}, {});
  const std::vector<uint8_t> raw = Rgba64Bytes(shots);
  std::ofstream(Path("in.raw"), std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  // The frames of out.raw (rgba64le, rows top-down) as bottom-up frames.
  auto rawFrames = [&](const std::string& path) {
    const std::vector<uint8_t> bytes = clitest::Bytes(path);
    std::vector<cv::DeepImage> frames;
    const size_t frameBytes = size_t(kWidth) * kHeight * 8;
    for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
      cv::DeepImage image(kWidth, kHeight);
      const uint8_t* in = bytes.data() + at;
      for (int y = kHeight - 1; y >= 0; --y)
        for (int x = 0; x < kWidth; ++x, in += 8) {
          uint16_t* p = image.At(x, y);
          const int order[4] = {cv::kRed, cv::kGreen, cv::kBlue, cv::kFourth};
          for (int c = 0; c < 4; ++c) p[order[c]] = uint16_t(in[2 * c] | (in[2 * c + 1] << 8));
        }
      frames.push_back(image);
    }
    return frames;
  };
  for (const bool back : {false, true}) {
    std::vector<std::string> spaces = {"--colorspace-in", "lin_rec709", "-q", "-y"};
    if (back) spaces.insert(spaces.end(), {"--colorspace-out", "lin_rec709"});
    auto run = [&](std::vector<std::string> args, const std::string& stdoutTo = "", const std::string& prefix = "") {
      args.insert(args.end(), spaces.begin(), spaces.end());
      const auto r = Cli(args, stdoutTo, prefix);
      EXPECT_EQ(r.status, 0) << clitest::Joined(args) << r.err;
    };
    run({"degrain", Path("in.%04d.png"), "-o", Path("seq.%04d.png")});
    run({"degrain", Path("in.mkv"), "-o", Path("clip.mkv")});
    run({"degrain", "-", "-o", "-", "--size", size, "--pix-fmt", "rgba64le"}, Path("out.raw"),
        "exec <" + clitest::Quote(Path("in.raw")) + "; ");
    const std::vector<cv::DeepImage> piped = rawFrames(Path("out.raw"));
    ASSERT_EQ(piped.size(), 2u);
    for (int64_t f : {0, 1}) {
      const cv::DeepImage sequence = ReadDeep(Path("seq.%04d.png"), f);
      EXPECT_TRUE(ReadDeep(Path("clip.mkv"), f).samples == sequence.samples) << "clip, frame " << f << " back " << back;
      EXPECT_TRUE(piped[size_t(f)].samples == sequence.samples) << "pipe, frame " << f << " back " << back;
      // Converted: the shot's linear greens (about 0.31) are keyed as sRGB
      // (about 0.59); written back, they are linear again within a unit or so.
      const int green = sequence.At(0, 0)[cv::kGreen], shotGreen = shots[size_t(f)].At(0, 0)[cv::kGreen];
      if (back) EXPECT_NEAR(green, shotGreen, 2) << "frame " << f;
      else EXPECT_NEAR(green, 0.59 * 65535, 0.01 * 65535) << "frame " << f;
    }
  }
  // An 8-bit input with a named space renders at 16 bits (conversions never
  // run through 8 bits).
  footage::WriteImageFile(Path("flat.png"), cv::Narrowed(Shot(0)));
  ASSERT_EQ(Cli({"degrain", Path("flat.png"), "-o", Path("flat16.png"), "--colorspace-in", "lin_rec709", "-q"}).status,
            0);
  const cv::DeepImage flat = ReadDeep(Path("flat16.png"), 0);
  EXPECT_TRUE(std::any_of(flat.samples.begin(), flat.samples.end(), [](uint16_t v) { return v % 257 != 0; }));
}

// corvaline setup takes --depth and --colorspace-in as the render commands
// do, with their messages, refused before anything is opened or served.
TEST_F(CliTest, SetupRefusesTheDepthOptionsAsTheRendersDo) {
  const struct {
    std::vector<std::string> options;
    const char* message;
  } kCases[] = {
      {{"--depth", "12"}, "--depth: '12' is not 8, 16 or auto"},
      {{"--depth", "8", "--colorspace-in", "lin_rec709"}, "--colorspace-in converts at 16 bits, not with --depth 8"},
  };
  for (const auto& c : kCases) {
    for (const char* command : {"setup", "degrain"}) {
      std::vector<std::string> args = {command, Path("missing.png")};
      if (std::string(command) == "setup") args.insert(args.end(), {"--controls", Path("new.vtr")});
      else args.insert(args.end(), {"-o", Path("out.png")});
      args.insert(args.end(), c.options.begin(), c.options.end());
      const auto run = Cli(args);
      EXPECT_EQ(run.status, 2) << clitest::Joined(args) << run.err;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << clitest::Joined(args) << run.err;
    }
  }
}

}  // namespace
