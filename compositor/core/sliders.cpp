#include "compositor/core/sliders.h"

#include <cstring>

#include "framework/core/numeric.h"

namespace corvaline {

namespace {

// The added 0.1 of the nudged converters: a double constant, promoted.
constexpr double kPositionNudge = 0.1;
constexpr int16_t kSliderCentre = 50;

// Setters and converters of the family, one pair per form.
constexpr SliderSetter kDensitySetter{0, 0.02f, 0.0f};
constexpr SliderConverter kDensityConverter{0.0f, 50.0f, 0.0f, true};
constexpr SliderSetter kGlossSetter{0, 0.5f, 0.0f};
constexpr SliderConverter kGlossConverter{0.0f, 2.0f, 0.0f, false};
constexpr SliderSetter kPercentSetter{0, 0.01f, 0.0f};
constexpr SliderConverter kPercentConverter{0.0f, 100.0f, 0.0f, true};
constexpr SliderSetter kPlainSetter{0, 1.0f, 0.0f};
constexpr SliderConverter kPlainConverter{0.0f, 1.0f, 0.0f, false};
constexpr SliderSetter kLevelBalanceSetter{kSliderCentre, 0.005f, 1.0f};
constexpr SliderConverter kLevelBalanceConverter{1.0f, 200.0f, 50.0f, true};
constexpr SliderSetter kShadowNoiseSetter{0, 0.001f, 0.9f};
constexpr SliderConverter kShadowNoiseConverter{0.9f, 1000.0f, 0.0f, true};
constexpr SliderSetter kOffsetSetter{kSliderCentre, 1.0f, 0.0f};
constexpr SliderConverter kOffsetConverter{0.0f, 1.0f, 50.0f, false};
constexpr SliderSetter kWhiteBalanceSetter{0, 0.008f, 0.6f};
constexpr SliderConverter kWhiteBalanceConverter{0.6f, 125.0f, 0.0f, true};
constexpr SliderSetter kGammaSetter{kSliderCentre, 4.0f, 0.0f};
constexpr SliderConverter kGammaConverter{0.0f, 0.25f, 50.0f, false};
constexpr SliderSetter kLevelSetter{0, 0.0125f, 0.0f};
constexpr SliderConverter kLevelConverter{0.0f, 80.0f, 0.0f, true};
constexpr SliderSetter kTestColorSetter{0, 2.55f, 0.0f};
constexpr SliderConverter kTestColorConverter{0.0f, 100.0f / 255.0f, 0.0f, true};

// Reference values restored by label clicks.
constexpr int16_t kLevelRefStart = 255;
constexpr int16_t kGammaRefStart = 127;
constexpr int16_t kBlackRefStart = 0;
constexpr int16_t kBrightSampleStart = 255;
constexpr int16_t kDarkSampleStart = 0;

constexpr int8_t kAll = kAllReferenceChannels;

#define CORVALINE_ROW(slider, field, setter, converter, label) \
  {slider, #field, offsetof(CntrlRecord, field), setter, converter, label, ReferenceReset::kNone, kAll, 0}
#define CORVALINE_REF_ROW(slider, field, setter, converter, label, ref, channel, value) \
  {slider, #field, offsetof(CntrlRecord, field), setter, converter, label, ref, channel, value}
#define CORVALINE_GROUP_ROW(slider, group, channel, suffix, setter, converter, label, ref, value)                 \
  {slider, #group "." suffix, static_cast<uint16_t>(offsetof(CntrlRecord, group) + (channel) * sizeof(float)),   \
   setter, converter, label, ref, static_cast<int8_t>((ref) == ReferenceReset::kNone ? int{kAll} : int{channel}), value}
#define CORVALINE_GROUP_ROWS(first, group, setter, converter, label, ref, value)                     \
  CORVALINE_GROUP_ROW(first, group, kRedChannel, "r", setter, converter, label, ref, value),         \
  CORVALINE_GROUP_ROW(first + 1, group, kGreenChannel, "g", setter, converter, label, ref, value),   \
  CORVALINE_GROUP_ROW(first + 2, group, kBlueChannel, "b", setter, converter, label, ref, value)

constexpr SliderRow kRows[kSliderCount] = {
    CORVALINE_REF_ROW(146, matteDensity, kDensitySetter, kDensityConverter, 1.0f, ReferenceReset::kBrightSample,
                      kAll, kBrightSampleStart),
    CORVALINE_REF_ROW(147, blackGloss, kGlossSetter, kGlossConverter, 0.0f, ReferenceReset::kDarkSample, kAll,
                      kDarkSampleStart),
    CORVALINE_ROW(148, blackGloss2, kGlossSetter, kGlossConverter, 0.0f),
    CORVALINE_ROW(149, density1, kPercentSetter, kPercentConverter, 1.0f),
    CORVALINE_ROW(150, density2, kPercentSetter, kPercentConverter, 1.0f),
    CORVALINE_ROW(151, cleanUp, kPercentSetter, kPercentConverter, 0.0f),
    CORVALINE_ROW(152, cleanUpBalance, kPlainSetter, kPlainConverter, 50.0f),
    CORVALINE_ROW(153, bgLevelBalance, kLevelBalanceSetter, kLevelBalanceConverter, 1.0f),
    CORVALINE_ROW(154, shadowNoise, kShadowNoiseSetter, kShadowNoiseConverter, 0.95f),
    CORVALINE_ROW(155, sizing, kPercentSetter, kPercentConverter, 0.0f),
    CORVALINE_ROW(156, screenRed, kOffsetSetter, kOffsetConverter, 0.0f),
    CORVALINE_ROW(157, screenGreen, kOffsetSetter, kOffsetConverter, 0.0f),
    CORVALINE_ROW(158, screenBlue, kOffsetSetter, kOffsetConverter, 0.0f),
    CORVALINE_ROW(159, whiteBalance, kWhiteBalanceSetter, kWhiteBalanceConverter, 1.001f),
    CORVALINE_ROW(160, grayBalance, kGammaSetter, kGammaConverter, 0.5f),
    CORVALINE_ROW(161, blackBalance, kOffsetSetter, kOffsetConverter, 0.0f),
    CORVALINE_ROW(162, gate13, kPercentSetter, kPercentConverter, 1.0f),
    CORVALINE_ROW(163, gate2, kPercentSetter, kPercentConverter, 0.0f),
    CORVALINE_GROUP_ROWS(164, fgLevel, kLevelSetter, kLevelConverter, 1.0f, ReferenceReset::kFgLevelRef,
                         kLevelRefStart),
    CORVALINE_GROUP_ROWS(167, fgGamma, kGammaSetter, kGammaConverter, 1.0f, ReferenceReset::kFgGammaRef,
                         kGammaRefStart),
    CORVALINE_GROUP_ROWS(170, fgBlack, kOffsetSetter, kOffsetConverter, 0.0f, ReferenceReset::kFgBlackRef,
                         kBlackRefStart),
    CORVALINE_GROUP_ROWS(173, fgSaturation, kLevelSetter, kLevelConverter, 1.0f, ReferenceReset::kNone, 0),
    CORVALINE_GROUP_ROWS(176, bgLevel, kLevelSetter, kLevelConverter, 1.0f, ReferenceReset::kBgLevelRef,
                         kLevelRefStart),
    CORVALINE_GROUP_ROWS(179, bgGamma, kGammaSetter, kGammaConverter, 1.0f, ReferenceReset::kBgGammaRef,
                         kGammaRefStart),
    CORVALINE_GROUP_ROWS(182, bgBlack, kOffsetSetter, kOffsetConverter, 0.0f, ReferenceReset::kBgBlackRef,
                         kBlackRefStart),
    CORVALINE_GROUP_ROWS(185, bgSaturation, kLevelSetter, kLevelConverter, 1.0f, ReferenceReset::kNone, 0),
    CORVALINE_GROUP_ROWS(188, bgTestColor, kTestColorSetter, kTestColorConverter, 1.0f, ReferenceReset::kNone, 0),
};

#undef CORVALINE_GROUP_ROWS
#undef CORVALINE_GROUP_ROW
#undef CORVALINE_REF_ROW
#undef CORVALINE_ROW

// Row i is slider 146 + i and edits the i-th float from offset 8: the table
// and the record layout keep the same order.
constexpr bool RowsInRecordOrder() {
  for (int i = 0; i < kSliderCount; ++i) {
    if (kRows[i].slider != kFirstSlider + i) return false;
    if (kRows[i].offset != offsetof(CntrlRecord, matteDensity) + i * sizeof(float)) return false;
  }
  return true;
}
static_assert(RowsInRecordOrder(), "slider table out of step with the record");
static_assert(offsetof(CntrlRecord, matteDensity) + kSliderCount * sizeof(float) == offsetof(CntrlRecord, fgMatteSource),
              "every float from offset 8 has a slider");

float ReadField(const CntrlRecord& record, uint16_t offset) {
  return cv::ReadFloatField(reinterpret_cast<const uint8_t*>(&record), offset);
}
void WriteField(CntrlRecord& record, uint16_t offset, float v) {
  cv::WriteFloatField(reinterpret_cast<uint8_t*>(&record), offset, v);
}

const char* const kRedScreenLabels[kRelabelledControlCount] = {
    "Blue Density", "Green Density", " \nRed", " \nCyan",  " \nRed",  " \nCyan",
    " \nRed",       " \nCyan",       " \nGreen", " \nRed", " \nBlue", " \nMagenta"};
const char* const kGreenScreenLabels[kRelabelledControlCount] = {
    "Red Density", "Blue Density", " \nGreen", " \nMagenta", " \nGreen", " \nMagenta",
    " \nGreen",    " \nMagenta",   " \nBlue",  " \nGreen",   " \nRed",   " \nYellow"};
const char* const kBlueScreenLabels[kRelabelledControlCount] = {
    "Red Density", "Green Density", " \nBlue", " \nYellow", " \nBlue", " \nYellow",
    " \nBlue",     " \nYellow",     " \nGreen", " \nBlue",  " \nRed",  " \nMagenta"};

}  // namespace

const SliderRow* SliderTable() { return kRows; }

const SliderRow* FindSliderRow(int control) {
  const int firsts[] = {kFirstSlider, kFirstSlider + kNumberBoxOffset, kFirstLabel};
  for (const int first : firsts) {
    const int index = control - first;
    if (index >= 0 && index < kSliderCount) return &kRows[index];
  }
  return nullptr;
}

float SliderValueAt(const SliderRow& row, int32_t position) {
  const SliderSetter& s = row.setter;
  return cv::Stored(static_cast<long double>(position - s.pivot) * s.multiplier + s.addend);
}

int32_t SliderPositionOf(const SliderRow& row, float value) {
  const SliderConverter& c = row.converter;
  const long double shown = (static_cast<long double>(value) - c.base) * c.scale + c.centre;
  return cv::TruncToInt(c.addTenth ? shown + kPositionNudge : shown);
}

int16_t ApplySliderPosition(CntrlRecord& record, int slider, int16_t p) {
  const int index = slider - kFirstSlider;
  if (index < 0 || index >= kSliderCount) return p;
  WriteField(record, kRows[index].offset, SliderValueAt(kRows[index], p));
  return p;
}

int32_t SliderPositionFor(const CntrlRecord& record, int slider) {
  const int index = slider - kFirstSlider;
  if (index < 0 || index >= kSliderCount) return 0;
  return SliderPositionOf(kRows[index], ReadField(record, kRows[index].offset));
}

const SliderRow* ApplyLabelClick(CntrlRecord& record, int label) {
  const int index = label - kFirstLabel;
  if (index < 0 || index >= kSliderCount) return nullptr;
  WriteField(record, kRows[index].offset, kRows[index].labelValue);
  return &kRows[index];
}

const char* const* ScreenColorLabels(int16_t screenColor) {
  switch (screenColor) {
    case kRedScreen: return kRedScreenLabels;
    case kGreenScreen: return kGreenScreenLabels;
    case kBlueScreen: return kBlueScreenLabels;
    default: return nullptr;
  }
}

}  // namespace corvaline
