// Veltrane's setup dialog tables: the three panels, the four views of the
// grain filter's preview and the sample-driven buttons. Free of Windows
// types: the dialog (panels.cpp) and the tests under Wine read these same
// tables.
#pragma once

#include <initializer_list>

#include "effects/veltrane/parameters.h"
#include "hosts/windows/resources/veltrane/veltrane_ids.h"
#include "hosts/windows/shell/dialog_tables.h"

namespace veltrane {

// Work images of the preview, in the order they are created.
enum PreviewImageIndex {
  kFgImage = 0,
  kFilterAreaImage = 1,
  kMatteImage = 2,
  kFilteredImage = 3,
  kPreviewImageCount = 4
};

namespace dialog {

enum PanelIndex { kBlackMattePanel, kFilterAreaPanel, kPreferencesPanel, kPanelCount };
// Entries of the view list.
enum ViewIndex { kForegroundView, kMatteView, kFilterAreaView, kFilteredView, kViewCount };
constexpr int kInputCount = 1;  // the foreground only

// Each slider has two end labels, numbered in slider order.
constexpr cv::PanelRow Row(GrainSlider slider) {
  const SliderRow& s = kGrainSliders[slider];
  const int left = IDC_FIRST_END_LABEL + 2 * slider;
  return {s.labelId, s.numberBoxId, s.sliderId, int16_t(left), int16_t(left + 1)};
}

constexpr cv::PanelEntry Panel(const char* name, std::initializer_list<GrainSlider> rows,
                               std::initializer_list<cv::PanelButton> buttons,
                               std::initializer_list<cv::PanelFixed> fixed) {
  cv::PanelEntry p{};
  p.name = name;
  for (const GrainSlider s : rows) p.rows[p.rowCount++] = Row(s);
  for (const cv::PanelButton& b : buttons) p.buttons[p.buttonCount++] = b;
  for (const cv::PanelFixed& f : fixed) p.fixed[p.fixedCount++] = f;
  return p;
}

constexpr cv::PanelButton kIgnoreSlot{IDC_IGNORE_POINTS, 3};
constexpr cv::PanelButton kUndoSlot{IDC_UNDO, 4};

inline constexpr cv::PanelEntry kPanels[kPanelCount] = {
    Panel("Black Matte", {slider::matteDensity, slider::blackGloss},
          {{IDC_BACKING_COLOR, 1}, {IDC_BLACK_MATTE, 2}, kIgnoreSlot, kUndoSlot}, {}),
    // The reference panel: its rows are laid out on the slots in the template.
    Panel("Filter Area", {slider::masterOffset, slider::redOffset, slider::greenOffset, slider::blueOffset},
          {{IDC_SCREEN_VALUES, 1}, kIgnoreSlot, kUndoSlot}, {}),
    Panel("Preferences", {}, {},
          {{IDC_RESET_PREFERENCES, 10, 50}, {IDC_SAVE_PREFERENCES, 10, 100}, {IDC_SAVE_CONTROL_FILE, 10, 150},
           {IDC_LOAD_CONTROL_FILE, 10, 200}, {IDC_RESOLUTION_LABEL, 15, 255}, {IDC_RESOLUTION_LIST, 155, 250}}),
};
constexpr int kReferencePanel = kFilterAreaPanel;

inline constexpr cv::PreviewViews kViews = {
    kPreviewImageCount, kInputCount, {"Foreground", "Matte", "Filter Area", "Filtered Foreground"},
    {kFgImage, kMatteImage, kFilterAreaImage, kFilteredImage}, kViewCount, kFilteredView};

inline constexpr cv::ButtonList kSampleButtons = {
    {IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_IGNORE_POINTS, IDC_SCREEN_VALUES}, 4};
// Every sample enables these, before a backing colour is known too.
inline constexpr cv::ButtonList kAnySampleButtons = {{IDC_BACKING_COLOR, IDC_IGNORE_POINTS, IDC_SCREEN_VALUES}, 3};

constexpr const char* kHelpFile = "Veltrane.hlp";

}  // namespace dialog
}  // namespace veltrane
