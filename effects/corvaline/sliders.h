// Corvaline's 45 sliders: slider position <-> stored record value, label-click
// values, and the texts that follow the backing's dominant channel.
//
// Every slider runs 0..100; its number box (control number = slider - 45) also
// takes typed numbers up to 999, which go through the setter unclamped. Slider
// s (146..190) edits the float at record offset 8 + 4 x (s - 146) and has the
// clickable label s + 45.
//
// Setter and converter are those of the slider mechanism
// (framework/slider_table.h).
//
// The forms of the family (with their rows' constants):
//   p x m                 trunc(v x 1/m + 0.1)   densities, clean-up, sizing, gates, levels, saturations, test colour
//   p x 0.5               trunc(v x 2)           black glosses
//   p                     trunc(v)               clean-up balance
//   (p - 50) x 0.005 + 1  trunc((v - 1) x 200 + 50 + 0.1)
//   p x 0.001 + 0.9       trunc((v - 0.9) x 1000 + 0.1)
//   p x 0.008 + 0.6       trunc((v - 0.6) x 125 + 0.1)
//   p - 50                trunc(v + 50)          screen offsets, black balance, black values
//   (p - 50) x 4          trunc(v x 0.25 + 50)   gray balance, gammas
//
// Pure functions on the record; the dialog that drives them owns the controls,
// the Undo snapshot and the retained reference samples.
#pragma once

#include <cstdint>
#include <string>

#include "effects/corvaline/record.h"
#include "framework/slider_table.h"

namespace corvaline {

constexpr int kFirstSlider = 146;
constexpr int kSliderCount = 0 CORVALINE_RECORD_FIELDS(CV_NOTHING, CV_NOTHING, CV_ONE_SLIDER, CV_THREE_SLIDERS);
constexpr int kLastSlider = kFirstSlider + kSliderCount - 1;
constexpr int kSliderToNumberBox = 45;  // number box = slider - 45
constexpr int kSliderToTitle = 45;      // title (the clickable label) = slider + 45
constexpr int kFirstLabel = kFirstSlider + kSliderToTitle;
constexpr int kLastLabel = kLastSlider + kSliderToTitle;

// The slider of each slider field, named as the field (a group's: its red
// slider), from the record's field list: slider::matteDensity is 146.
namespace slider {
#define CV_SLIDER_ID(type, name, offset, factory, id, ...) name = id,
enum Id : int { CORVALINE_RECORD_FIELDS(CV_NOTHING, CV_NOTHING, CV_SLIDER_ID, CV_SLIDER_ID) };
#undef CV_SLIDER_ID
}  // namespace slider
static_assert(slider::matteDensity == kFirstSlider && slider::bgTestColor + 2 == kLastSlider, "slider numbering");

using cv::kAllReferenceChannels;
using cv::ReferenceReset;
using cv::SliderPositionOf;
using cv::SliderRow;
using cv::SliderValueAt;

// The 45 rows in slider order (row i is slider 146 + i).
extern const SliderRow kCompositorSliders[kSliderCount];
constexpr cv::SliderTable CompositorSliderTable() {
  return {kCompositorSliders, kSliderCount, static_cast<uint32_t>(kRecordBytes)};
}

// The row of a slider, number box or label control, or null.
const SliderRow* FindSliderRow(int control);

// Stores the setter's value of position p into the slider's field; returns p.
// A control that is not a slider (146..190) changes nothing.
int16_t ApplySliderPosition(CntrlRecord& record, int slider, int16_t p);

// The position the slider shows for its field's stored value (may lie outside
// 0..100 for typed values); 0 for a control that is not a slider.
int32_t SliderPositionFor(const CntrlRecord& record, int slider);

// A click on label 191..235: stores the row's label-click value and returns the
// row, whose reference fields say which retained sample the dialog resets.
// Null (and nothing stored) for any other control.
const SliderRow* ApplyLabelClick(CntrlRecord& record, int label);

// Static texts that follow `screenColor`: the two density labels and the end
// labels of the five "Flare" sliders.
constexpr int kRelabelledControlCount = 12;
constexpr int kRelabelledControls[kRelabelledControlCount] = {194, 195, 262, 263, 264, 265,
                                                              266, 267, 268, 269, 270, 271};

// The texts for kRelabelledControls in that order, or null for a screenColor
// outside 0..2.
const char* const* ScreenColorLabels(int16_t screenColor);

// The caption of a slider outside the dialog, by its record field: the
// dialog's title of the slider, a group member's title as the panel that
// names the group and its channel ("FG Level Red"); the densities say which
// channel they weigh on a blue backing and on the others. The field itself
// for a name that is no slider.
std::string SliderCaption(const std::string& field);

}  // namespace corvaline
