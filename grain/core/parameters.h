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

using SliderRow = cv::SliderRow<CntrlRecord>;
using cv::FitReferences;

// Slider arithmetic (single-precision constants).
constexpr float kDensityPerPosition = 0.02f;
constexpr float kGlossPerPosition = 0.5f;
constexpr float kOffsetPerPosition = 1.0f;
constexpr float kChannelOffsetAtZero = -50.0f;  // a channel offset slider at 0 stores -50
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

// slider, number box, label, label text, field, multiplier, offset, shown
// position, label-click value, reference sample reset by the label click.
inline constexpr SliderRow kGrainSliders[kGrainSliderCount] = {
    {107, 101, 113, "Matte Density", &CntrlRecord::matteDensity, kDensityPerPosition, 0.0f,
     cv::PositionForm::kTimes50Nudged, 1.0f, cv::ReferenceReset::kBright},
    {108, 102, 114, "Black Gloss", &CntrlRecord::blackGloss, kGlossPerPosition, 0.0f, cv::PositionForm::kTimes2,
     0.0f, cv::ReferenceReset::kDark},
    {109, 103, 115, "Master Offset", &CntrlRecord::masterOffset, kOffsetPerPosition, 0.0f,
     cv::PositionForm::kPlain, 0.0f, cv::ReferenceReset::kNone},
    {110, 104, 116, "Red Offset", &CntrlRecord::redOffset, kOffsetPerPosition, kChannelOffsetAtZero,
     cv::PositionForm::kPlus50, 0.0f, cv::ReferenceReset::kNone},
    {111, 105, 117, "Green Offset", &CntrlRecord::greenOffset, kOffsetPerPosition, kChannelOffsetAtZero,
     cv::PositionForm::kPlus50, 0.0f, cv::ReferenceReset::kNone},
    {112, 106, 118, "Blue Offset", &CntrlRecord::blueOffset, kOffsetPerPosition, kChannelOffsetAtZero,
     cv::PositionForm::kPlus50, 0.0f, cv::ReferenceReset::kNone},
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
