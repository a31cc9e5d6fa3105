// Colour conversions through their tables against the per-sample path
// (CORVALINE_COLOUR_TABLES=0): every half and every 16-bit value, read and
// written, gives the same samples, notes and file bytes.
#include <OpenImageIO/imageio.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/unit/footage/footage_fixture.h"
#include "tools/footage/internal.h"

namespace {

using namespace footagetest;

// 256 x 256 pixels: each channel takes every 16-bit value once, in an order
// of its own (odd steps), so that no two channels see a value at the same place.
constexpr int kSide = 256;
uint16_t Value(size_t pixel, int channel) {
  static const uint32_t step[4] = {1, 40503, 773, 65535};
  return uint16_t((pixel * step[channel] + uint32_t(channel) * 4099u) & 0xffffu);
}

// What `run` gives with the tables and without them.
template <class F>
auto BothWays(F run) {
  setenv("CORVALINE_COLOUR_TABLES", "0", 1);
  auto perSample = run();
  unsetenv("CORVALINE_COLOUR_TABLES");
  auto tabulated = run();
  return std::make_pair(perSample, tabulated);
}

// A file's bytes with the times its header states (an EXR's capDate, a
// TIFF's DateTime: "YYYY:MM:DD hh:mm:ss") blanked: the two writes may fall
// in different seconds.
std::string WithoutTime(std::string bytes) {
  static const char shape[] = "dddd:dd:dd dd:dd:dd";
  const size_t n = sizeof shape - 1;
  for (size_t at = 0; at + n <= bytes.size(); ++at) {
    size_t i = 0;
    while (i < n && (shape[i] == 'd' ? bytes[at + i] >= '0' && bytes[at + i] <= '9' : bytes[at + i] == shape[i])) ++i;
    if (i == n) bytes.replace(at, n, n, ' ');
  }
  return bytes;
}

struct Read {
  std::vector<uint16_t> samples;
  std::vector<std::string> notes;
  bool operator==(const Read& o) const { return samples == o.samples && notes == o.notes; }
};

Read ReadDeep(const std::string& path, const std::string& colorspace) {
  Read r;
  footage::SourceOptions options;
  options.colorspace = colorspace;
  options.note = [&](const std::string& text) { r.notes.push_back(text); };
  cv::DeepImage image;
  EXPECT_TRUE(footage::OpenSource(path, options)->Read(0, image));
  r.samples = image.samples;
  return r;
}

TEST_F(FootageTest, ColourTablesGiveThePerSampleResults) {
  // The default rule's conversion and a named one are tabulated; turned
  // off, neither is (so the comparisons below compare two paths).
  for (const char* space : {"lin_rec709", ""}) {
    const auto [off, on] = BothWays([&] { return footage::detail::OpenColourConversion(space, "", "t")->Tabulated(); });
    EXPECT_FALSE(off) << space;
    EXPECT_TRUE(on) << space;
  }

  // Reads: half EXRs by the default rule (scene-linear, with NaN, infinities
  // and negatives among the values: the clamp note counts them), RGBA and
  // RGB; a 16-bit TIFF in a named space.
  const struct {
    const char* name;
    int channels;
    OIIO::TypeDesc type;
    const char* colorspace;
  } reads[] = {
      {"rgba.exr", 4, OIIO::TypeDesc::HALF, ""},
      {"rgb.exr", 3, OIIO::TypeDesc::HALF, ""},
      {"rgba.tif", 4, OIIO::TypeDesc::UINT16, "lin_rec709"},
  };
  for (const auto& c : reads) {
    auto out = OIIO::ImageOutput::create(Path(c.name));
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(kSide, kSide, c.channels, c.type);
    if (c.channels == 4) spec.alpha_channel = 3;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    std::vector<uint16_t> bits;  // half bit patterns or 16-bit values
    for (size_t p = 0; p < size_t(kSide) * kSide; ++p)
      for (int ch = 0; ch < c.channels; ++ch) bits.push_back(Value(p, ch));
    ASSERT_TRUE(out->open(Path(c.name), spec));
    ASSERT_TRUE(out->write_image(c.type, bits.data()));
    ASSERT_TRUE(out->close());
    const auto [perSample, tabulated] = BothWays([&] { return ReadDeep(Path(c.name), c.colorspace); });
    EXPECT_TRUE(tabulated == perSample) << c.name;
    if (c.type == OIIO::TypeDesc::HALF) {
      ASSERT_EQ(tabulated.notes.size(), 2u) << c.name;  // scene-linear, and the clamp with its counts
      EXPECT_NE(tabulated.notes[1].find("not numbers or infinite"), std::string::npos) << tabulated.notes[1];
    }
  }

  // Writes: every 16-bit value to half and float EXR (scene-linear by
  // default) and to a 16-bit TIFF in a named space, byte for byte.
  cv::DeepImage image;
  image.width = image.height = kSide;
  image.samples.resize(size_t(kSide) * kSide * 4);
  for (size_t p = 0; p < size_t(kSide) * kSide; ++p) {
    image.samples[p * 4 + cv::kRed] = Value(p, 0);
    image.samples[p * 4 + cv::kGreen] = Value(p, 1);
    image.samples[p * 4 + cv::kBlue] = Value(p, 2);
    image.samples[p * 4 + cv::kFourth] = Value(p, 3);
  }
  const struct {
    const char* name;
    bool exrFloat;
    const char* colorspace;
  } writes[] = {{"half.exr", false, ""}, {"float.exr", true, ""}, {"out.tif", false, "lin_rec709"}};
  for (const auto& c : writes) {
    const auto [perSample, tabulated] = BothWays([&] {
      footage::SinkOptions options;
      options.exrFloat = c.exrFloat;
      options.colorspace = c.colorspace;
      footage::OutputSet outputs(true);
      outputs.AddImage(Path(c.name), options).Write(0, image);
      outputs.Commit();
      return WithoutTime(ReadAll(Path(c.name)));
    });
    EXPECT_GT(tabulated.size(), size_t(kSide) * kSide) << c.name;
    EXPECT_TRUE(tabulated == perSample) << c.name;
  }
}

}  // namespace
