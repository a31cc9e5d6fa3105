// Stills and sequences: patterns, round trips of each format, the bit-depth
// rule, errors naming the file and frame, bounded reads and the pixel limit.
#include <OpenImageIO/imageio.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "tests/unit/footage/footage_fixture.h"

namespace {

using namespace footagetest;

TEST(FootageSpec, PatternsAndTheirFramePaths) {
  const struct {
    const char* argument;
    footage::Kind kind;
    // Minimum width of the frame number, padded with zeros. With 4, frame 7 is spelled 0007, while
    // 12345 is longer than the width and is spelled whole rather than cut. It is 0 for %d and for
    // every kind that is not a sequence.
    int digits;
    const char* frame7;
    const char* frame12345;
  } cases[] = {
      {"shot.%04d.exr", footage::Kind::kSequence, 4, "shot.0007.exr", "shot.12345.exr"},
      {"shot.####.exr", footage::Kind::kSequence, 4, "shot.0007.exr", "shot.12345.exr"},
      {"dir/shot_##.dpx", footage::Kind::kSequence, 2, "dir/shot_07.dpx", "dir/shot_12345.dpx"},
      {"shot.%d.png", footage::Kind::kSequence, 0, "shot.7.png", "shot.12345.png"},
      {"a#b/shot.png", footage::Kind::kStill, 0, "a#b/shot.png", "a#b/shot.png"},  // a '#' in a folder
      {"100%%.png", footage::Kind::kStill, 0, "100%%.png", "100%%.png"},
      {"plate", footage::Kind::kStill, 0, "plate", "plate"},
      {"clip.mov", footage::Kind::kVideo, 0, "clip.mov", "clip.mov"},
      {"clip.MKV", footage::Kind::kVideo, 0, "clip.MKV", "clip.MKV"},
      {"still.TIF", footage::Kind::kStill, 0, "still.TIF", "still.TIF"},
      {"-", footage::Kind::kStream, 0, "-", "-"},
  };
  // FramePath is also asked of stills, clips and the stream, which have no frame number: it must
  // give the argument back unchanged, so "100%%.png" keeps both percent signs.
  for (const auto& c : cases) {
    const footage::Spec spec = footage::ParseSpec(c.argument);
    EXPECT_EQ(spec.kind, c.kind) << c.argument;
    EXPECT_EQ(spec.digits, c.digits) << c.argument;
    EXPECT_EQ(spec.FramePath(7), c.frame7) << c.argument;
    EXPECT_EQ(spec.FramePath(12345), c.frame12345) << c.argument;
  }
  // Two placeholders leave it open which one carries the frame number, so the pattern is refused
  // instead of one being picked.
  EXPECT_THROW(footage::ParseSpec("shot.%04d.####.exr"), footage::Error);
}

// A file belongs to a sequence only if the pattern, given the file's number, spells exactly that
// file name. Matching digits loosely would let two files claim the same frame.
TEST_F(FootageTest, ASequenceIsTheFilesThisPatternSpells) {
  footage::WriteImageFile(Path("s.0001.png"), Picture(3, 2, 1));
  // Against a width of 4, s.0002 and s.12345 fit. s.001 is too short, since frame 1 is spelled
  // 0001, and s.00003 carries a zero that the padding would not add. The last three differ in
  // suffix, prefix or a non-digit.
  for (const char* name : {"s.0002.png", "s.12345.png", "s.001.png", "s.00003.png", "s.0004.png.bak", "t.0005.png",
                           "s.00x6.png"})
    fs::copy_file(Path("s.0001.png"), Path(name));
  const auto source = footage::OpenSource(Path("s.####.png"));
  EXPECT_EQ(source->frames(), (std::vector<int64_t>{1, 2, 12345}));
  // The same folder at width 3: frame 1 is now s.001.png, and s.0001.png and s.0002.png drop out
  // because frames 1 and 2 are spelled 001 and 002. 12345 is over either width, so it stays.
  EXPECT_EQ(footage::OpenSource(Path("s.%03d.png"))->frames(), (std::vector<int64_t>{1, 12345}));  // s.001.png
  EXPECT_NE(ErrorOf([&] { footage::OpenSource(Path("none.####.png")); }).find("no frames"), std::string::npos);
}

// Each format as a sequence of three frames with absolute numbers, through
// one output set, read back through the pattern.
TEST_F(FootageTest, SequencesRoundTripInEveryFormat) {
  const struct {
    const char* extension;
    bool keepsAlpha;
    // Largest difference allowed per byte. A nonzero value also selects the smooth test picture,
    // because lossy compression could not bring noise back within a useful bound.
    int tolerance;  // 0: every byte back
  } formats[] = {{"png", true, 0}, {"tif", true, 0}, {"dpx", true, 0}, {"exr", true, 0},
                 {"tga", true, 0}, {"bmp", true, 0}, {"jpg", false, 40}};
  for (const auto& f : formats) {
    const std::string pattern = Path(std::string("shot.%04d.") + f.extension);
    std::vector<cv::Image> frames;
    {
      footage::OutputSet outputs;
      footage::SinkOptions options;
      options.width = 19;
      options.height = 7;
      footage::Sink& sink = outputs.AddImage(pattern, options);
      for (int i = 0; i < 3; ++i) {
        frames.push_back(f.tolerance ? Smooth(19, 7, unsigned(i)) : Picture(19, 7, unsigned(i)));
        sink.Write(1001 + i, frames.back());
      }
      // Write alone must not make a file appear under its final name; that happens in Commit, so
      // an interrupted run leaves no partial sequence behind that name.
      EXPECT_FALSE(fs::exists(Path(std::string("shot.1001.") + f.extension))) << "visible before the commit";
      outputs.Commit();
    }
    // Written as %04d and read as ####: both spellings have to lead to the same file names.
    const auto source = footage::OpenSource(Path(std::string("shot.####.") + f.extension));
    ASSERT_EQ(source->frames(), (std::vector<int64_t>{1001, 1002, 1003})) << f.extension;
    EXPECT_EQ(source->width(), 19);
    EXPECT_EQ(source->height(), 7);
    // Reads from the last frame to the first, so a source that only worked in ascending order
    // would fail here.
    for (int i = 2; i >= 0; --i) {
      cv::Image back;
      ASSERT_TRUE(source->Read(1001 + i, back));
      ASSERT_EQ(back.pixels.size(), frames[size_t(i)].pixels.size()) << f.extension;
      int worst = 0;
      for (size_t b = 0; b < back.pixels.size(); ++b) {
        // Every fourth byte is alpha. A format without alpha must read back as opaque, so 255 is
        // expected there whatever the written picture held.
        const int want = b % 4 == 3 && !f.keepsAlpha ? 255 : frames[size_t(i)].pixels[b];
        worst = std::max(worst, std::abs(int(back.pixels[b]) - want));
      }
      EXPECT_LE(worst, f.tolerance) << f.extension << " frame " << 1001 + i;
    }
  }
  // Checked after all formats: a commit must leave none of its temporary files in the folder.
  EXPECT_TRUE(Temporaries().empty());
}

// PNG outputs at the fastest, a middle and the smallest deflate level, at 8
// and 16 bits, of one pixel and of odd sizes: every sample back through our
// reader and through OpenImageIO's, the smallest level no larger.
TEST_F(FootageTest, PngsComeBackAtEveryLevelAndDepth) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {19, 7}, {64, 33}}) {
    const cv::Image eight = Picture(w, h, 3);
    cv::DeepImage deep(w, h);
    for (size_t i = 0; i < deep.samples.size(); ++i) deep.samples[i] = uint16_t(i * 7919u + (i >> 2) * 257u);
    uintmax_t fastest = 0;
    for (int level : {footage::kFastestPngLevel, 6, footage::kSmallestPngLevel}) {
      const std::string name = "l" + std::to_string(level) + "_" + std::to_string(w);
      footage::SinkOptions options;
      options.pngLevel = level;
      {
        footage::OutputSet outputs;
        outputs.AddImage(Path(name + ".png"), options).Write(0, eight);
        outputs.AddImage(Path(name + "_16.png"), options).Write(0, deep);
        outputs.Commit();
      }
      const auto source = footage::OpenSource(Path(name + ".png"));
      cv::Image back;
      ASSERT_TRUE(source->Read(0, back));
      EXPECT_EQ(back.pixels, eight.pixels) << name;
      const auto deepSource = footage::OpenSource(Path(name + "_16.png"));
      EXPECT_TRUE(deepSource->deep()) << name;
      cv::DeepImage deepBack;
      ASSERT_TRUE(deepSource->Read(0, deepBack));
      EXPECT_EQ(deepBack.samples, deep.samples) << name;
      // OpenImageIO's reader: top-down RGBA, the alpha as stored.
      OIIO::ImageSpec config;
      config.attribute("oiio:UnassociatedAlpha", 1);
      auto input = OIIO::ImageInput::open(Path(name + "_16.png"), &config);
      ASSERT_TRUE(input) << name;
      std::vector<uint16_t> rgba(size_t(w) * size_t(h) * 4);
      ASSERT_TRUE(input->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT16, rgba.data())) << name;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint16_t* p = deep.At(x, h - 1 - y);
          const uint16_t* q = rgba.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
          ASSERT_EQ(q[0], p[cv::kRed]) << name << " at " << x << "," << y;
          ASSERT_EQ(q[2], p[cv::kBlue]) << name << " at " << x << "," << y;
          ASSERT_EQ(q[3], p[cv::kFourth]) << name << " at " << x << "," << y;
        }
      const uintmax_t size = fs::file_size(Path(name + ".png"));
      if (level == footage::kFastestPngLevel) fastest = size;
      if (level == footage::kSmallestPngLevel) EXPECT_LE(size, fastest) << name;
    }
  }
}

// PNGs of another writer (OpenImageIO's, through libpng with its adaptive
// choice of the five filters), RGB and RGBA at 8 and 16 bits, read at both
// depths: the samples OpenImageIO reads back, rounded to 8 bits by the one
// rule or widened by 257, a full fourth sample where the file has none.
TEST_F(FootageTest, PngsOfEveryFilterAndLayoutReadAsOpenImageIoReadsThem) {
  const int w = 37, h = 23;
  for (const int channels : {3, 4})
    for (const OIIO::TypeDesc type : {OIIO::TypeDesc::UINT8, OIIO::TypeDesc::UINT16}) {
      const bool sixteen = type == OIIO::TypeDesc::UINT16;
      const std::string path = Path("oiio_" + std::to_string(channels) + (sixteen ? "_16" : "_8") + ".png");
      std::vector<uint16_t> samples(size_t(w) * h * size_t(channels));
      for (size_t i = 0; i < samples.size(); ++i)  // smooth ramps, steps and noise: every filter wins somewhere
        samples[i] = uint16_t((i / size_t(channels)) % size_t(w) < 12 ? i * 37u : (i % 7) * 9000u + (i * i) % 613u);
      {
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out);
        OIIO::ImageSpec spec(w, h, channels, type);
        spec.attribute("oiio:UnassociatedAlpha", 1);
        ASSERT_TRUE(out->open(path, spec));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT16, samples.data()));
        ASSERT_TRUE(out->close());
      }
      OIIO::ImageSpec config;
      config.attribute("oiio:UnassociatedAlpha", 1);
      auto in = OIIO::ImageInput::open(path, &config);
      ASSERT_TRUE(in);
      std::vector<uint16_t> want(samples.size());
      ASSERT_TRUE(in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT16, want.data()));
      footage::SourceOptions quiet;
      quiet.note = [](const std::string&) {};
      const auto source = footage::OpenSource(path, quiet);
      cv::Image eight;
      cv::DeepImage deep;
      ASSERT_TRUE(source->Read(0, eight));
      ASSERT_TRUE(source->Read(0, deep));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint16_t* v = want.data() + (size_t(y) * w + size_t(x)) * size_t(channels);
          const uint16_t rgba[4] = {v[0], v[1], v[2], channels == 4 ? v[3] : uint16_t(65535)};
          const uint8_t* p8 = eight.At(x, h - 1 - y);
          const uint16_t* p16 = deep.At(x, h - 1 - y);
          const int order[4] = {cv::kRed, cv::kGreen, cv::kBlue, cv::kFourth};
          for (int c = 0; c < 4; ++c) {
            ASSERT_EQ(p16[order[c]], rgba[c]) << path << " at " << x << "," << y << " sample " << c;
            ASSERT_EQ(p8[order[c]], (rgba[c] * 255u + 32767u) / 65535u) << path << " at " << x << "," << y;
          }
        }
    }
}

// Writes a picture with OpenImageIO in a deeper sample type, every channel
// of pixel i holding values[i] (the fourth channel too).
void WriteDeep(const std::string& path, OIIO::TypeDesc type, const std::vector<float>& values) {
  // The ASSERT macros return from this helper only. The calling test goes on after a failure here,
  // though it is already marked as failed.
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out);
  OIIO::ImageSpec spec(int(values.size()), 1, 4, type);
  spec.alpha_channel = 3;
  // Declares that colour is not multiplied by alpha. Without this the PNG writer would divide
  // colour by alpha first, and a pixel of 0.5 with alpha 0.5 would be stored with colour 1.0.
  spec.attribute("oiio:UnassociatedAlpha", 1);
  std::vector<float> samples;
  for (float v : values) samples.insert(samples.end(), {v, v, v, v});
  ASSERT_TRUE(out->open(path, spec));
  // The samples are handed over as float whatever the file's type is; OpenImageIO converts them to
  // the type given in the spec.
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, samples.data()));
  ASSERT_TRUE(out->close());
}

// Checks the conversion at its edges: below 0, above 1, NaN, and values just on either side of a
// rounding boundary. Each table of inputs is paired by index with the bytes expected from it.
TEST_F(FootageTest, DeeperSamplesFollowTheOneRuleWithOneNotePerInput) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Values and the bytes they become: clamp to 0..1, scale by 255, round to nearest.
  const std::vector<float> floats = {-0.5f, 0.0f, 0.4f / 255, 0.5f / 255, 1.0f / 255, 0.5f, 1.0f, 1.5f, nan};
  // 0.4/255 scales to 0.4 and gives 0, while 0.5/255 scales to 0.5 and goes up to 1. In the same
  // way 0.5 scales to 127.5 and gives 128. NaN has no nearest byte and becomes 0.
  const std::vector<int> floatBytes = {0, 0, 0, 1, 1, 128, 255, 255, 0};
  // 16-bit codes v read as v / 65535: 128 -> 0.498, 129 -> 0.502, 32896 -> 128.
  const std::vector<float> codes = {0, 128, 129, 32767, 32896, 65535};
  std::vector<float> wide;
  // Dividing by 65535 lets the 16-bit writer, which scales by 65535, store exactly the codes
  // listed above.
  for (float c : codes) wide.push_back(c / 65535.0f);
  // 65535 is 257 * 255, so the byte is the code divided by 257, rounded: 32767 / 257 = 127.498
  // gives 127, and 32896 / 257 is exactly 128.
  const std::vector<int> wideBytes = {0, 0, 1, 127, 128, 255};
  // Half: values it holds exactly (2^-9 * 255 = 0.498, 2^-8 * 255 = 0.996).
  const std::vector<float> halves = {-0.5f, 0.0f, 0.001953125f, 0.00390625f, 0.25f, 0.5f, 1.0f, 1.5f, nan};
  // 0.25 scales to 63.75 and gives 64. Half cannot hold 0.4/255 or 0.5/255 exactly, so the
  // boundary between 0 and 1 is probed with powers of two instead.
  const std::vector<int> halfBytes = {0, 0, 0, 1, 64, 128, 255, 255, 0};
  const struct {
    const char* name;
    OIIO::TypeDesc type;
    const std::vector<float>& values;
    const std::vector<int>& bytes;
  } cases[] = {
      {"f.%d.exr", OIIO::TypeDesc::FLOAT, floats, floatBytes},
      {"h.%d.exr", OIIO::TypeDesc::HALF, halves, halfBytes},
      {"w.%d.tif", OIIO::TypeDesc::UINT16, wide, wideBytes},
      {"w.%d.png", OIIO::TypeDesc::UINT16, wide, wideBytes},
  };
  for (const auto& c : cases) {
    const footage::Spec spec = footage::ParseSpec(Path(c.name));
    // Two frames of the same deep type are needed to tell one note per input from one note per
    // frame.
    for (int frame = 1; frame <= 2; ++frame) WriteDeep(spec.FramePath(frame), c.type, c.values);
    std::vector<std::string> notes;
    footage::SourceOptions options;
    // The callback keeps a reference to notes, which is therefore declared before the source and
    // outlives it.
    options.note = [&](const std::string& text) { notes.push_back(text); };
    const auto source = footage::OpenSource(Path(c.name), options);
    cv::Image image;
    for (int frame = 1; frame <= 2; ++frame) ASSERT_TRUE(source->Read(frame, image));
    // image holds the second frame by now, so the rule is checked on a frame read after the note
    // was already given.
    for (size_t i = 0; i < c.bytes.size(); ++i)
      for (int b = 0; b < 4; ++b)
        EXPECT_EQ(int(image.pixels[i * 4 + size_t(b)]), c.bytes[i]) << c.name << " value " << c.values[i];
    ASSERT_EQ(notes.size(), 1u) << c.name;
    // The note quotes the pattern, such as f.%d.exr, and not the path of the frame that caused it,
    // because it speaks for the whole input.
    EXPECT_NE(notes[0].find(c.name), std::string::npos) << notes[0];
  }
}

// At 16 bits: integer codes as they are (8-bit v as v x 257), float values
// clamped to 0..1 and scaled by 65535; the clamped samples, NaN and
// infinities among them, are counted in one note per input.
TEST_F(FootageTest, DeepReadsKeepSixteenBitsAndCountWhatTheyClamp) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::vector<float> floats = {-0.5f, 0.0f, 1.0f / 65535, 0.5f, 1.0f, 1.5f, 1e30f, nan, inf, -inf};
  const std::vector<int> floatCodes = {0, 0, 1, 32768, 65535, 65535, 65535, 0, 65535, 0};
  const std::vector<float> codes = {0, 1, 257, 32767, 65534, 65535};
  std::vector<float> wide;
  for (float c : codes) wide.push_back(c / 65535.0f);
  const std::vector<int> wideCodes = {0, 1, 257, 32767, 65534, 65535};
  const std::vector<float> bytes = {0, 1.0f / 255, 128.0f / 255, 1.0f};
  const std::vector<int> byteCodes = {0, 257, 128 * 257, 65535};
  // The same floats by the default rule, as scene-linear: converted to sRGB
  // (1/65535 to 12.92/65535, 0.5 to 0.7354) before they are clamped, the
  // fourth sample as it is; NaN and infinities come through the conversion
  // as what they are and are counted.
  const std::vector<int> keyedCodes = {0, 0, 13, 48192, 65535, 65535, 65535, 0, 65535, 0};
  const struct {
    const char* name;
    OIIO::TypeDesc type;
    const std::vector<float>& values;
    const std::vector<int>& codes;
    const char* note;  // "" for none
    const char* colorspace = "raw";  // the values as stored (no scene-linear EXR rule)
    const std::vector<int>* fourthCodes = nullptr;  // where the fourth sample differs
  } cases[] = {
      {"f.%d.exr", OIIO::TypeDesc::FLOAT, floats, floatCodes,
       "f.1.exr: frame 1: 24 samples outside 0..1 clamped to 0..1 (12 of them not numbers or infinite"},
      // Half: 1e30 is infinite there.
      {"h.%d.exr", OIIO::TypeDesc::HALF, floats, floatCodes,
       "h.1.exr: frame 1: 24 samples outside 0..1 clamped to 0..1 (16 of them not numbers or infinite"},
      {"k.%d.exr", OIIO::TypeDesc::FLOAT, floats, keyedCodes,
       "k.1.exr: frame 1: 24 samples outside 0..1 clamped to 0..1 (12 of them not numbers or infinite", "",
       &floatCodes},
      {"w.%d.tif", OIIO::TypeDesc::UINT16, wide, wideCodes, ""},
      {"w.%d.png", OIIO::TypeDesc::UINT16, wide, wideCodes, ""},
      {"b.%d.png", OIIO::TypeDesc::UINT8, bytes, byteCodes, ""},
  };
  for (const auto& c : cases) {
    const footage::Spec spec = footage::ParseSpec(Path(c.name));
    for (int frame = 1; frame <= 2; ++frame) WriteDeep(spec.FramePath(frame), c.type, c.values);
    std::vector<std::string> notes;
    footage::SourceOptions options;
    options.note = [&](const std::string& text) { notes.push_back(text); };
    options.colorspace = c.colorspace;
    const auto source = footage::OpenSource(Path(c.name), options);
    EXPECT_EQ(source->deep(), c.type != OIIO::TypeDesc::UINT8) << c.name;
    cv::DeepImage image;
    for (int frame = 1; frame <= 2; ++frame) ASSERT_TRUE(source->Read(frame, image));
    for (size_t i = 0; i < c.codes.size(); ++i)
      for (int b = 0; b < 4; ++b)
        EXPECT_EQ(int(image.samples[i * 4 + size_t(b)]), b == cv::kFourth && c.fourthCodes ? (*c.fourthCodes)[i] : c.codes[i])
            << c.name << " value " << c.values[i] << " sample " << b;
    // The clamp note (after the scene-linear note of the default rule).
    if (*c.note) {
      ASSERT_EQ(notes.size(), *c.colorspace ? 1u : 2u) << c.name;
      EXPECT_NE(notes.back().find(c.note), std::string::npos) << notes.back();
    } else {
      EXPECT_TRUE(notes.empty()) << c.name << ": " << notes[0];
    }
  }
}

// Colour spaces at 16 bits: an EXR without a stated space is scene-linear
// and is keyed in sRGB (a linear backing of the sRGB colour 55,160,69 reads as
// 55,160,69, not as its linear 9,90,15), with one note; raw keeps the values;
// a space the config lacks is an error naming it.
TEST_F(FootageTest, LinearExrIsKeyedInSrgb) {
  auto linear = [](double srgb) {
    const double v = srgb / 255.0;
    return float(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  };
  {
    auto out = OIIO::ImageOutput::create(Path("backing.exr"));
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(2, 1, 4, OIIO::TypeDesc::FLOAT);
    spec.alpha_channel = 3;
    const std::vector<float> samples = {linear(55), linear(160), linear(69), 1.0f, 0.0f, 0.5f, 1.0f, 1.0f};
    ASSERT_TRUE(out->open(Path("backing.exr"), spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, samples.data()));
    ASSERT_TRUE(out->close());
  }
  auto read = [&](const std::string& colorspace, std::vector<std::string>& notes) {
    footage::SourceOptions options;
    options.colorspace = colorspace;
    options.note = [&](const std::string& text) { notes.push_back(text); };
    cv::DeepImage image;
    footage::OpenSource(Path("backing.exr"), options)->Read(0, image);
    return cv::Narrowed(image);
  };
  std::vector<std::string> notes;
  const cv::Image keyed = read("", notes);
  // Pixel 0 is the top-left one: the last memory row of a bottom-up frame of one row.
  EXPECT_NEAR(keyed.Red(0, 0), 55, 1);
  EXPECT_NEAR(keyed.Green(0, 0), 160, 1);
  EXPECT_NEAR(keyed.Blue(0, 0), 69, 1);
  EXPECT_EQ(keyed.Green(1, 0), 188);  // linear 0.5 is sRGB 0.735
  EXPECT_EQ(keyed.Fourth(0, 0), 255);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("taken as scene-linear (Rec.709 primaries) and converted to sRGB"), std::string::npos)
      << notes[0];
  notes.clear();
  const cv::Image raw = read("raw", notes);
  EXPECT_EQ(raw.Red(0, 0), 10);
  EXPECT_EQ(raw.Green(0, 0), 90);
  EXPECT_EQ(raw.Blue(0, 0), 15);
  EXPECT_TRUE(notes.empty());
  const cv::Image named = read("lin_rec709", notes);  // named: converted, no note
  EXPECT_TRUE(named.pixels == keyed.pixels);
  EXPECT_TRUE(notes.empty());
  try {
    read("ACEScg", notes);
    ADD_FAILURE() << "an unknown colour space was read";
  } catch (const footage::Error& e) {
    EXPECT_NE(std::string(e.what()).find("no colour space 'ACEScg' in the built-in config"), std::string::npos)
        << e.what();
  }
}

// 10-bit DPX rows whose last sample sits alone in its 32-bit word (four
// channels 3n + 1 wide, one channel too) read whole at either depth: the
// image library's reader loses that sample, the file holds it.
TEST_F(FootageTest, TenBitDpxRowsReadWholeWhateverTheirWidth) {
  const struct {
    int channels, width;
  } cases[] = {{4, 40}, {4, 43}, {1, 40}, {4, 39}, {3, 40}};
  for (const auto& c : cases) {
    constexpr int kHeight = 3;
    const std::string name = Path("ten-" + std::to_string(c.channels) + "-" + std::to_string(c.width) + ".dpx");
    std::vector<uint16_t> written(size_t(c.width) * kHeight * size_t(c.channels));
    for (size_t i = 0; i < written.size(); ++i) {
      const unsigned v = (i * 37 + 5) % 1024;
      written[i] = uint16_t(v << 6 | v >> 4);  // 10 bits, replicated as the reader scales them
    }
    auto out = OIIO::ImageOutput::create(name);
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(c.width, kHeight, c.channels, OIIO::TypeDesc::UINT16);
    spec.attribute("oiio:BitsPerSample", 10);
    if (c.channels == 4) spec.alpha_channel = 3;
    ASSERT_TRUE(out->open(name, spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT16, written.data()));
    ASSERT_TRUE(out->close());
    footage::SourceOptions quiet;
    quiet.note = [](const std::string&) {};
    const auto source = footage::OpenSource(name, quiet);
    EXPECT_EQ(source->bits(), 10) << name;
    cv::DeepImage deep;
    cv::Image eight;
    source->Read(0, deep);
    footage::OpenSource(name, quiet)->Read(0, eight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < c.width; ++x) {
        const uint16_t* in = written.data() + (size_t(y) * size_t(c.width) + size_t(x)) * size_t(c.channels);
        const uint16_t rgba[4] = {in[0], in[c.channels > 1 ? 1 : 0], in[c.channels > 2 ? 2 : 0],
                                  c.channels == 4 ? in[3] : uint16_t(65535)};
        const uint16_t* got = deep.At(x, kHeight - 1 - y);
        const uint8_t* byte = eight.At(x, kHeight - 1 - y);
        const int order[4] = {cv::kRed, cv::kGreen, cv::kBlue, cv::kFourth};
        for (int k = 0; k < 4; ++k) {
          ASSERT_EQ(got[order[k]], rgba[k]) << name << " x " << x << " y " << y << " channel " << k;
          ASSERT_EQ(int(byte[order[k]]), (rgba[k] + 128) / 257) << name << " x " << x << " y " << y << " channel " << k;
        }
      }
  }
}

TEST_F(FootageTest, FloatOutputsHoldTheByteOver255) {
  cv::Image image(256, 1);
  // Red and alpha rise while green falls, so pixel 0 has green 255 under alpha 0. If colour were
  // multiplied by alpha on the way out, that green would come back as 0.
  for (int x = 0; x < 256; ++x) image.Set(x, 0, x, 255 - x, x / 2, x);
  footage::WriteImageFile(Path("ramp.exr"), image);
  auto in = OIIO::ImageInput::open(Path("ramp.exr"));
  ASSERT_TRUE(in);
  std::vector<float> samples(256 * 4);
  ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, samples.data()));
  for (int x = 0; x < 256; ++x) {
    // Compared for exact equality: the file has to hold 32-bit floats, since a half could not
    // store values such as 1/255 to this precision.
    EXPECT_EQ(samples[size_t(x) * 4 + 0], float(x) / 255.0f);
    EXPECT_EQ(samples[size_t(x) * 4 + 1], float(255 - x) / 255.0f);
    EXPECT_EQ(samples[size_t(x) * 4 + 3], float(x) / 255.0f);
  }
}

TEST_F(FootageTest, BadFramesGiveOneLineNamingTheFileAndFrame) {
  for (int f = 1; f <= 4; ++f) footage::WriteImageFile(Path("s." + std::to_string(f) + ".png"), Picture(5, 3, 1));
  // Overwrites one of the four frames just written. The sequence takes its size, 5x3, from frame
  // 1, so frame 3 is the one that disagrees.
  footage::WriteImageFile(Path("s.3.png"), Picture(6, 3, 1));  // a different size
  footage::WriteImageFile(Path("good.png"), Picture(40, 30, 2));
  footage::WriteImageFile(Path("good.tif"), Picture(40, 30, 2));
  footage::WriteImageFile(Path("good.exr"), Picture(40, 30, 2));
  const std::vector<uint8_t> png = [&] {
    std::ifstream in(Path("good.png"), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  auto write = [&](const std::string& name, std::vector<uint8_t> bytes) {
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  };
  // Half the file keeps the signature and the header intact, so the failure comes while the pixels
  // are decoded and not when the format is recognised.
  write("truncated.png", std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2)));
  std::vector<uint8_t> flipped = png;
  flipped[png.size() / 2] ^= 0x40;  // inside the image data: the chunk's CRC no longer matches
  write("corrupt.png", flipped);
  fs::resize_file(Path("good.tif"), fs::file_size(Path("good.tif")) / 2);
  fs::resize_file(Path("good.exr"), fs::file_size(Path("good.exr")) / 2);
  std::ofstream(Path("notes.png")) << "not a picture";
  fs::create_directories(Path("folder.png"));

  // Opened before s.2.png is removed, so the listing still contains frame 2 and the loss shows
  // only in Read. Opened afterwards, the sequence would simply have a gap.
  const auto sequence = footage::OpenSource(Path("s.%d.png"));
  fs::remove(Path("s.2.png"));  // gone after the listing
  cv::Image image;
  // The messages are collected while this table is initialised, so all the damaged files must
  // exist before it. /dev/zero never ends: a reader that loaded the whole file before looking at
  // it would not return.
  const struct {
    std::string message;
    std::vector<std::string> mentions;
  } cases[] = {
      {ErrorOf([&] { sequence->Read(2, image); }), {"s.2.png", "frame 2", "missing"}},
      {ErrorOf([&] { sequence->Read(3, image); }), {"s.3.png", "frame 3", "6x3", "5x3"}},
      {ErrorOf([&] { footage::ReadImageFile(Path("truncated.png")); }), {"truncated.png"}},
      {ErrorOf([&] { footage::ReadImageFile(Path("corrupt.png")); }), {"corrupt.png"}},
      {ErrorOf([&] { footage::ReadImageFile(Path("good.tif")); }), {"good.tif"}},
      {ErrorOf([&] { footage::ReadImageFile(Path("good.exr")); }), {"good.exr"}},
      {ErrorOf([&] { footage::ReadImageFile(Path("notes.png")); }), {"notes.png", "not an image"}},
      {ErrorOf([&] { footage::ReadImageFile(Path("folder.png")); }), {"folder.png", "folder"}},
      {ErrorOf([&] { footage::ReadImageFile(Path("absent.png")); }), {"absent.png", "No such file"}},
      {ErrorOf([&] { footage::ReadImageFile("/dev/zero"); }), {"/dev/zero", "not a regular file"}},
  };
  for (const auto& c : cases) {
    // Decoder libraries may report over several lines; callers are promised a single one.
    EXPECT_EQ(c.message.find('\n'), std::string::npos) << c.message;
    for (const auto& m : c.mentions) EXPECT_NE(c.message.find(m), std::string::npos) << c.message << " / " << m;
  }
  // Two failed reads on the same source must not spoil it for later frames.
  ASSERT_TRUE(sequence->Read(4, image));  // the good frames still read
  EXPECT_EQ(image.pixels, Picture(5, 3, 1).pixels);
}

TEST_F(FootageTest, AHugeNonImageIsRefusedAfterASmallRead) {
  // Sparse 3 GB files: zeros, and zeros after a PNG signature.
  const uint64_t size = uint64_t(3) << 30;
  // Creates an empty file that the loop below then extends. Growing a file this way leaves a hole,
  // so the 3 GB take almost no disk space.
  std::ofstream(Path("zeros.png")).close();
  std::ofstream(Path("signed.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n";
  for (const char* name : {"zeros.png", "signed.png"}) {
    fs::resize_file(Path(name), size);
    // The counter runs for the whole process, so only the difference around the call counts. The
    // bound of 1 MiB is far below the 3 GB that reading the file through would take.
    const uint64_t before = BytesReadSoFar();
    const std::string message = ErrorOf([&] { footage::ReadImageFile(Path(name)); });
    const uint64_t read = BytesReadSoFar() - before;
    EXPECT_NE(message.find(name), std::string::npos) << message;
    EXPECT_LT(read, uint64_t(1) << 20) << name << ": " << read << " bytes read";
  }
}

// A PNG file's big-endian 32-bit number, and one chunk with its length and CRC.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}
void PngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  Put32(out, uint32_t(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  Put32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// A 1-bit palette PNG of side x side whose image data is a valid stream of
// zero rows: for 32767, 4.3 GB as a frame in about 130 KB.
std::vector<uint8_t> PalettePng(uint32_t side) {
  const size_t rowBytes = 1 + (side + 7) / 8;
  std::vector<uint8_t> ihdr;
  Put32(ihdr, side);
  Put32(ihdr, side);
  ihdr.insert(ihdr.end(), {1, 3, 0, 0, 0});
  std::vector<uint8_t> idat(1 << 20);
  z_stream z{};
  deflateInit(&z, 9);
  const std::vector<uint8_t> row(rowBytes, 0);
  z.next_out = idat.data();
  z.avail_out = uInt(idat.size());
  for (uint32_t y = 0; y < side; ++y) {
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = uInt(row.size());
    deflate(&z, y + 1 == side ? Z_FINISH : Z_NO_FLUSH);
  }
  idat.resize(z.total_out);
  deflateEnd(&z);
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  PngChunk(file, "IHDR", ihdr);
  PngChunk(file, "PLTE", {0, 0, 0, 255, 255, 255});
  PngChunk(file, "IDAT", idat);
  PngChunk(file, "IEND", {});
  return file;
}

// A PNG whose header claims 8-bit samples over rows of 16-bit ones: read at
// either depth, one line naming the file and what is wrong, nothing made up.
TEST_F(FootageTest, ASixteenBitPngThatClaimsEightIsRefusedAtEitherDepth) {
  constexpr uint32_t kWidth = 8, kHeight = 4;
  std::vector<uint8_t> ihdr;
  Put32(ihdr, kWidth);
  Put32(ihdr, kHeight);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, says the header
  std::vector<uint8_t> rows;
  for (uint32_t y = 0; y < kHeight; ++y) {
    rows.push_back(0);
    for (uint32_t x = 0; x < kWidth * 4; ++x) rows.insert(rows.end(), {uint8_t(x * 9), 0x5a});  // 16-bit samples
  }
  std::vector<uint8_t> idat(compressBound(uLong(rows.size())));
  uLongf size = uLongf(idat.size());
  ASSERT_EQ(compress(idat.data(), &size, rows.data(), uLong(rows.size())), Z_OK);
  idat.resize(size);
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  PngChunk(file, "IHDR", ihdr);
  PngChunk(file, "IDAT", idat);
  PngChunk(file, "IEND", {});
  std::ofstream(Path("claims8.png"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
  const std::string eight = ErrorOf([&] {
    cv::Image image;
    footage::OpenSource(Path("claims8.png"))->Read(0, image);
  });
  const std::string deep = ErrorOf([&] {
    cv::DeepImage image;
    footage::OpenSource(Path("claims8.png"))->Read(0, image);
  });
  EXPECT_NE(eight.find("claims8.png: bad adaptive filter value"), std::string::npos) << eight;
  EXPECT_EQ(deep, eight);
}

TEST_F(FootageTest, ADecompressionBombIsRefusedFromItsHeader) {
  const std::vector<uint8_t> bomb = PalettePng(32767);
  // Guards the premise of the test: the file has to be small, so that its size alone gives no hint
  // of the frame it unpacks to.
  ASSERT_LT(bomb.size(), 200000u);
  std::ofstream(Path("bomb.png"), std::ios::binary).write(reinterpret_cast<const char*>(bomb.data()), long(bomb.size()));
  // ru_maxrss is the peak of the process in kilobytes on Linux, so the 64 * 1024 below allows 64
  // MB of growth, a small part of the 4.3 GB frame.
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const uint64_t readBefore = BytesReadSoFar();
  const std::string still = ErrorOf([&] { footage::ReadImageFile(Path("bomb.png")); });
  // bomb.png has no number where the pattern wants one, so this lists nothing and fails before any
  // header is read. The copy b.1.png does match, and OpenSource then refuses it already on
  // opening.
  const std::string sequence = ErrorOf([&] { footage::OpenSource(Path("bomb.%d.png")); });
  fs::copy_file(Path("bomb.png"), Path("b.1.png"));
  const std::string frame = ErrorOf([&] { footage::OpenSource(Path("b.%d.png")); });
  const uint64_t read = BytesReadSoFar() - readBefore;
  ::getrusage(RUSAGE_SELF, &after);
  for (const std::string& message : {still, frame}) {
    EXPECT_NE(message.find("32767x32767 is over the pixel limit of 67108864"), std::string::npos) << message;
  }
  EXPECT_NE(frame.find("b.1.png: frame 1"), std::string::npos) << frame;
  EXPECT_NE(sequence.find("no frames"), std::string::npos) << sequence;
  EXPECT_LT(read, uint64_t(1) << 20);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB of peak memory grew";
  // A lower limit refuses smaller frames, a higher one admits them.
  footage::WriteImageFile(Path("small.png"), Picture(10, 10, 3));
  // The limit is inclusive: 10x10 is 100 pixels, refused at 99 and accepted at 100.
  EXPECT_NE(ErrorOf([&] { footage::ReadImageFile(Path("small.png"), 99); }).find("10x10 is over the pixel limit of 99"),
            std::string::npos);
  EXPECT_EQ(footage::ReadImageFile(Path("small.png"), 100).width, 10);
}

// Header fields the decoders size their buffers from, each damaged in a file
// we wrote: refused from the header with one line naming the file, where the
// decoder would allocate gigabytes or stop the process on an assertion.
TEST_F(FootageTest, DamagedLayoutFieldsAreRefusedFromTheHeader) {
  footage::WriteImageFile(Path("good.dpx"), Picture(6, 4, 1));
  std::string dpx;
  {
    std::ifstream in(Path("good.dpx"), std::ios::binary);
    dpx.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The magic number doubles as the byte-order mark: read as SDPX the file is big-endian, reversed
  // it is little-endian.
  const bool big = dpx.compare(0, 4, "SDPX") == 0;
  // The value at `at`, `width` bytes in the file's byte order.
  auto put = [&](std::string bytes, size_t at, int width, uint64_t value) {
    // The value 2 in four bytes becomes 0 0 0 2 in a big-endian file and 2 0 0 0 in a
    // little-endian one. bytes is a copy, so each case damages one field of an otherwise good
    // file.
    for (int i = 0; i < width; ++i)
      bytes[at + size_t(big ? width - 1 - i : i)] = char(value >> (8 * i) & 0xff);
    return bytes;
  };
  // Every row replaces one header field. The last two hold values that could be valid by
  // themselves and fail only against the file's length: an offset one byte past the end, and
  // 64-bit samples that need more bytes than are there.
  const struct {
    const char* name;
    size_t at;
    int width;
    uint64_t value;
    const char* message;
  } cases[] = {
      {"user-data.dpx", 32, 4, 0xfffe0000u, "4294836224 bytes of user data"},
      {"orientation.dpx", 768, 2, 9, "unknown orientation"},
      {"no-elements.dpx", 770, 2, 0, "0 image elements"},
      {"nine-elements.dpx", 770, 2, 9, "9 image elements"},
      {"sign.dpx", 780, 4, 2, "image element 1 is damaged"},
      {"descriptor.dpx", 800, 1, 0, "descriptor 0"},
      {"bits.dpx", 803, 1, 255, "255 bits"},
      {"packing.dpx", 804, 2, 3, "packing 3"},
      {"encoding.dpx", 806, 2, 2, "encoding 2"},
      {"element-offset.dpx", 808, 4, dpx.size() + 1, "ends before the pixels"},
      {"element-samples.dpx", 803, 1, 64, "ends before the pixels"},
  };
  // The undamaged file must read, or the refusals below would prove nothing about the damaged
  // fields.
  EXPECT_EQ(footage::ReadImageFile(Path("good.dpx")).width, 6);
  for (const auto& c : cases) {
    const std::string damaged = put(dpx, c.at, c.width, c.value);
    std::ofstream(Path(c.name), std::ios::binary) << damaged;
    const std::string message = ErrorOf([&] { footage::ReadImageFile(Path(c.name)); });
    EXPECT_NE(message.find(Path(c.name) + ": "), std::string::npos) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }

  // An EXR data window (xMin, yMin, xMax, yMax) wider than a frame or over the
  // pixel limit: the reader would allocate its line buffers for it on opening.
  footage::WriteImageFile(Path("good.exr"), Picture(6, 4, 1));
  std::string exr;
  {
    std::ifstream in(Path("good.exr"), std::ios::binary);
    exr.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The length is passed because the text contains zero bytes: name and type each end in one, then
  // comes the value's size, 16, in four bytes. That is 11 + 6 + 4 = 21, so the box itself starts
  // at window + 21.
  const size_t window = exr.find(std::string("dataWindow\0box2i\0\x10\0\0\0", 21));
  ASSERT_NE(window, std::string::npos);
  // Both corners belong to the window, so a side is max - min + 1: -40000 to 0 is 40001 lines, and
  // 10 to 5 is -4 columns. The wide and tall windows stay below the pixel limit and must be caught
  // by their side alone.
  const struct {
    const char* name;
    int32_t box[4];
    const char* message;
  } windows[] = {
      {"wide.exr", {0, 0, 5439584, 0}, "data window is 5439585x1"},
      {"tall.exr", {0, -40000, 5, 0}, "data window is 6x40001"},
      {"inverted.exr", {10, 0, 5, 3}, "data window is -4x4"},
      {"over-limit.exr", {0, 0, 9999, 9999}, "10000x10000 is over the pixel limit of 67108864"},
  };
  for (const auto& c : windows) {
    std::string damaged = exr;
    std::memcpy(&damaged[window + 21], c.box, sizeof c.box);  // little-endian, as the file stores it
    std::ofstream(Path(c.name), std::ios::binary) << damaged;
    const std::string message = ErrorOf([&] { footage::ReadImageFile(Path(c.name)); });
    EXPECT_NE(message.find(Path(c.name) + ": "), std::string::npos) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
  }
}

#ifndef CORVALINE_SANITIZED
// Out of memory is reported with the file and the frame's size. (Not in the
// sanitizer builds: their shadow memory does not fit an address-space limit.)
TEST_F(FootageTest, OutOfMemoryNamesTheFileAndTheSize) {
  // 8000x8000 is 64000000 pixels, just under the limit of 67108864, so the size check lets it
  // through and the allocation is what fails.
  const std::vector<uint8_t> wide = PalettePng(8000);
  std::ofstream(Path("wide.png"), std::ios::binary).write(reinterpret_cast<const char*>(wide.data()), long(wide.size()));
  // EXPECT_EXIT runs the block in a child process, so the lowered limit ends with it and does not
  // reach other tests. Both the exit code and the text on stderr must match; the text is a regular
  // expression, hence the escaped brackets.
  EXPECT_EXIT(
      {
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        std::ifstream status("/proc/self/status");
        std::string key;
        uint64_t kb = 0;
        while (status >> key)
          if (key == "VmSize:" && status >> kb) break;
        limit.rlim_cur = rlim_t(kb + 150 * 1024) * 1024;  // 150 MB more than now: less than the 256 MB frame
        ::setrlimit(RLIMIT_AS, &limit);
        try {
          // If this returned normally the child would exit with 0, which fails the expectation of
          // code 3.
          footage::ReadImageFile(Path("wide.png"));
        } catch (const footage::Error& e) {
          std::fprintf(stderr, "%s\n", e.what());
          std::fflush(stderr);
          ::_exit(3);  // no exit handlers: the libraries' need memory this process no longer has
        }
        ::_exit(0);
      },
      ::testing::ExitedWithCode(3), "wide.png: out of memory for a 8000x8000 frame \\(256000000 bytes\\)");
}
#endif

}  // namespace

// TIFFs of every layout OpenImageIO writes read whole as written; cut short
// by a byte or by half they are refused naming the file, not read with a
// black lower part (OpenImageIO's reader fills a short strip with zeros).
TEST_F(FootageTest, TiffsCutShortAreRefused) {
  const cv::Image picture = Picture(41, 37, 3);
  const struct {
    const char* name;
    const char* compression;
    const char* planar;
    int tile;
    OIIO::TypeDesc type;
  } layouts[] = {
      {"strips", "none", "contig", 0, OIIO::TypeDesc::UINT8},
      {"strips16", "none", "contig", 0, OIIO::TypeDesc::UINT16},
      {"planes", "none", "separate", 0, OIIO::TypeDesc::UINT8},
      {"tiles", "none", "contig", 16, OIIO::TypeDesc::UINT8},
      {"lzw", "lzw", "contig", 0, OIIO::TypeDesc::UINT8},
      {"zip", "zip", "contig", 0, OIIO::TypeDesc::UINT16},
  };
  for (const auto& l : layouts) {
    const std::string path = Path(std::string(l.name) + ".tif");
    {
      auto out = OIIO::ImageOutput::create(path);
      ASSERT_TRUE(out);
      OIIO::ImageSpec spec(picture.width, picture.height, 4, l.type);
      spec.attribute("oiio:UnassociatedAlpha", 1);
      spec.attribute("compression", l.compression);
      spec.attribute("planarconfig", l.planar);
      if (l.tile) spec.tile_width = spec.tile_height = l.tile;
      std::vector<uint8_t> rgba(size_t(picture.width) * size_t(picture.height) * 4);
      for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
          const uint8_t* p = picture.At(x, picture.height - 1 - y);
          uint8_t* q = &rgba[(size_t(y) * size_t(picture.width) + size_t(x)) * 4];
          q[0] = p[cv::kRed], q[1] = p[cv::kGreen], q[2] = p[cv::kBlue], q[3] = p[cv::kFourth];
        }
      ASSERT_TRUE(out->open(path, spec)) << out->geterror();
      ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, rgba.data()));
      ASSERT_TRUE(out->close());
    }
    EXPECT_EQ(footage::ReadImageFile(path).pixels, picture.pixels) << l.name;
    const uintmax_t size = fs::file_size(path);
    const std::string whole = ReadAll(path);
    for (const uintmax_t cut : {size - 1, size / 2}) {
      std::ofstream(path, std::ios::binary | std::ios::trunc).write(whole.data(), std::streamsize(cut));
      const std::string message = ErrorOf([&] { footage::ReadImageFile(path); });
      EXPECT_NE(message.find(path), std::string::npos) << l.name << " cut to " << cut << ": " << message;
    }
  }
}
