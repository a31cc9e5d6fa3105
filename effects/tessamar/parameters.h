// Tessamar's parameters: the slider table, the backing-colour pick and the
// "Black Matte" fit (the same fit as the grain reducer's, on the same fields).
#pragma once

#include <cstdint>

#include "framework/black_matte_fit.h"
#include "framework/slider_table.h"
#include "effects/tessamar/record.h"

namespace tessamar {

using cv::SliderRow;
using cv::FitReferences;

// The number box of a slider has the slider's id minus this, the title the
// slider's id plus this.
constexpr int16_t kSliderToNumberBox = 2;
constexpr int16_t kSliderToTitle = 2;

// Each slider's row in kScreenSliders, named as its field (from the field
// list): slider::matteDensity is 0.
namespace slider {
enum Row : int { TESSAMAR_RECORD_FIELDS(CV_NOTHING, CV_NOTHING, CV_SLIDER_INDEX, CV_NOTHING) kCount };
}  // namespace slider
using ScreenSlider = slider::Row;
constexpr int kScreenSliderCount = slider::kCount;

// The slider fields of the record, in record order.
inline constexpr SliderRow kScreenSliders[kScreenSliderCount] = {
    TESSAMAR_RECORD_FIELDS(CV_NOTHING, CV_NOTHING, CV_SLIDER_ROW, CV_NOTHING)};
static_assert(cv::SliderIdsConsecutive(kScreenSliders, kScreenSliderCount), "slider and title ids follow the record order");

// The sliders as one table.
constexpr cv::SliderTable ScreenSliderTable() {
  return {kScreenSliders, kScreenSliderCount, static_cast<uint32_t>(kRecordBytes)};
}

// The record part of the backing-colour pick: stores the sample as the backing
// colour and derives screenColor. The caller reloads the preferences first and
// resets the fit references afterwards.
void ApplyBackingColor(CntrlRecord& record, int32_t red, int32_t green, int32_t blue);

// "Black Matte": matteDensity and blackGloss from the sample and the retained
// references. Returns false when nothing changed; the controls then keep
// their values.
bool FitBlackMatte(CntrlRecord& record, int32_t red, int32_t green, int32_t blue, FitReferences& references);

// Position shown by the Matte Density slider right after the fit:
// trunc(matteDensity x 50), without the 0.1 that the reverse converter adds
// (1.3 shows as 64 here, as 65 when the controls are next filled). The Black
// Gloss slider shows its reverse converter's trunc(blackGloss x 2).
int32_t DensityPositionAfterFit(float matteDensity);

}  // namespace tessamar
