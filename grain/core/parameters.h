// Veltrane's parameters: the slider table, the backing-colour pick and the two
// fits that compute settings from a sampled colour.
//
// The matte equation: for a colour split by screenColor into D and the two
// others, m = D - blackGloss - matteDensity x max(others). The backing
// normaliser L is m of the stored backing colour, at least 10.
//
// Sample values are the averaged eyedropper colour, 0..255 per channel.
#pragma once

#include <cstdint>

#include "framework/core/black_matte_fit.h"
#include "framework/core/slider_table.h"
#include "grain/core/record.h"

namespace veltrane {

using cv::SliderRow;
using cv::FitReferences;

// The number box of a slider has the slider's id minus this.
constexpr int16_t kSliderToNumberBox = 6;

enum GrainSlider {
  kSliderMatteDensity,
  kSliderBlackGloss,
  kSliderMasterOffset,
  kSliderRedOffset,
  kSliderGreenOffset,
  kSliderBlueOffset,
  kGrainSliderCount
};

// A channel offset row: p - 50, shown as trunc(v + 50), factory value 0.
constexpr SliderRow OffsetRow(int16_t slider, const char* label, const char* field, uint16_t offset) {
  return {slider, int16_t(slider - kSliderToNumberBox), int16_t(slider + kGrainSliderCount), label, field, offset,
          cv::kOffsetForm.setter, cv::kOffsetForm.converter, 0.0f, cv::ReferenceReset::kNone,
          cv::kAllReferenceChannels, 0};
}

// Slider, number box and title ids run in the enum order.
inline constexpr SliderRow kGrainSliders[kGrainSliderCount] = {
    cv::MatteDensityRow(107, 101, 113, offsetof(CntrlRecord, matteDensity)),
    cv::BlackGlossRow(108, 102, 114, offsetof(CntrlRecord, blackGloss)),
    {109, 103, 115, "Master Offset", "masterOffset", offsetof(CntrlRecord, masterOffset), cv::kPlainForm.setter,
     cv::kPlainForm.converter, 0.0f, cv::ReferenceReset::kNone, cv::kAllReferenceChannels, 0},
    OffsetRow(110, "Red Offset", "redOffset", offsetof(CntrlRecord, redOffset)),
    OffsetRow(111, "Green Offset", "greenOffset", offsetof(CntrlRecord, greenOffset)),
    OffsetRow(112, "Blue Offset", "blueOffset", offsetof(CntrlRecord, blueOffset)),
};

constexpr bool SliderIdsInStep() {
  for (int i = 0; i < kGrainSliderCount; ++i) {
    const SliderRow& row = kGrainSliders[i];
    if (row.numberBoxId != row.sliderId - kSliderToNumberBox) return false;
    if (row.sliderId != kGrainSliders[0].sliderId + i || row.labelId != kGrainSliders[0].labelId + i) return false;
  }
  return true;
}
static_assert(SliderIdsInStep(), "slider, number box and label ids follow the enum order");

// The six sliders as one table.
constexpr cv::SliderTable GrainSliderTable() {
  return {kGrainSliders, kGrainSliderCount, static_cast<uint32_t>(kRecordBytes)};
}

// L: m of the stored backing colour, at least 10 (also for a screenColor
// outside 0..2, or a matte value that is not a number).
long double BackingNormalizer(const CntrlRecord& record);

// The record part of the backing-colour pick: stores the sample as the backing
// colour and derives screenColor. The caller reloads the preferences first and
// resets the fit references afterwards.
void ApplyBackingColor(CntrlRecord& record, int32_t red, int32_t green, int32_t blue);

// "Black Matte": matteDensity and blackGloss from the sample and the retained
// references. Returns false when nothing changed (the sample's dominant
// channel does not exceed both others, or there was nothing new to store).
bool FitBlackMatte(CntrlRecord& record, int32_t red, int32_t green, int32_t blue, FitReferences& references);

// "Screen Values": raises the four offsets so that the sampled piece of
// backing falls inside the filter area, then clamps masterOffset to 100 and
// the channel offsets to 50 at most. Returns false when nothing changed (for
// instance a sample whose matte value is not positive).
bool FitScreenValues(CntrlRecord& record, int32_t red, int32_t green, int32_t blue);

}  // namespace veltrane
