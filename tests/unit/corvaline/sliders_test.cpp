#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "effects/corvaline/record.h"
#include "effects/corvaline/sliders.h"
#include "tests/support/records.h"

namespace {

using test_support::FactoryRecord;
using test_support::FloatBits;

using corvaline::CntrlRecord;
using corvaline::ReferenceReset;
using corvaline::SliderRow;

float FieldOf(const CntrlRecord& r, const SliderRow& row) {
  return cv::ReadFloatField(reinterpret_cast<const uint8_t*>(&r), row.offset);
}

// Every grid position of every slider shows itself again after being stored.
TEST(CompositorSliders, EveryGridPositionRoundTrips) {
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  for (int s = corvaline::kFirstSlider; s <= corvaline::kLastSlider; ++s)
    for (int16_t p = 0; p <= 100; ++p) {
      EXPECT_EQ(corvaline::ApplySliderPosition(r, s, p), p);
      EXPECT_EQ(corvaline::SliderPositionFor(r, s), p) << "slider " << s << " position " << p;
    }
}

struct SetterCase {
  int slider;
  int16_t position;
  uint32_t bits;  // expected stored float
  int32_t shown;  // position shown for it afterwards
};

class CompositorSetter : public ::testing::TestWithParam<SetterCase> {};

// Stored values worked out exactly (rational arithmetic, rounded to float once).
TEST_P(CompositorSetter, StoresTheExactlyFormedValueRoundedOnce) {
  const SetterCase& c = GetParam();
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  corvaline::ApplySliderPosition(r, c.slider, c.position);
  EXPECT_EQ(FloatBits(FieldOf(r, *corvaline::FindSliderRow(c.slider))), c.bits);
  EXPECT_EQ(corvaline::SliderPositionFor(r, c.slider), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Family, CompositorSetter,
    ::testing::ValuesIn(std::vector<SetterCase>{
        {146, 50, 0x3f800000, 50},   // 50 x 0.02f is 0.99999997..., stored 1.0
        {146, 150, 0x40400000, 150}, // typed 150 in "Matte Density": 3.0, beyond the slider
        {167, 51, 0x40800000, 51},   // FG Gamma red one step right of 50: 4.0
        {167, 49, 0xc0800000, 49},   // and one step left: -4.0
        {153, 6, 0x3f47ae15, 6},     // (6 - 50) x 0.005f + 1; 6 x 0.005f + 0.75 would round down
        {154, 30, 0x3f6e147b, 30},   // 30 x 0.001f + 0.9f rounded once, not twice
        {159, 13, 0x3f343959, 13},   // 13 x 0.008f + 0.6f rounded once
        {156, 0, 0xc2480000, 0},     // Screen red at 0: -50
        {190, 100, 0x437f0000, 100}, // BG Test blue at 100: 255
    }),
    [](const ::testing::TestParamInfo<SetterCase>& info) {
      return "slider" + std::to_string(info.param.slider) + "at" + std::to_string(info.param.position);
    });

TEST(CompositorSliders, FactoryValuesShowTheirPositions) {
  const CntrlRecord r = FactoryRecord<CntrlRecord>();
  struct Shown {
    int slider;
    int32_t position;
  };
  const Shown cases[] = {
      {146, 50}, {154, 50}, {159, 50},  // 1.0, 0.95, 1.001 (off the grid)
      {160, 50}, {167, 50}, {181, 50},  // gray balance 0.5, gammas 1.0: not the centre value 0
      {153, 50}, {152, 50}, {188, 0},   // level balance 1.0, clean-up balance 50, test colour 1.0
  };
  for (const Shown& c : cases) EXPECT_EQ(corvaline::SliderPositionFor(r, c.slider), c.position) << c.slider;
}

// A label click restores each field's factory value: the label-click column
// agrees with the factory defaults, also on a record full of other values.
TEST(CompositorSliders, LabelClicksRestoreFactoryValues) {
  const CntrlRecord factory = FactoryRecord<CntrlRecord>();
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  for (int s = corvaline::kFirstSlider; s <= corvaline::kLastSlider; ++s)
    corvaline::ApplySliderPosition(r, s, 93);
  for (int label = corvaline::kFirstLabel; label <= corvaline::kLastLabel; ++label) {
    const SliderRow* row = corvaline::ApplyLabelClick(r, label);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->sliderId, label - 45);
    EXPECT_EQ(FloatBits(FieldOf(r, *row)), FloatBits(FieldOf(factory, *row))) << row->field;
  }
  EXPECT_EQ(corvaline::ApplyLabelClick(r, 190), nullptr);
  EXPECT_EQ(corvaline::ApplyLabelClick(r, 236), nullptr);
  // A drag released at the factory White Balance's position stores the grid value.
  EXPECT_EQ(corvaline::SliderValueAt(*corvaline::FindSliderRow(159), 50), 1.0f);
}

TEST(CompositorSliders, LabelClicksNameTheReferenceTheyReset) {
  struct Ref {
    int label;
    ReferenceReset reference;
    int channel;
    int16_t value;
  };
  const int all = corvaline::kAllReferenceChannels;
  const Ref cases[] = {
      {191, ReferenceReset::kBrightSample, all, 255}, {192, ReferenceReset::kDarkSample, all, 0},
      {193, ReferenceReset::kNone, all, 0},           {199, ReferenceReset::kNone, all, 0},
      {209, ReferenceReset::kFgLevelRef, 0, 255},     {213, ReferenceReset::kFgGammaRef, 1, 127},
      {217, ReferenceReset::kFgBlackRef, 2, 0},       {218, ReferenceReset::kNone, all, 0},
      {221, ReferenceReset::kBgLevelRef, 0, 255},     {226, ReferenceReset::kBgGammaRef, 2, 127},
      {228, ReferenceReset::kBgBlackRef, 1, 0},       {233, ReferenceReset::kNone, all, 0},
  };
  for (const Ref& c : cases) {
    const SliderRow* row = corvaline::FindSliderRow(c.label);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->reference, c.reference) << c.label;
    EXPECT_EQ(row->referenceChannel, c.channel) << c.label;
    if (c.reference != ReferenceReset::kNone) {
      EXPECT_EQ(row->referenceValue, c.value) << c.label;
    }
  }
}

TEST(CompositorSliders, ControlsFindTheirRow) {
  const int cases[][2] = {{146, 146}, {101, 146}, {191, 146}, {190, 190}, {145, 190}, {235, 190}, {168, 168}};
  for (const auto& c : cases) {
    const SliderRow* row = corvaline::FindSliderRow(c[0]);
    ASSERT_NE(row, nullptr) << c[0];
    EXPECT_EQ(row->sliderId, c[1]);
  }
  EXPECT_STREQ(corvaline::FindSliderRow(168)->field, "fgGamma.g");
  EXPECT_EQ(corvaline::FindSliderRow(168)->offset, 96);
  EXPECT_EQ(corvaline::FindSliderRow(100), nullptr);
  EXPECT_EQ(corvaline::FindSliderRow(236), nullptr);
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  const CntrlRecord before = r;
  corvaline::ApplySliderPosition(r, 145, 7);  // a number box is not a slider
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
}

TEST(CompositorSliders, NonFiniteValuesShowSaturatedPositions) {
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  r.matteDensity = std::numeric_limits<float>::quiet_NaN();
  r.blackGloss = std::numeric_limits<float>::infinity();
  r.fgGamma[0] = -std::numeric_limits<float>::max();
  EXPECT_EQ(corvaline::SliderPositionFor(r, 146), 0);
  EXPECT_EQ(corvaline::SliderPositionFor(r, 147), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(corvaline::SliderPositionFor(r, 167), std::numeric_limits<int32_t>::min());
}

TEST(CompositorSliders, ScreenColorRelabelsDensityAndFlareLabels) {
  struct Label {
    int16_t screenColor;
    int control;
    const char* text;
  };
  const Label cases[] = {
      {0, 194, "Blue Density"}, {0, 195, "Green Density"}, {0, 263, " \nCyan"},   {0, 270, " \nBlue"},
      {1, 194, "Red Density"},  {1, 195, "Blue Density"},  {1, 266, " \nGreen"},  {1, 271, " \nYellow"},
      {2, 194, "Red Density"},  {2, 195, "Green Density"}, {2, 265, " \nYellow"}, {2, 268, " \nGreen"},
      {2, 269, " \nBlue"},      {0, 269, " \nRed"},        {1, 268, " \nBlue"},   {2, 271, " \nMagenta"},
  };
  for (const Label& c : cases) {
    const char* const* texts = corvaline::ScreenColorLabels(c.screenColor);
    ASSERT_NE(texts, nullptr);
    int index = 0;
    while (corvaline::kRelabelledControls[index] != c.control) ++index;
    EXPECT_STREQ(texts[index], c.text) << c.screenColor << " " << c.control;
  }
  EXPECT_EQ(corvaline::ScreenColorLabels(3), nullptr);
  EXPECT_EQ(corvaline::ScreenColorLabels(-1), nullptr);
}

}  // namespace
