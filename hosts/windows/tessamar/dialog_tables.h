// Tessamar's setup dialog tables: the two panels, the four views of the
// correction's preview and the sample-driven buttons. Free of Windows types:
// the dialog (panels.cpp) and the tests under Wine read these same tables.
#pragma once

#include <initializer_list>

#include "effects/tessamar/parameters.h"
#include "hosts/windows/resources/tessamar/tessamar_ids.h"
#include "hosts/windows/shell/dialog_tables.h"

namespace tessamar {

// Work images of the preview, in the order they are created; the first two
// hold host inputs 0 and 1.
enum PreviewImageIndex {
  kFgImage = 0,
  kScreenRefImage = 1,
  kMatteImage = 2,
  kCorrectedImage = 3,
  kPreviewImageCount = 4
};

namespace dialog {

enum PanelIndex { kBlackMattePanel, kPreferencesPanel, kPanelCount };
// Entries of the view list.
enum ViewIndex { kForegroundView, kScreenRefView, kMatteView, kCorrectedView, kViewCount };
constexpr int kInputCount = 2;  // the foreground and the screen reference

constexpr cv::PanelRow Row(ScreenSlider slider, int leftLabel, int rightLabel) {
  const SliderRow& s = kScreenSliders[slider];
  return {s.labelId, s.numberBoxId, s.sliderId, int16_t(leftLabel), int16_t(rightLabel)};
}

constexpr cv::PanelEntry BlackMattePanel() {
  cv::PanelEntry p{};
  p.name = "Black Matte";
  p.rows[p.rowCount++] = Row(slider::matteDensity, IDC_DENSITY_LESS_LABEL, IDC_DENSITY_MORE_LABEL);
  p.rows[p.rowCount++] = Row(slider::blackGloss, IDC_GLOSS_LESS_LABEL, IDC_GLOSS_MORE_LABEL);
  for (const cv::PanelButton& b : {cv::PanelButton{IDC_BACKING_COLOR, 1}, cv::PanelButton{IDC_BLACK_MATTE, 2},
                                   cv::PanelButton{IDC_IGNORE_POINTS, 3}, cv::PanelButton{IDC_UNDO, 4}})
    p.buttons[p.buttonCount++] = b;
  return p;
}

constexpr cv::PanelEntry PreferencesPanel() {
  cv::PanelEntry p{};
  p.name = "Preferences";
  for (const cv::PanelFixed& f :
       {cv::PanelFixed{IDC_RESET_PREFERENCES, 10, 50}, cv::PanelFixed{IDC_SAVE_PREFERENCES, 10, 100},
        cv::PanelFixed{IDC_SAVE_CONTROL_FILE, 10, 150}, cv::PanelFixed{IDC_LOAD_CONTROL_FILE, 10, 200},
        cv::PanelFixed{IDC_RESOLUTION_LABEL, 15, 255}, cv::PanelFixed{IDC_RESOLUTION_LIST, 155, 250}})
    p.fixed[p.fixedCount++] = f;
  return p;
}

// Black Matte is the reference panel: its template places are the slots.
inline constexpr cv::PanelEntry kPanels[kPanelCount] = {BlackMattePanel(), PreferencesPanel()};
constexpr int kReferencePanel = kBlackMattePanel;

inline constexpr cv::PreviewViews kViews = {
    kPreviewImageCount, kInputCount, {"Foreground", "Tessamar", "Matte", "Corrected Foreground"},
    {kFgImage, kScreenRefImage, kMatteImage, kCorrectedImage}, kViewCount, kCorrectedView};

inline constexpr cv::ButtonList kSampleButtons = {{IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_IGNORE_POINTS}, 3};
// None listed: every sample enables Backing Color and Ignore Data Points.
inline constexpr cv::ButtonList kAnySampleButtons = {{}, 0};

constexpr const char* kHelpFile = "Tessamar.hlp";

}  // namespace dialog
}  // namespace tessamar
