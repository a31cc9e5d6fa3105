/*
 * Checks the compositor at three levels: whole renders of tiny or random frames, single steps
 * called on a prepared job, and the fast arithmetic of some steps against the same formulas in
 * long double. The tests mostly start from the factory record, change a few fields and compare
 * exact bytes. Render tests read the matte from the output's fourth byte, which carries it only
 * when matteOutEnable or matteOnly is set. Step tests must call Prepare after each change to the
 * record, because the tables and the job are derived from it. Random input comes from fixed seeds,
 * so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "effects/corvaline/composite.h"
#include "effects/corvaline/composite_pixel.h"
#include "effects/corvaline/tables.h"
#include "tests/unit/corvaline/corvaline_test_util.h"

namespace {

using corvaline::CntrlRecord;
using corvaline::CompositeMode;
using corvaline_test::FactoryRecord;
using corvaline_test::Render;

constexpr int kBgRed = 33, kBgGreen = 150, kBgBlue = 77;  // the background of the one-pixel cases

// One foreground pixel over the fixed background colour, rendered with the
// matte in the fourth byte.
struct PixelCase {
  // tweak changes the factory record before the render. bgT is the expected matte in the output's
  // fourth byte: 0 shows only foreground, 255 only background.
  const char* name;
  void (*tweak)(CntrlRecord&);
  int red, green, blue;
  int outRed, outGreen, outBlue, bgT;
};

void Factory(CntrlRecord&) {}
void FgBlackRed50(CntrlRecord& r) { r.fgBlack[corvaline::kRedChannel] = 50.0f; }
void FgBlackRed999(CntrlRecord& r) { r.fgBlack[corvaline::kRedChannel] = 999.0f; }
// Only red is desaturated, so it falls to the pixel's luma while green and blue stay. For (200,
// 50, 30) that is 59.8 + 29.35 + 3.42 = 92.57, stored as 92.
void FgSaturationRed0(CntrlRecord& r) { r.fgSaturation[corvaline::kRedChannel] = 0.0f; }
// All three channels fall to the background's luma: 33, 150 and 77 give 9.87 + 88.05 + 8.78 =
// 106.7, stored as 106.
void BgSaturation0(CntrlRecord& r) { r.bgSaturation[0] = r.bgSaturation[1] = r.bgSaturation[2] = 0.0f; }
void BgTestColor(CntrlRecord& r) {
  r.bgTestEnable = 1;
  r.bgTestColor[0] = 10.0f;
  r.bgTestColor[1] = 20.0f;
  // The fraction is dropped, not rounded: the expected blue is 30.
  r.bgTestColor[2] = 30.7f;
  r.bgLevel[0] = 0.5f;  // the test colour takes no correction
}
// The smallest blue backing there is. Its raw matte of 1 has to scale to 255, so a raw 255 scales
// to 65025, far beyond the normal range.
void NearBlackBacking(CntrlRecord& r) {
  r.backingRed = 0;
  r.backingGreen = 0;
  r.backingBlue = 1;
}
// At bgT 195 the background gives 33 x 195 / 255 = 25.2, 114.7 and 58.9. The expected 25, 114 and
// 58 are these values cut off, so the foreground adds nothing.
void NearBlackBackingLowBalance(CntrlRecord& r) {
  NearBlackBacking(r);
  r.bgLevelBalance = 0.003f;  // bgT = trunc(65025 x 0.003f) = 195: the matte is not clamped to 511
}

class CompositorPixel : public ::testing::TestWithParam<PixelCase> {};

TEST_P(CompositorPixel, ComposesAsWorkedOut) {
  const PixelCase& c = GetParam();
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  c.tweak(r);
  // Set after the tweak, so every case shows its matte in the fourth byte.
  r.matteOutEnable = 1;
  cv::Image fg(1, 1), bg(1, 1);
  fg.Set(0, 0, c.red, c.green, c.blue);
  bg.Set(0, 0, kBgRed, kBgGreen, kBgBlue);
  const auto out = Render(r, fg, bg, CompositeMode::kRender).output;
  EXPECT_EQ(out.Red(0, 0), c.outRed);
  EXPECT_EQ(out.Green(0, 0), c.outGreen);
  EXPECT_EQ(out.Blue(0, 0), c.outBlue);
  EXPECT_EQ(out.Fourth(0, 0), c.bgT);
}

// Each row gives the name, the tweak, the foreground, the expected colour and bgT. In "partial"
// the raw matte is 150 - 100 = 50. Red keeps 50 - 26 = 24 and gains 33 x 134 / 255 = 17.3 from the
// background, which makes 41. The names become part of the test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompositorPixel,
    ::testing::ValuesIn(std::vector<PixelCase>{
        {"backing", Factory, 50, 100, 200, kBgRed, kBgGreen, kBgBlue, 255},
        {"brighterThanBacking", Factory, 50, 100, 220, kBgRed, kBgGreen, kBgBlue, 255},
        {"reddish", Factory, 200, 50, 30, 200, 50, 30, 0},
        // raw 50, m0 134; removal (26, 52, 105); flare leaves blue; background at 134/255
        {"partial", Factory, 50, 100, 150, 41, 126, 85, 134},
        {"partialFgBlack", FgBlackRed50, 50, 100, 150, 62, 126, 85, 134},
        {"typedFgBlackCapped", FgBlackRed999, 200, 50, 30, 255, 50, 30, 0},
        {"fgSaturation", FgSaturationRed0, 200, 50, 30, 92, 50, 30, 0},
        {"bgSaturation", BgSaturation0, 50, 100, 200, 106, 106, 106, 255},
        {"bgTestColor", BgTestColor, 50, 100, 200, 10, 20, 30, 255},
        // m0 = 255 x 255 = 65025: removal at index 511, full background
        {"nearBlackBacking", NearBlackBacking, 0, 0, 255, kBgRed, kBgGreen, kBgBlue, 255},
        {"nearBlackBackingLowBalance", NearBlackBackingLowBalance, 0, 0, 255, 25, 114, 58, 195},
    }),
    [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// A prepared job over the factory record (or a tweaked one) for the step helpers.
class CompositorSteps : public ::testing::Test {
 protected:
  std::unique_ptr<corvaline::CompositorTables> tables = std::make_unique<corvaline::CompositorTables>();
  std::unique_ptr<corvaline::CompositeJob> job = std::make_unique<corvaline::CompositeJob>();
  CntrlRecord record = FactoryRecord<CntrlRecord>();

  // The tables come first, since the job is built from them. The images carry a size but no pixel
  // pointers, so the job serves the step helpers and not a whole render.
  void Prepare(int32_t width = 720, CompositeMode mode = CompositeMode::kRender) {
    corvaline::BuildCompositorTables(record, *tables);
    corvaline::CompositeImages images;
    images.width = width;
    images.height = 1;
    corvaline::PrepareCompositeJob(record, *tables, images, mode, *job);
  }
  // RawMatte takes the screen's channel first, hence blue before red and green.
  int64_t Raw(int r, int g, int b) { return corvaline::pixel::RawMatte(*job, b, r, g); }  // blue screen
};

// The matte starts as blue minus the larger of red and green, here 200 - 100 = 100, before the
// limit brings it to 95. The factory backing is this same colour, so 95 is the value that must
// scale to 255.
TEST_F(CompositorSteps, RawMatteAndScaledMatte) {
  Prepare();
  EXPECT_EQ(Raw(50, 100, 200), 95);  // limited by matteLimitTable[200]
  EXPECT_EQ(corvaline::pixel::ScaleMatte(*job, 95), 255);
  EXPECT_EQ(Raw(50, 100, 220), 105);
  // Brighter than the backing: 105 x 255 / 95 = 281.8. The scaled matte may pass 255 here; it is
  // the render that limits it.
  EXPECT_EQ(corvaline::pixel::ScaleMatte(*job, 105), 281);
  EXPECT_EQ(Raw(200, 50, 30), 0);
  EXPECT_EQ(job->g256, 687);
  // The added 255 matters: 95 x 687 alone is 65265, which would shift down to 254 and leave the
  // backing not fully keyed.
  EXPECT_EQ(corvaline::pixel::FixedPointMatte(*job, 95), 255);  // (95 x 687 + 255) >> 8

  record.backingRed = record.backingGreen = 0;
  record.backingBlue = 1;
  // The changed backing reaches the job only through a new Prepare.
  Prepare();
  EXPECT_EQ(corvaline::pixel::ScaleMatte(*job, Raw(0, 0, 255)), 65025);
  EXPECT_EQ(corvaline::pixel::FixedPointMatte(*job, 255), 65025);
}

TEST_F(CompositorSteps, FlareLimitOfBlueScreen) {
  Prepare();
  struct Case {
    int red, green, blue, limited;
  };
  // Where green exceeds red, blue may reach 2 x green - red: 2 x 120 - 100 = 140. Otherwise the
  // limit is green itself, 100 in the second case. In the third, blue 90 is already under its
  // limit and stays.
  const Case cases[] = {{100, 120, 200, 140}, {150, 100, 200, 100}, {100, 100, 90, 90}};
  for (const Case& c : cases) {
    corvaline::pixel::Color color{{c.red, c.green, c.blue}};
    corvaline::pixel::SuppressFlare(*job, color);
    EXPECT_EQ(color.c[corvaline::kBlueChannel], c.limited) << c.red << " " << c.green << " " << c.blue;
    EXPECT_EQ(color.c[corvaline::kRedChannel], c.red);
    EXPECT_EQ(color.c[corvaline::kGreenChannel], c.green);
  }
}

TEST_F(CompositorSteps, SizingStrength) {
  struct Case {
    CompositeMode mode;
    int32_t width;
    float sizing, sf;
  };
  // In the preview the strength is sizing x 4/9 at any width, so 9.0 would give 4 and is capped to
  // 1. In a render it is width x sizing / 720: 1440 x 0.25 / 720 = 0.5, while 1440 x 0.75 / 720 =
  // 1.5 is capped.
  const Case cases[] = {
      {CompositeMode::kPreview, 720, 1.0f, 4.0f / 9.0f},  // whatever the preview size
      {CompositeMode::kPreview, 80, 1.0f, 4.0f / 9.0f},
      {CompositeMode::kPreview, 80, 9.0f, 1.0f},          // capped
      {CompositeMode::kRender, 720, 1.0f, 1.0f},          // 720 x 1/720f stores 1.0
      {CompositeMode::kRender, 360, 1.0f, 0.5f},
      {CompositeMode::kRender, 1440, 0.75f, 1.0f},        // wider frames: the same rule, capped
      {CompositeMode::kRender, 1440, 0.25f, 0.5f},
      {CompositeMode::kRender, 720, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    record.sizing = c.sizing;
    Prepare(c.width, c.mode);
    EXPECT_EQ(job->sf, c.sf) << c.width << " " << c.sizing;
    // Sizing is switched off only by a strength of exactly zero.
    EXPECT_EQ(job->sizingActive, c.sf != 0.0f);
  }
}

// A hard vertical edge between foreground (matte 0) and backing (matte 255).
TEST_F(CompositorSteps, SizingGrowsBothSidesOfAnEdge) {
  record.sizing = 1.0f;
  Prepare(720);
  // Growth comes from a neighbour whose matte differs from the pixel's own. A difference of 95 raw
  // is 255 scaled, and at strength 1 it is added whole: 0 becomes 255 and 255 becomes 510. Equal
  // neighbours add nothing.
  EXPECT_EQ(corvaline::pixel::GrowMatte(*job, 0, 0, 95), 255);    // foreground side
  EXPECT_EQ(corvaline::pixel::GrowMatte(*job, 255, 0, 95), 510);  // backing side
  EXPECT_EQ(corvaline::pixel::GrowMatte(*job, 255, 95, 95), 255); // inside the backing

  cv::Image fg(720, 2), bg(720, 2, 200);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 720; ++x) x < 360 ? fg.Set(x, y, 200, 50, 30) : fg.Set(x, y, 50, 100, 200);
  // matteOnly puts the matte in the fourth byte without matteOutEnable.
  record.matteOnly = 1;
  const auto out = Render(record, fg, bg, CompositeMode::kRender).output;
  for (int y = 0; y < 2; ++y) {
    // The edge lies between 359 and 360. Pixel 358 has foreground on both sides and stays 0, while
    // 359 touches the backing and grows to 255. Pixel 360 grows past 255 and is written as 255.
    EXPECT_EQ(out.Fourth(358, y), 0);
    EXPECT_EQ(out.Fourth(359, y), 255);
    EXPECT_EQ(out.Fourth(360, y), 255);
  }
}

TEST(CompositorSizing, FirstAndLastPixelOfARowAreNeverGrown) {
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  r.sizing = 144.0f;  // sf = 5 x 144 / 720 = 1
  r.matteOnly = 1;
  cv::Image fg(5, 1), bg(5, 1);
  // Pixels 0 and 4 are foreground beside a backing pixel, just like pixel 2. They would grow too
  // if the ends of the row were not left out.
  const bool backing[] = {false, true, false, true, false};
  for (int x = 0; x < 5; ++x) backing[x] ? fg.Set(x, 0, 50, 100, 200) : fg.Set(x, 0, 200, 50, 30);
  const auto out = Render(r, fg, bg, CompositeMode::kRender).output;
  EXPECT_EQ(out.Fourth(0, 0), 0);
  EXPECT_EQ(out.Fourth(2, 0), 255);  // between two backing pixels: grown
  EXPECT_EQ(out.Fourth(4, 0), 0);
}

struct ExternalCase {
  const char* name;
  // Source 1 takes the fourth byte of the foreground frame and source 2 that of the background
  // frame, for either matte. The cases with 5 and -3 show that other values count as no source.
  int16_t fgSource, fgInvert, bgSource, bgInvert;
  int fgFourth, bgFourth;
  int red, green, blue;
  int outRed, outGreen, outBlue, bgT;
};

class CompositorExternalMatte : public ::testing::TestWithParam<ExternalCase> {};

// A foreground matte limits the key, so 0 forces the pixel opaque; a background matte adds to it,
// so 255 forces the background through. In "bgImageHalf" red keeps 200 x 127 / 255, cut to 99, and
// the background adds 33 x 128 / 255 = 16.6, which makes 115.
TEST_P(CompositorExternalMatte, LimitsOrAddsTheMatte) {
  const ExternalCase& c = GetParam();
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  r.fgMatteSource = c.fgSource;
  r.fgMatteInvert = c.fgInvert;
  r.bgMatteSource = c.bgSource;
  r.bgMatteInvert = c.bgInvert;
  r.matteOutEnable = 1;
  cv::Image fg(1, 1), bg(1, 1);
  fg.Set(0, 0, c.red, c.green, c.blue, c.fgFourth);
  bg.Set(0, 0, kBgRed, kBgGreen, kBgBlue, c.bgFourth);
  const auto out = Render(r, fg, bg, CompositeMode::kRender).output;
  EXPECT_EQ(out.Red(0, 0), c.outRed);
  EXPECT_EQ(out.Green(0, 0), c.outGreen);
  EXPECT_EQ(out.Blue(0, 0), c.outBlue);
  EXPECT_EQ(out.Fourth(0, 0), c.bgT);
}

// A backing pixel forced opaque keeps its colour but loses its flare: blue
// limited to green (100 > red 50: 2 x 100 - 50 = 150).
INSTANTIATE_TEST_SUITE_P(
    Cases, CompositorExternalMatte,
    ::testing::ValuesIn(std::vector<ExternalCase>{
        {"fgImageZeroForcesOpaque", 1, 0, 0, 0, 0, 255, 50, 100, 200, 50, 100, 150, 0},
        {"fgImageFullKeepsKey", 1, 0, 0, 0, 255, 255, 50, 100, 200, kBgRed, kBgGreen, kBgBlue, 255},
        {"fgImageInvertedFull", 1, 1, 0, 0, 255, 255, 50, 100, 200, 50, 100, 150, 0},
        {"fgImageInvertedZero", 1, 1, 0, 0, 0, 255, 50, 100, 200, kBgRed, kBgGreen, kBgBlue, 255},
        {"fgFromBgImage", 2, 0, 0, 0, 255, 0, 50, 100, 200, 50, 100, 150, 0},
        {"foreignFgSourceIsNone", 5, 0, 0, 0, 0, 0, 50, 100, 200, kBgRed, kBgGreen, kBgBlue, 255},
        {"bgImageFullBlacksForeground", 0, 0, 2, 0, 255, 255, 200, 50, 30, kBgRed, kBgGreen, kBgBlue, 255},
        {"bgImageZeroKeepsForeground", 0, 0, 2, 0, 255, 0, 200, 50, 30, 200, 50, 30, 0},
        {"bgImageHalf", 0, 0, 2, 0, 255, 128, 200, 50, 30, 115, 99, 52, 128},
        {"bgFromFgImageInverted", 0, 0, 1, 1, 255, 255, 200, 50, 30, 200, 50, 30, 0},
        {"foreignBgSourceIsNone", 0, 0, -3, 0, 255, 255, 200, 50, 30, 200, 50, 30, 0},
    }),
    [](const ::testing::TestParamInfo<ExternalCase>& info) { return std::string(info.param.name); });

// Foreground: a reddish pixel (matte 0) and the backing (matte 255).
class CompositorOutput : public ::testing::Test {
 protected:
  cv::Image fg{2, 1}, bg{2, 1};
  // GoogleTest builds a new fixture for each test, so changes to the record do not carry over from
  // one test to the next.
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  void SetUp() override {
    fg.Set(0, 0, 200, 50, 30);
    fg.Set(1, 0, 50, 100, 200);
    bg.Set(0, 0, kBgRed, kBgGreen, kBgBlue);
    bg.Set(1, 0, kBgRed, kBgGreen, kBgBlue);
  }
};

TEST_F(CompositorOutput, RenderSwitches) {
  struct Case {
    int16_t enable, invert, only;
    int fourth0, fourth1;  // fourth byte of the two pixels
    bool picture;
  };
  // With enable and only both 0 the fourth byte is 255, and invert has no effect. Enable writes
  // the matte there, and invert turns 0 into 255 and 255 into 0. Only replaces the picture with
  // the matte and works without enable.
  const Case cases[] = {
      {0, 0, 0, 255, 255, true}, {1, 0, 0, 0, 255, true},   {1, 1, 0, 255, 0, true},
      {0, 1, 0, 255, 255, true}, {0, 0, 1, 0, 255, false},  {0, 1, 1, 255, 0, false},
  };
  // The record is reused from case to case, so all three switches are written each time.
  for (const Case& c : cases) {
    r.matteOutEnable = c.enable;
    r.matteOutInvert = c.invert;
    r.matteOnly = c.only;
    const auto out = Render(r, fg, bg, CompositeMode::kRender).output;
    EXPECT_EQ(out.Fourth(0, 0), c.fourth0);
    EXPECT_EQ(out.Fourth(1, 0), c.fourth1);
    if (c.picture) {
      EXPECT_EQ(out.Red(0, 0), 200);
      EXPECT_EQ(out.Green(1, 0), kBgGreen);
    } else {
      for (int x = 0; x < 2; ++x) {  // all four bytes carry the (inverted) matte
        EXPECT_EQ(out.Red(x, 0), out.Fourth(x, 0));
        EXPECT_EQ(out.Green(x, 0), out.Fourth(x, 0));
        EXPECT_EQ(out.Blue(x, 0), out.Fourth(x, 0));
      }
    }
  }
}

TEST_F(CompositorOutput, PreviewWritesPictureAndMatteButNoFourthBytes) {
  r.matteOnly = 1;  // output switches do not act on the preview
  r.matteOutInvert = 1;
  // The output starts filled with 0xA5, so a fourth byte that still holds it was not written.
  const auto rendered = Render(r, fg, bg, CompositeMode::kPreview, 1, 0xA5);
  const cv::Image& out = rendered.output;
  const cv::Image& matte = rendered.matte;
  EXPECT_EQ(out.Red(0, 0), 200);
  EXPECT_EQ(out.Green(0, 0), 50);
  EXPECT_EQ(out.Blue(0, 0), 30);
  EXPECT_EQ(out.Red(1, 0), kBgRed);
  for (int x = 0; x < 2; ++x) {
    const int bgT = x == 0 ? 0 : 255;
    EXPECT_EQ(matte.Red(x, 0), bgT);
    EXPECT_EQ(matte.Green(x, 0), bgT);
    EXPECT_EQ(matte.Blue(x, 0), bgT);
    EXPECT_EQ(matte.Fourth(x, 0), 0xA5);
    EXPECT_EQ(out.Fourth(x, 0), 0xA5);
  }
}

// A frame with every kind of pixel for whole-frame comparisons.
cv::Image MixedFrame(int32_t w, int32_t h, uint32_t seed, bool backingHeavy) {
  cv::Image f(w, h);
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // One draw feeds all four channels, so the order in which a compiler evaluates the arguments
      // cannot change the frame.
      const uint32_t v = rng();
      // Three pixels in four lie near the factory backing, with red 40 to 59, green 90 to 109 and
      // blue 180 to 239. The rest take any colour, which gives edges and partly keyed pixels.
      if (backingHeavy && (v & 3) != 0) {
        f.Set(x, y, 40 + (v >> 8) % 20, 90 + (v >> 16) % 20, 180 + (v >> 24) % 60, (v >> 4) & 255);
      } else {
        f.Set(x, y, (v >> 8) & 255, (v >> 16) & 255, (v >> 24) & 255, (v >> 2) & 255);
      }
    }
  return f;
}

TEST(CompositorFrame, DerivedNormalizerValueDoesNotMatter) {
  const cv::Image fg = MixedFrame(17, 5, 1, true), bg = MixedFrame(17, 5, 2, false);
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  r.sizing = 0.5f;
  r.matteOutEnable = 1;
  const auto reference = Render(r, fg, bg, CompositeMode::kRender).output.pixels;
  // The result must not depend on what the record holds in this field. NaN is the sharpest probe,
  // since it would spread through any arithmetic that read it.
  for (float garbage : {0.0f, -7.0f, 1e30f, std::numeric_limits<float>::quiet_NaN()}) {
    r.matteNormalizer = garbage;
    EXPECT_EQ(Render(r, fg, bg, CompositeMode::kRender).output.pixels, reference) << garbage;
  }
}

TEST(CompositorFrame, BackingWithoutDominantChannelLeavesEveryPixelOpaque) {
  const cv::Image fg = MixedFrame(16, 4, 3, true), bg = MixedFrame(16, 4, 4, false);
  struct Case {
    int16_t red, green, blue;
    float blackGloss2;
  };
  // The first backing is black; in the second, blue leads green by only 10 and blackGloss2 is 50.
  // Neither may yield a matte.
  for (const Case& c : {Case{0, 0, 0, 0.0f}, Case{10, 20, 30, 50.0f}}) {
    CntrlRecord r = FactoryRecord<CntrlRecord>();
    r.backingRed = c.red;
    r.backingGreen = c.green;
    r.backingBlue = c.blue;
    r.blackGloss2 = c.blackGloss2;
    r.matteOutEnable = 1;
    const auto out = Render(r, fg, bg, CompositeMode::kRender).output;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) EXPECT_EQ(out.Fourth(x, y), 0) << x << " " << y;
  }
  // With no matte the foreground still goes through its corrections: a pixel
  // without flare passes unchanged, a backing-blue one loses its spill.
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  // The first pixel has blue 30, below its limit of 50, so it stays as it is. The second has its
  // blue cut to 2 x 100 - 50 = 150.
  r.backingRed = r.backingGreen = r.backingBlue = 0;
  cv::Image one(2, 1), back(2, 1);
  one.Set(0, 0, 200, 50, 30);
  one.Set(1, 0, 50, 100, 200);
  back.Set(0, 0, kBgRed, kBgGreen, kBgBlue);
  back.Set(1, 0, kBgRed, kBgGreen, kBgBlue);
  const auto out = Render(r, one, back, CompositeMode::kRender).output;
  EXPECT_EQ(out.Red(0, 0), 200);
  EXPECT_EQ(out.Green(0, 0), 50);
  EXPECT_EQ(out.Blue(0, 0), 30);
  EXPECT_EQ(out.Red(1, 0), 50);
  EXPECT_EQ(out.Green(1, 0), 100);
  EXPECT_EQ(out.Blue(1, 0), 150);
}

TEST(CompositorFrame, ForeignScreenColorPassesTheForegroundThrough) {
  const cv::Image fg = MixedFrame(16, 4, 5, true), bg = MixedFrame(16, 4, 6, false);
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  // Not a known screen colour. Unlike a backing without a matte, this also skips the flare step,
  // so spill stays in the picture even with sizing on.
  r.screenColor = 7;
  r.sizing = 1.0f;
  r.matteOutEnable = 1;
  const auto out = Render(r, fg, bg, CompositeMode::kRender).output;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(out.Red(x, y), fg.Red(x, y));
      EXPECT_EQ(out.Green(x, y), fg.Green(x, y));
      EXPECT_EQ(out.Blue(x, y), fg.Blue(x, y));
      EXPECT_EQ(out.Fourth(x, y), 0);
    }
}

// The same frame through every zone split gives the same bytes.
TEST(CompositorFrame, ZoneCountDoesNotChangeTheResult) {
  // 23 rows do not divide evenly by 3 or 7, so the zones differ in height. With h + 1 zones there
  // are more zones than rows.
  const int32_t w = 37, h = 23;
  const cv::Image fg = MixedFrame(w, h, 7, true), bg = MixedFrame(w, h, 8, false);
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  // These settings move many steps away from their defaults, so that a step which depended on the
  // zone bounds would show up in the comparison.
  r.sizing = 0.6f;
  r.fgSaturation[1] = 0.7f;
  r.bgSaturation[2] = 1.2f;
  r.fgBlack[0] = 12.0f;
  r.blackGloss2 = 6.0f;
  r.cleanUp = 0.3f;
  r.fgMatteSource = 1;
  r.matteOutEnable = 1;
  for (CompositeMode mode : {CompositeMode::kPreview, CompositeMode::kRender}) {
    const auto reference = Render(r, fg, bg, mode, 1);
    for (int zones : {3, 7, h + 1}) {
      const auto split = Render(r, fg, bg, mode, zones);
      EXPECT_EQ(split.output.pixels, reference.output.pixels) << zones;
      EXPECT_EQ(split.matte.pixels, reference.matte.pixels) << zones;
    }
  }
}

// Records full of non-finite or huge values (and random bit patterns) render
// without undefined behaviour (the sanitizer build checks that), the same on
// every zone split, and keep the fourth-byte rule of the switches.
TEST(CompositorFrame, AnyRecordRenders) {
  const cv::Image fg = MixedFrame(9, 6, 9, true), bg = MixedFrame(9, 6, 10, false);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(), 3e9f, -3e9f, 999.0f, -999.0f};
  std::mt19937 rng(11);
  std::vector<CntrlRecord> records;
  for (float v : specials)
    for (int16_t screenColor : {int16_t{0}, int16_t{1}, int16_t{2}, int16_t{7}}) {
      CntrlRecord r = FactoryRecord<CntrlRecord>();
      uint8_t* bytes = reinterpret_cast<uint8_t*>(&r);
      // Fills the first 188 bytes, 47 slots of four, whatever type of field lies there. The
      // integer fields set below must therefore come after this loop.
      for (uint16_t offset = 0; offset < 188; offset += 4) cv::WriteFloatField(bytes, offset, v);
      r.screenColor = screenColor;
      r.backingBlue = screenColor == 0 ? int16_t{-32768} : int16_t{32767};
      r.fgMatteSource = screenColor == 1 ? int16_t{1} : int16_t{0};
      r.bgMatteSource = screenColor == 2 ? int16_t{2} : int16_t{0};
      records.push_back(r);
    }
  for (int i = 0; i < 60; ++i) {
    CntrlRecord r;
    for (size_t b = 0; b < sizeof r; ++b) reinterpret_cast<uint8_t*>(&r)[b] = uint8_t(rng());
    // Random bits would nearly always name a foreign screen colour, which only copies the
    // foreground. The small range makes the keying run as well.
    r.screenColor = int16_t(rng() % 4);
    records.push_back(r);
  }
  for (CntrlRecord& r : records) {
    // With both switches off the fourth byte of a render is 255 whatever the rest of the record
    // says, and that is what the loop below checks.
    r.matteOnly = 0;
    r.matteOutEnable = 0;
    for (CompositeMode mode : {CompositeMode::kPreview, CompositeMode::kRender}) {
      const auto one = Render(r, fg, bg, mode, 1);
      const auto many = Render(r, fg, bg, mode, 4);
      EXPECT_EQ(one.output.pixels, many.output.pixels);
      // The preview does not write fourth bytes, so the rule applies to renders only.
      if (mode != CompositeMode::kRender) continue;
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(one.output.Fourth(x, y), 255);
    }
  }
}

}  // namespace

namespace {

// The double-precision short cuts of the saturation, luma and clean-up steps
// against the same formulas formed in extended precision, on random inputs
// (slider-grid and arbitrary float values alike).
int64_t Draw(std::mt19937& rng, uint32_t below) { return int64_t(rng() % below); }

// Mixes four kinds of factor: grid steps from 0 to 1.25, larger steps up to 12.4875, any bit
// pattern including NaN, infinities and negative numbers, and fractions scaled by powers of two
// from -60 to 19.
float RandomFactor(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return float(rng() % 101) * 0.0125f;  // slider grid
    case 1: return float(rng() % 1000) * 0.0125f; // typed
    case 2: {                                     // any bit pattern
      uint32_t bits = rng();
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    default: return std::ldexp(float(rng() % 100000) / 100000.0f, int(rng() % 80) - 60);
  }
}

TEST(CompositorShortCuts, SaturationMatchesExtendedPrecision) {
  std::mt19937 rng(21);
  for (int i = 0; i < 200000; ++i) {
    // In every second round the third channel goes far beyond a byte, up to 69999, so the short
    // cut is also tried on values a picture cannot hold.
    corvaline::pixel::Color color{{Draw(rng, 256), Draw(rng, 256), Draw(rng, i % 2 ? 256 : 70000)}};
    const float luma = corvaline::pixel::Luma(color);
    // The weights are float constants, widened exactly. Long double literals would be slightly
    // different numbers and give another reference.
    const long double exactLuma = static_cast<long double>(color.c[0]) * 0.299f +
                                  static_cast<long double>(color.c[1]) * 0.587f +
                                  static_cast<long double>(color.c[2]) * 0.114f;
    ASSERT_EQ(luma, cv::Stored(exactLuma));
    const float saturation = RandomFactor(rng);
    // Rounded to float before use, because the step receives it in that form; the unrounded
    // difference could change the truncated result.
    const float rest = cv::Stored(1.0L - saturation);
    const int64_t value = color.c[i % 3];
    const int32_t reference = cv::TruncToInt(static_cast<long double>(value) * saturation +
                                             static_cast<long double>(rest) * luma);
    ASSERT_EQ(corvaline::pixel::SaturatedChannel(value, saturation, rest, luma), reference)
        << value << " " << saturation << " " << luma;
  }
}

TEST(CompositorShortCuts, CleanUpMatchesExtendedPrecision) {
  std::mt19937 rng(22);
  auto tables = std::make_unique<corvaline::CompositorTables>();
  corvaline::CompositeJob job;
  // This job is set up by hand instead of through PrepareCompositeJob, so each field that CleanUp
  // depends on has to be given here or in the loop.
  job.tables = tables.get();
  job.bgGain = 1.0f;
  for (int i = 0; i < 200000; ++i) {
    const float cleanUp = i % 3 ? float(rng() % 1000) * 0.01f * 4.0f : RandomFactor(rng);
    job.fgClean = cv::Stored(static_cast<long double>(cleanUp) * cv::kInv255);
    // Must follow every change of fgClean. The range runs from 2 to the power -22 up to 1, and NaN
    // fails both comparisons, so it gives false.
    job.fgCleanInDouble = job.fgClean >= 1.0f / (1 << 22) && job.fgClean <= 1.0f;
    // Four rounds in five use mattes from 0 to 599; the fifth reaches from -1000 to about two
    // million.
    const int64_t t = i % 5 ? int64_t(rng() % 600) : int64_t(rng() % (1 << 21)) - 1000;
    corvaline::pixel::Color color{{Draw(rng, 256), Draw(rng, 256), Draw(rng, 256)}};
    // CleanUp changes the colour in place, so the reference needs the values from before the call.
    const corvaline::pixel::Color before = color;
    corvaline::pixel::CleanUp(job, t, nullptr, nullptr, color);
    // With zero there is no clean-up to compare against the formula.
    if (job.fgClean == 0.0f) continue;
    const long double v = static_cast<long double>(t) * job.fgClean;
    // With t 2 and fgClean 0.25, v is 0.5 and a channel of 201 becomes 100. Beyond v = 1 the
    // colour goes to black instead of turning negative, while a negative t gives a factor above 1.
    const long double keep = v > 1 ? 0.0L : 1.0L - v;
    for (int ch = 0; ch < 3; ++ch)
      ASSERT_EQ(color.c[ch], cv::TruncToInt(before.c[ch] * keep)) << t << " " << job.fgClean;
  }
}

}  // namespace
