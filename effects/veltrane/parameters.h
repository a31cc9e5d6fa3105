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

#include "framework/black_matte_fit.h"
#include "framework/slider_table.h"
#include "effects/veltrane/record.h"

namespace veltrane {

using cv::SliderRow;
using cv::FitReferences;

// The number box of a slider has the slider's id minus this, the title the
// slider's id plus this.
constexpr int16_t kSliderToNumberBox = 6;
constexpr int16_t kSliderToTitle = 6;

// Each slider's row in kGrainSliders, named as its field (from the field
// list): slider::matteDensity is 0.
namespace slider {
enum Row : int { VELTRANE_RECORD_FIELDS(CV_NOTHING, CV_NOTHING, CV_SLIDER_INDEX, CV_NOTHING) kCount };
}  // namespace slider
using GrainSlider = slider::Row;
constexpr int kGrainSliderCount = slider::kCount;

// The slider fields of the record, in record order.
inline constexpr SliderRow kGrainSliders[kGrainSliderCount] = {
    VELTRANE_RECORD_FIELDS(CV_NOTHING, CV_NOTHING, CV_SLIDER_ROW, CV_NOTHING)};
static_assert(cv::SliderIdsConsecutive(kGrainSliders, kGrainSliderCount), "slider and title ids follow the record order");

// The earlier name of a row, which the frei0r host still uses.
constexpr GrainSlider kSliderMasterOffset = slider::masterOffset;

// The sliders as one table.
constexpr cv::SliderTable GrainSliderTable() {
  return {kGrainSliders, kGrainSliderCount, static_cast<uint32_t>(kRecordBytes)};
}

// L: m of the stored backing colour, at least 10 (also for a screenColor
// outside 0..2, or a matte value that is not a number).
long double BackingNormalizer(const CntrlRecord& record);
// The same in 16-bit units: the backing colour and blackGloss carried to
// 65535 (x 257), at least 10 x 257.
long double DeepBackingNormalizer(const CntrlRecord& record);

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
