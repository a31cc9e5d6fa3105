/*
 * Maps the compositor's slider controls to float fields of CntrlRecord. One constant table holds,
 * for each slider, its control ids, title, field offset, conversion pair and label-click values,
 * and compile-time checks hold that table to the record's layout. Because of those checks the
 * runtime functions find a row by subtracting the first id and then pass row and record to the
 * shared routines in cv. No state is kept here: edits go straight into the caller's record. A
 * separate set of tables supplies the control texts that change with the screen colour.
 */
#include "compositor/core/sliders.h"

#include <cstring>

#include "framework/core/numeric.h"

namespace corvaline {

namespace {

using cv::kSliderCentre;
using cv::SliderConverter;
using cv::SliderSetter;

// Setters and converters of the family, one pair per form beyond the shared
// ones (density, gloss, plain, offset).
constexpr SliderSetter kDensitySetter = cv::kDensityForm.setter;
constexpr SliderConverter kDensityConverter = cv::kDensityForm.converter;
constexpr SliderSetter kGlossSetter = cv::kGlossForm.setter;
constexpr SliderConverter kGlossConverter = cv::kGlossForm.converter;
// In each pair written out here the setter's second number and the converter's second number are
// reciprocals (0.01 and 100), and the additive term is the same in both. Change them together, or
// a value set from a position will no longer convert back to that position.
constexpr SliderSetter kPercentSetter{0, 0.01f, 0.0f};
constexpr SliderConverter kPercentConverter{0.0f, 100.0f, 0.0f, true};
constexpr SliderSetter kPlainSetter = cv::kPlainForm.setter;
constexpr SliderConverter kPlainConverter = cv::kPlainForm.converter;
// Where the setter starts from kSliderCentre, the converter carries the matching 50 as its third
// number; the other pairs written out here have 0 in both places.
constexpr SliderSetter kLevelBalanceSetter{kSliderCentre, 0.005f, 1.0f};
constexpr SliderConverter kLevelBalanceConverter{1.0f, 200.0f, 50.0f, true};
constexpr SliderSetter kShadowNoiseSetter{0, 0.001f, 0.9f};
constexpr SliderConverter kShadowNoiseConverter{0.9f, 1000.0f, 0.0f, true};
constexpr SliderSetter kOffsetSetter = cv::kOffsetForm.setter;
constexpr SliderConverter kOffsetConverter = cv::kOffsetForm.converter;
constexpr SliderSetter kWhiteBalanceSetter{0, 0.008f, 0.6f};
constexpr SliderConverter kWhiteBalanceConverter{0.6f, 125.0f, 0.0f, true};
// The only pair written out here whose converter ends in false, so it can't be replaced by a
// rescaled copy of its neighbours.
constexpr SliderSetter kGammaSetter{kSliderCentre, 4.0f, 0.0f};
constexpr SliderConverter kGammaConverter{0.0f, 0.25f, 50.0f, false};
constexpr SliderSetter kLevelSetter{0, 0.0125f, 0.0f};
constexpr SliderConverter kLevelConverter{0.0f, 80.0f, 0.0f, true};
constexpr SliderSetter kTestColorSetter{0, 2.55f, 0.0f};
// Written as a quotient to stay the reciprocal of 2.55: 2.55 x 100 / 255 = 1.
constexpr SliderConverter kTestColorConverter{0.0f, 100.0f / 255.0f, 0.0f, true};

// Reference values restored by label clicks.
constexpr int16_t kLevelRefStart = 255;
constexpr int16_t kGammaRefStart = 127;
constexpr int16_t kBlackRefStart = 0;
constexpr int16_t kBrightSampleStart = cv::kBrightSampleStart.dominant;
constexpr int16_t kDarkSampleStart = cv::kDarkSampleStart.dominant;

constexpr int8_t kAll = kAllReferenceChannels;

// Slider s has the number box s - 45 and the title s + 45.
#define CORVALINE_IDS(slider) slider, slider + kNumberBoxOffset, slider + kLabelOffset
// The field argument supplies both the stored name and the offset, so the two can't drift apart.
// Rows made this way have no reference to reset.
#define CORVALINE_ROW(slider, title, field, setter, converter, label)                                        \
  {CORVALINE_IDS(slider), title, #field, offsetof(CntrlRecord, field), setter, converter, label, ReferenceReset::kNone, \
   kAll, 0}
#define CORVALINE_REF_ROW(slider, title, field, setter, converter, label, ref, channel, value) \
  {CORVALINE_IDS(slider), title, #field, offsetof(CntrlRecord, field), setter, converter, label, ref, channel, value}
// One element of a three-channel array. The name is joined from adjacent literals, such as
// "fgLevel" "." "g", and the offset steps by one float per channel. The channel is stored only
// when the row has a reference; the saturation and test colour rows therefore carry kAll. Both
// arms of the conditional are made int before the narrowing cast.
#define CORVALINE_GROUP_ROW(slider, title, group, channel, suffix, setter, converter, label, ref, value)          \
  {CORVALINE_IDS(slider), title, #group "." suffix,                                                            \
   static_cast<uint16_t>(offsetof(CntrlRecord, group) + (channel) * sizeof(float)), setter, converter, label, ref, \
   static_cast<int8_t>((ref) == ReferenceReset::kNone ? int{kAll} : int{channel}), value}
// Uses three consecutive slider ids, so the next group must start at first + 3.
#define CORVALINE_GROUP_ROWS(first, group, setter, converter, label, ref, value)                            \
  CORVALINE_GROUP_ROW(first, "Red", group, kRedChannel, "r", setter, converter, label, ref, value),         \
  CORVALINE_GROUP_ROW(first + 1, "Green", group, kGreenChannel, "g", setter, converter, label, ref, value), \
  CORVALINE_GROUP_ROW(first + 2, "Blue", group, kBlueChannel, "b", setter, converter, label, ref, value)

}  // namespace

// Rows must stay in id order without gaps, since lookups index the array directly. A surplus row
// doesn't compile, and a missing last row would be zero-filled and stopped by the id check below.
constexpr SliderRow kCompositorSliders[kSliderCount] = {
    CORVALINE_REF_ROW(146, "Matte Density", matteDensity, kDensitySetter, kDensityConverter, 1.0f,
                      ReferenceReset::kBrightSample, kAll, kBrightSampleStart),
    CORVALINE_REF_ROW(147, "Black Gloss", blackGloss, kGlossSetter, kGlossConverter, 0.0f,
                      ReferenceReset::kDarkSample, kAll, kDarkSampleStart),
    CORVALINE_ROW(148, "Black Gloss 2", blackGloss2, kGlossSetter, kGlossConverter, 0.0f),
    CORVALINE_ROW(149, "Red Density", density1, kPercentSetter, kPercentConverter, 1.0f),
    CORVALINE_ROW(150, "Green Density", density2, kPercentSetter, kPercentConverter, 1.0f),
    CORVALINE_ROW(151, "Clean Up", cleanUp, kPercentSetter, kPercentConverter, 0.0f),
    CORVALINE_ROW(152, "Clean Up Balance", cleanUpBalance, kPlainSetter, kPlainConverter, 50.0f),
    CORVALINE_ROW(153, "BG Level Balance", bgLevelBalance, kLevelBalanceSetter, kLevelBalanceConverter, 1.0f),
    CORVALINE_ROW(154, "Shadow Noise", shadowNoise, kShadowNoiseSetter, kShadowNoiseConverter, 0.95f),
    CORVALINE_ROW(155, "Sizing", sizing, kPercentSetter, kPercentConverter, 0.0f),
    CORVALINE_ROW(156, "Red", screenRed, kOffsetSetter, kOffsetConverter, 0.0f),
    CORVALINE_ROW(157, "Green", screenGreen, kOffsetSetter, kOffsetConverter, 0.0f),
    CORVALINE_ROW(158, "Blue", screenBlue, kOffsetSetter, kOffsetConverter, 0.0f),
    CORVALINE_ROW(159, "White Balance", whiteBalance, kWhiteBalanceSetter, kWhiteBalanceConverter, 1.001f),
    CORVALINE_ROW(160, "Gray Balance", grayBalance, kGammaSetter, kGammaConverter, 0.5f),
    CORVALINE_ROW(161, "Black Balance", blackBalance, kOffsetSetter, kOffsetConverter, 0.0f),
    CORVALINE_ROW(162, "Gate 1/3", gate13, kPercentSetter, kPercentConverter, 1.0f),
    CORVALINE_ROW(163, "Gate 2", gate2, kPercentSetter, kPercentConverter, 0.0f),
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

namespace {

#undef CORVALINE_GROUP_ROWS
#undef CORVALINE_GROUP_ROW
#undef CORVALINE_REF_ROW
#undef CORVALINE_ROW
#undef CORVALINE_IDS

// Row i is slider 146 + i and edits the i-th float from offset 8: the table
// and the record layout keep the same order.
constexpr bool RowsInRecordOrder() {
  for (int i = 0; i < kSliderCount; ++i) {
    if (kCompositorSliders[i].sliderId != kFirstSlider + i) return false;
    // For example slider 164, the first fgLevel row, has i = 18 and must sit at 8 + 18 x 4 = 80.
    if (kCompositorSliders[i].offset != offsetof(CntrlRecord, matteDensity) + i * sizeof(float)) return false;
  }
  return true;
}
static_assert(RowsInRecordOrder(), "slider table out of step with the record");
// Ties the end of the slider floats to fgMatteSource, so a float added between them without a row
// of its own stops the build.
static_assert(offsetof(CntrlRecord, matteDensity) + kSliderCount * sizeof(float) == offsetof(CntrlRecord, fgMatteSource),
              "every float from offset 8 has a slider");

// Entry i belongs to the same control in all three tables, so reorder them together. The first two
// entries name the channels other than the screen colour; the next six alternate the screen colour
// with its complement, here red and cyan. The leading blank and line break put the word on a
// second line.
const char* const kRedScreenLabels[kRelabelledControlCount] = {
    "Blue Density", "Green Density", " \nRed", " \nCyan",  " \nRed",  " \nCyan",
    " \nRed",       " \nCyan",       " \nGreen", " \nRed", " \nBlue", " \nMagenta"};
const char* const kGreenScreenLabels[kRelabelledControlCount] = {
    "Red Density", "Blue Density", " \nGreen", " \nMagenta", " \nGreen", " \nMagenta",
    " \nGreen",    " \nMagenta",   " \nBlue",  " \nGreen",   " \nRed",   " \nYellow"};
// The first two texts equal the titles of sliders 149 and 150 in the table above.
const char* const kBlueScreenLabels[kRelabelledControlCount] = {
    "Red Density", "Green Density", " \nBlue", " \nYellow", " \nBlue", " \nYellow",
    " \nBlue",     " \nYellow",     " \nGreen", " \nBlue",  " \nRed",  " \nMagenta"};

}  // namespace

const SliderRow* FindSliderRow(int control) { return cv::FindSliderRow(CompositorSliderTable(), control); }

// An id outside the table leaves the record untouched. The position comes back unchanged in either
// case, so the result doesn't tell whether anything was stored.
int16_t ApplySliderPosition(CntrlRecord& record, int slider, int16_t p) {
  const int index = slider - kFirstSlider;
  if (index >= 0 && index < kSliderCount) cv::ApplySliderPosition(record, kCompositorSliders[index], p);
  return p;
}

int32_t SliderPositionFor(const CntrlRecord& record, int slider) {
  const int index = slider - kFirstSlider;
  // The 0 returned for an unknown id can't be told from a slider that really stands at 0.
  if (index < 0 || index >= kSliderCount) return 0;
  return cv::SliderPosition(record, kCompositorSliders[index]);
}

// Takes the title's id, not the slider's: title 210 belongs to slider 165 and gives index 19. The
// returned row points into the constant table, so it stays valid and needs no release; null means
// the id is no slider title and the record wasn't changed.
const SliderRow* ApplyLabelClick(CntrlRecord& record, int label) {
  const int index = label - kFirstLabel;
  if (index < 0 || index >= kSliderCount) return nullptr;
  cv::ClickSliderLabel(record, kCompositorSliders[index]);
  return &kCompositorSliders[index];
}

// The result has kRelabelledControlCount entries and no terminator. Any other colour value gives
// null, so check before indexing.
const char* const* ScreenColorLabels(int16_t screenColor) {
  switch (screenColor) {
    case kRedScreen: return kRedScreenLabels;
    case kGreenScreen: return kGreenScreenLabels;
    case kBlueScreen: return kBlueScreenLabels;
    default: return nullptr;
  }
}

}  // namespace corvaline
