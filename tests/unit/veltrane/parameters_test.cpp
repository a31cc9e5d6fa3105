#include <gtest/gtest.h>

#include "effects/veltrane/parameters.h"
#include "tests/support/records.h"

namespace {

using test_support::FactoryRecord;
using test_support::SameBytes;

using veltrane::CntrlRecord;
using veltrane::FitReferences;
using veltrane::kGrainSliders;

// ---- Sliders ----------------------------------------------------------------

TEST(GrainSliders, EveryPositionRoundTripsOnEverySlider) {
  for (const veltrane::SliderRow& row : kGrainSliders) {
    SCOPED_TRACE(row.label);
    CntrlRecord r = FactoryRecord<CntrlRecord>();
    for (int p = 0; p <= 100; ++p) {
      cv::ApplySliderPosition(r, row, p);
      ASSERT_EQ(cv::SliderPosition(r, row), p) << "position " << p;
    }
  }
}

// 0.02f is slightly above 1/50, but a stored p x 0.02f can round below p/50:
// without the 0.1 the shown position would often come back one lower.
TEST(GrainSliders, MatteDensityNeedsTheNudgeToShowItsOwnPosition) {
  const veltrane::SliderRow& row = kGrainSliders[veltrane::slider::matteDensity];
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  cv::ApplySliderPosition(r, row, 50);
  EXPECT_EQ(r.matteDensity, 1.0f);
  EXPECT_EQ(cv::SliderPosition(r, row), 50);
  int lowWithoutNudge = 0;
  for (int p = 0; p <= 100; ++p) {
    cv::ApplySliderPosition(r, row, p);
    if (cv::TruncToInt(static_cast<long double>(r.matteDensity) * 50) != p) ++lowWithoutNudge;
  }
  EXPECT_EQ(lowWithoutNudge, 80);
}

TEST(GrainSliders, ChannelOffsetsAreCentredAndTypedValuesAreStoredUnclamped) {
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  const veltrane::SliderRow& red = kGrainSliders[veltrane::slider::redOffset];
  cv::ApplySliderPosition(r, red, 0);
  EXPECT_EQ(r.redOffset, -50.0f);
  EXPECT_EQ(cv::SliderPosition(r, red), 0);
  cv::ApplySliderPosition(r, kGrainSliders[veltrane::slider::masterOffset], 250);
  EXPECT_EQ(r.masterOffset, 250.0f);
  cv::ApplySliderPosition(r, kGrainSliders[veltrane::slider::blackGloss], 999);
  EXPECT_EQ(r.blackGloss, 499.5f);
}

TEST(GrainSliders, LabelClickRestoresTheFactoryValueAndItsReference) {
  const cv::ReferenceSample bright{200, 150, 130};
  const cv::ReferenceSample dark{60, 20, 10};
  for (const veltrane::SliderRow& row : kGrainSliders) {
    SCOPED_TRACE(row.label);
    CntrlRecord r = FactoryRecord<CntrlRecord>();
    cv::ApplySliderPosition(r, row, 77);
    FitReferences refs{bright, dark};
    cv::ClickSliderLabel(r, row);
    cv::ResetMatteReference(refs, row);
    EXPECT_TRUE(SameBytes(r, FactoryRecord<CntrlRecord>()));
    const bool densityRow = &row == &kGrainSliders[veltrane::slider::matteDensity];
    const bool glossRow = &row == &kGrainSliders[veltrane::slider::blackGloss];
    EXPECT_EQ(refs.gBrightSample == cv::kBrightSampleStart, densityRow);
    EXPECT_EQ(refs.gDarkSample == cv::kDarkSampleStart, glossRow);
  }
}

TEST(GrainSliders, FoundByAnyOfTheirControlIds) {
  EXPECT_EQ(cv::FindSliderRow(veltrane::GrainSliderTable(), 109), &kGrainSliders[veltrane::slider::masterOffset]);
  EXPECT_EQ(cv::FindSliderRow(veltrane::GrainSliderTable(), 106), &kGrainSliders[veltrane::slider::blueOffset]);
  EXPECT_EQ(cv::FindSliderRow(veltrane::GrainSliderTable(), 114), &kGrainSliders[veltrane::slider::blackGloss]);
  EXPECT_EQ(cv::FindSliderRow(veltrane::GrainSliderTable(), 119), nullptr);
}

// ---- Backing colour -----------------------------------------------------------

TEST(GrainBackingColor, StoresTheSampleAndItsStrictlyDominantChannel) {
  struct Case {
    int r, g, b;
    int16_t screenColor;
  };
  const Case cases[] = {
      {50, 100, 200, 2}, {200, 100, 50, 0}, {100, 200, 50, 1}, {120, 120, 40, 2}, {40, 200, 200, 2}, {0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    CntrlRecord r = FactoryRecord<CntrlRecord>();
    veltrane::ApplyBackingColor(r, c.r, c.g, c.b);
    EXPECT_EQ(r.backingRed, c.r);
    EXPECT_EQ(r.backingGreen, c.g);
    EXPECT_EQ(r.backingBlue, c.b);
    EXPECT_EQ(r.screenColor, c.screenColor) << c.r << "," << c.g << "," << c.b;
  }
}

TEST(GrainBackingColor, NormalizerIsTheBackingMatteValueAtLeastTen) {
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  EXPECT_EQ(veltrane::BackingNormalizer(r), 100.0L);
  r.blackGloss = 95.5f;
  EXPECT_EQ(veltrane::BackingNormalizer(r), 10.0L);
  r.blackGloss = 85.5f;
  EXPECT_EQ(veltrane::BackingNormalizer(r), 14.5L);
  r.screenColor = 3;
  EXPECT_EQ(veltrane::BackingNormalizer(r), 10.0L);
}

// ---- Black Matte fit ------------------------------------------------------------

struct Rgb {
  int r, g, b;
};

// Blue backing. Bright opaque colour (130, 140, 220), dark one (10, 20, 40):
// both have a matte value of 0 with matteDensity 1.5 and blackGloss 10.
constexpr Rgb kBright{130, 140, 220};
constexpr Rgb kDark{10, 20, 40};

TEST(GrainFitBlackMatte, DarkThenBrightSolvesBothSamples) {
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  FitReferences refs;
  // Dark alone: h starts at 1 against the bright start value (255, 255, 255);
  // g settles at 22, h = 233/255 < 1, so matteDensity becomes 1.0.
  EXPECT_TRUE(veltrane::FitBlackMatte(r, kDark.r, kDark.g, kDark.b, refs));
  EXPECT_EQ(r.matteDensity, 1.0f);
  EXPECT_EQ(r.blackGloss, 22.0f);
  EXPECT_TRUE(refs.gBrightSample == cv::kBrightSampleStart);
  EXPECT_TRUE((refs.gDarkSample == cv::ReferenceSample{40, 10, 20}));
  // Bright: ratio 220/130 beats the stored 1.0; g: 7, 10, 10; h: 213/140, 1.5.
  EXPECT_TRUE(veltrane::FitBlackMatte(r, kBright.r, kBright.g, kBright.b, refs));
  EXPECT_EQ(r.matteDensity, 1.5f);
  EXPECT_EQ(r.blackGloss, 10.0f);
  EXPECT_TRUE((refs.gBrightSample == cv::ReferenceSample{220, 130, 140}));
  // The same sample again changes nothing.
  const CntrlRecord before = r;
  EXPECT_FALSE(veltrane::FitBlackMatte(r, kBright.r, kBright.g, kBright.b, refs));
  EXPECT_TRUE(SameBytes(r, before));
}

TEST(GrainFitBlackMatte, BrightThenDarkKeepsTheTruncatedFixedPoint) {
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  FitReferences refs;
  // Bright alone (dark reference 0, 0, 0): g = 0 and h = 220/140.
  EXPECT_TRUE(veltrane::FitBlackMatte(r, kBright.r, kBright.g, kBright.b, refs));
  EXPECT_EQ(r.matteDensity, cv::Stored(220.0L / 140.0L));
  EXPECT_EQ(r.blackGloss, 0.0f);
  // Dark: h starts at 1; g: 20, 12, 11, 11; h ends at 209/140.
  EXPECT_TRUE(veltrane::FitBlackMatte(r, kDark.r, kDark.g, kDark.b, refs));
  EXPECT_EQ(r.matteDensity, cv::Stored(209.0L / 140.0L));
  EXPECT_EQ(r.blackGloss, 11.0f);
}

TEST(GrainFitBlackMatte, TheRunningDensityIsNotRoundedToFloat) {
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  FitReferences refs;
  // Bright (192, 43, 198): ratio 198/43 is capped at 2; with the dark start g = 0
  // and h = 198/192 = 1.03125.
  EXPECT_TRUE(veltrane::FitBlackMatte(r, 192, 43, 198, refs));
  EXPECT_EQ(r.matteDensity, 1.03125f);
  // Dark (72, 70, 83), lead 11: g = 11, 13, 14 with h = 187/192, 185/192, then
  // 184/192 = 23/24, whose product with 72 is exactly 69: g stays 14. A float h
  // (0.958333313) would give trunc(68.99999) = 68 and g = 15.
  EXPECT_TRUE(veltrane::FitBlackMatte(r, 72, 70, 83, refs));
  EXPECT_EQ(r.blackGloss, 14.0f);
  EXPECT_EQ(r.matteDensity, 1.0f);  // 23/24 is below the floor
}

TEST(GrainFitBlackMatte, OnlyDarkSamplesKeepTheBrightStartAndDensityOne) {
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  r.matteDensity = 1.7f;
  FitReferences refs;
  for (const Rgb& s : {Rgb{30, 20, 45}, Rgb{10, 20, 40}, Rgb{5, 10, 30}}) {
    veltrane::FitBlackMatte(r, s.r, s.g, s.b, refs);
    EXPECT_TRUE(refs.gBrightSample == cv::kBrightSampleStart);
    EXPECT_EQ(r.matteDensity, 1.0f);
    EXPECT_GE(r.blackGloss, 0.0f);
    EXPECT_LE(r.blackGloss, 50.0f);
  }
  // The dark reference is replaced only by a larger lead (15, then 20; a
  // second lead of 20 does not replace it).
  EXPECT_TRUE((refs.gDarkSample == cv::ReferenceSample{40, 10, 20}));
}

TEST(GrainFitBlackMatte, ChangesNothingWhenItCannotApply) {
  struct Case {
    const char* what;
    Rgb sample;
    int16_t screenColor;
    FitReferences refs;
  };
  const FitReferences start;
  const FitReferences brokenBright{cv::ReferenceSample{200, 0, 0}, cv::kDarkSampleStart};
  const Case cases[] = {
      {"dominant ties another channel", {100, 150, 150}, 2, start},
      {"dominant below another channel", {180, 60, 150}, 2, start},
      {"red backing, blue sample", {50, 60, 200}, 0, start},
      {"screenColor names no channel", {10, 20, 200}, 7, start},
      {"bright reference with no other channel", {10, 20, 40}, 2, brokenBright},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CntrlRecord r = FactoryRecord<CntrlRecord>();
    r.screenColor = c.screenColor;
    r.matteDensity = 1.34f;
    r.blackGloss = 3.5f;
    const CntrlRecord before = r;
    FitReferences refs = c.refs;
    EXPECT_FALSE(veltrane::FitBlackMatte(r, c.sample.r, c.sample.g, c.sample.b, refs));
    EXPECT_TRUE(SameBytes(r, before));
    EXPECT_TRUE(refs.gBrightSample == c.refs.gBrightSample);
    EXPECT_TRUE(refs.gDarkSample == c.refs.gDarkSample);
  }
}

TEST(GrainFitBlackMatte, BrightSampleWithAZeroChannelHasAnInfiniteRatio) {
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  FitReferences refs;
  // min(others) = 0: the ratio is infinite (it beats the stored 1.0) and h
  // starts at the cap 2; with the dark start value g stays 0.
  EXPECT_TRUE(veltrane::FitBlackMatte(r, 0, 130, 250, refs));
  EXPECT_TRUE((refs.gBrightSample == cv::ReferenceSample{250, 0, 130}));
  EXPECT_EQ(r.blackGloss, 0.0f);
  EXPECT_EQ(r.matteDensity, cv::Stored(250.0L / 130.0L));
}

// ---- Screen Values fit -------------------------------------------------------------

struct OffsetsCase {
  const char* what;
  float master, red, green, blue;  // before
  Rgb sample;
  float wantMaster, wantRed, wantGreen, wantBlue;
  friend void PrintTo(const OffsetsCase& c, std::ostream* os) { *os << c.what; }
};

// Factory matte settings and backing (50, 100, 200): L = 100.
const OffsetsCase kOffsetsCases[] = {
    // h = 50, j = 0.5: residuals 40-25, 150-50, 200-100 = 15, 100, 100; n = 15.
    {"raises and clamps channel offsets", 0, 0, 0, 0, {40, 150, 200}, 15, 0, 50, 50},
    {"never lowers an offset", 30, 10, -20, 60, {40, 150, 200}, 30, 10, 50, 50},
    {"negative offsets rise to the residual excess", 0, -50, -50, -50, {40, 150, 200}, 15, 0, 50, 50},
    // h = 25, j = 0.25: residuals 230-12, 230-25, 255-50 = 218, 205, 205; n = 205.
    {"master offset clamps at 100", 0, 0, 0, 0, {230, 230, 255}, 100, 13, 0, 0},
    // The sample equals the backing: j = 1, every residual 0 (so n = 0 and a
    // negative offset rises to 0); the clamps bring back typed values.
    {"typed offsets come back clamped", 250, 70, 0, -10, {50, 100, 200}, 100, 50, 0, 0},
    // h = 22, j = 22/100 kept exact: 50 j = 11, 100 j = 22, 200 j = 44 exactly, so the
    // residuals are 69, 39, 58 and n = 39 (a j rounded to float, 0.219999999, would
    // truncate each product one lower: 70, 40, 59 and n = 40).
    {"the fraction j is not rounded to float", 0, 0, 0, 0, {80, 61, 102}, 39, 30, 0, 19},
};

class GrainFitScreenValues : public testing::TestWithParam<OffsetsCase> {};

TEST_P(GrainFitScreenValues, RaisesOffsetsToTheSampleAndClamps) {
  const OffsetsCase& c = GetParam();
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  r.masterOffset = c.master;
  r.redOffset = c.red;
  r.greenOffset = c.green;
  r.blueOffset = c.blue;
  veltrane::FitScreenValues(r, c.sample.r, c.sample.g, c.sample.b);
  EXPECT_EQ(r.masterOffset, c.wantMaster);
  EXPECT_EQ(r.redOffset, c.wantRed);
  EXPECT_EQ(r.greenOffset, c.wantGreen);
  EXPECT_EQ(r.blueOffset, c.wantBlue);
  EXPECT_EQ(r.matteDensity, 1.0f);
  EXPECT_EQ(r.blackGloss, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, GrainFitScreenValues, testing::ValuesIn(kOffsetsCases));

TEST(GrainFitScreenValuesReport, NothingChangedIsReported) {
  struct Case {
    const char* what;
    Rgb sample;
    int16_t screenColor;
  };
  const Case cases[] = {
      {"matte value zero", {100, 100, 100}, 2},
      {"matte value negative", {50, 220, 200}, 2},
      {"sample inside the area already", {50, 100, 200}, 2},
      {"screenColor names no channel", {40, 150, 200}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CntrlRecord r = FactoryRecord<CntrlRecord>();
    r.screenColor = c.screenColor;
    const CntrlRecord before = r;
    EXPECT_FALSE(veltrane::FitScreenValues(r, c.sample.r, c.sample.g, c.sample.b));
    EXPECT_TRUE(SameBytes(r, before));
  }
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  EXPECT_TRUE(veltrane::FitScreenValues(r, 40, 150, 200));
}

}  // namespace
