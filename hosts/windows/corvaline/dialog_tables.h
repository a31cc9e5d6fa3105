// Corvaline's setup dialog tables: the fifteen panels, the four views of the
// compositor's preview and the sample-driven buttons. Free of Windows types:
// the dialog (panels.cpp) and the tests under Wine read these same tables.
#pragma once

#include <initializer_list>

#include "effects/corvaline/record.h"
#include "effects/corvaline/sliders.h"
#include "hosts/windows/resources/corvaline/corvaline_ids.h"
#include "hosts/windows/shell/dialog_tables.h"

namespace corvaline {

// Work images of the preview, in the shell's order.
enum PreviewImageIndex { kFgImage = 0, kBgImage = 1, kMatteImage = 2, kCompositeImage = 3, kPreviewImageCount = 4 };

namespace dialog {

// The template numbers its controls as the slider table does.
static_assert(kFirstSlider == IDC_FIRST_SLIDER && kFirstSlider - kSliderToNumberBox == IDC_FIRST_NUMBER_BOX &&
                  kFirstLabel == IDC_FIRST_TITLE,
              "slider numbering");

// The row of slider `slider` with its end labels.
inline cv::PanelRow Row(int slider, int leftLabel, int rightLabel) {
  const SliderRow& s = kCompositorSliders[slider - kFirstSlider];
  return {s.labelId, s.numberBoxId, s.sliderId, int16_t(leftLabel), int16_t(rightLabel)};
}
// A panel of its name alone, for the rows, buttons and fixed controls added to it.
constexpr cv::PanelEntry Panel(const char* name) {
  cv::PanelEntry p{};
  p.name = name;
  return p;
}
// Rows of `count` consecutive sliders whose end labels run from `firstLabel`.
inline cv::PanelEntry SliderPanel(const char* name, int firstSlider, int count, int firstLabel) {
  cv::PanelEntry p = Panel(name);
  p.rowCount = int8_t(count);
  for (int r = 0; r < count; ++r) p.rows[r] = Row(firstSlider + r, firstLabel + 2 * r, firstLabel + 2 * r + 1);
  return p;
}
constexpr cv::PanelEntry WithButtons(cv::PanelEntry p, std::initializer_list<cv::PanelButton> buttons) {
  for (const cv::PanelButton& b : buttons) p.buttons[p.buttonCount++] = b;
  return p;
}
constexpr cv::PanelEntry WithFixed(cv::PanelEntry p, std::initializer_list<cv::PanelFixed> fixed) {
  for (const cv::PanelFixed& f : fixed) p.fixed[p.fixedCount++] = f;
  return p;
}

constexpr int kRgbRows = 3;
constexpr int kFullRows = 5;
constexpr cv::PanelButton kUndoSlot{IDC_UNDO, 4};
constexpr cv::PanelButton kIgnoreSlot{IDC_IGNORE_POINTS, 3};
constexpr cv::PanelButton kFgToBgSlot{IDC_FG_TO_BG, 1};
constexpr cv::PanelButton kBgToFgSlot{IDC_BG_TO_FG, 1};

// A red, green, blue panel that "FG to BG" or "BG to FG" fits (its button in `matchSlot`).
inline cv::PanelEntry ColorMatchPanel(const char* name, int firstSlider, cv::PanelButton matchSlot) {
  return WithButtons(SliderPanel(name, firstSlider, kRgbRows, IDC_RGB_LABELS), {matchSlot, kIgnoreSlot, kUndoSlot});
}

enum PanelIndex {
  kBlackMattePanel, kWhiteMattePanel, kScreenPanel, kFlarePanel, kFgLevelPanel, kFgGammaPanel, kFgBlackPanel,
  kFgSaturationPanel, kBgLevelPanel, kBgGammaPanel, kBgBlackPanel, kBgSaturationPanel, kBgTestPanel,
  kExternalMattePanel, kPreferencesPanel, kPanelCount
};
// Entries of the view list.
enum ViewIndex { kForegroundView, kBackgroundView, kMatteView, kCompositeView, kViewCount };
constexpr int kInputCount = 2;  // the foreground and the background

inline const cv::PanelEntry kPanels[kPanelCount] = {
    WithButtons(SliderPanel("Black Matte", slider::matteDensity, kFullRows, IDC_BLACK_MATTE_LABELS),
                {{IDC_BACKING_COLOR, 1}, {IDC_BLACK_MATTE, 2}, kIgnoreSlot, kUndoSlot}),
    WithButtons(SliderPanel("White Matte", slider::cleanUp, kFullRows, IDC_WHITE_MATTE_LABELS),
                {{IDC_WHITE_MATTE, 1}, kIgnoreSlot, kUndoSlot}),
    WithButtons(SliderPanel("Screen", slider::screenRed, kRgbRows, IDC_RGB_LABELS), {kUndoSlot}),
    WithButtons(SliderPanel("Flare", slider::whiteBalance, kFullRows, IDC_FLARE_LABELS), {kUndoSlot}),
    ColorMatchPanel("FG Level", slider::fgLevel, kFgToBgSlot),
    ColorMatchPanel("FG Gamma", slider::fgGamma, kFgToBgSlot),
    ColorMatchPanel("FG Black", slider::fgBlack, kFgToBgSlot),
    WithButtons(SliderPanel("FG Saturation", slider::fgSaturation, kRgbRows, IDC_LESS_MORE_LABELS), {kUndoSlot}),
    ColorMatchPanel("BG Level", slider::bgLevel, kBgToFgSlot),
    ColorMatchPanel("BG Gamma", slider::bgGamma, kBgToFgSlot),
    ColorMatchPanel("BG Black", slider::bgBlack, kBgToFgSlot),
    WithButtons(SliderPanel("BG Saturation", slider::bgSaturation, kRgbRows, IDC_LESS_MORE_LABELS), {kUndoSlot}),
    WithFixed(WithButtons(SliderPanel("BG Test", slider::bgTestColor, kRgbRows, IDC_LESS_MORE_LABELS), {kUndoSlot}),
              {{IDC_TEST_ENABLED, 60, 240}}),
    WithFixed(Panel("External Matte"),
              {{IDC_FG_MATTE_LABEL, 60, 65}, {IDC_FG_MATTE_LIST, 145, 60}, {IDC_FG_INVERT, 70, 95},
               {IDC_BG_MATTE_LABEL, 60, 135}, {IDC_BG_MATTE_LIST, 145, 130}, {IDC_BG_INVERT, 70, 165},
               {IDC_MATTE_OUT_ENABLE, 60, 230}, {IDC_MATTE_OUT_INVERT, 60, 250}, {IDC_MATTE_ONLY, 60, 270}}),
    WithFixed(Panel("Preferences"),
              {{IDC_RESET_PREFERENCES, 10, 50}, {IDC_SAVE_PREFERENCES, 10, 100}, {IDC_SAVE_CONTROL_FILE, 10, 150},
               {IDC_LOAD_CONTROL_FILE, 10, 200}, {IDC_RESOLUTION_LABEL, 15, 255}, {IDC_RESOLUTION_LIST, 155, 250}}),
};

constexpr int kReferencePanel = kBlackMattePanel;

// ---- lists and check boxes ---------------------------------------------------

inline const char* const kMatteSources[] = {"None", "FG Image", "BG Image"};

// A check box or list bound to a record field.
struct SwitchBinding {
  int id;
  int16_t CntrlRecord::*field;
};
inline constexpr SwitchBinding kCheckBoxes[] = {
    {IDC_FG_INVERT, &CntrlRecord::fgMatteInvert},         {IDC_BG_INVERT, &CntrlRecord::bgMatteInvert},
    {IDC_MATTE_OUT_ENABLE, &CntrlRecord::matteOutEnable}, {IDC_MATTE_OUT_INVERT, &CntrlRecord::matteOutInvert},
    {IDC_MATTE_ONLY, &CntrlRecord::matteOnly},            {IDC_TEST_ENABLED, &CntrlRecord::bgTestEnable},
};
inline constexpr SwitchBinding kSourceLists[] = {
    {IDC_FG_MATTE_LIST, &CntrlRecord::fgMatteSource},
    {IDC_BG_MATTE_LIST, &CntrlRecord::bgMatteSource},
};

inline constexpr cv::PreviewViews kViews = {kPreviewImageCount, kInputCount,
                                            {"Foreground", "Background", "Matte", "Composite"},
                                            {kFgImage, kBgImage, kMatteImage, kCompositeImage}, kViewCount,
                                            kCompositeView};

inline constexpr cv::ButtonList kSampleButtons = {
    {IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_IGNORE_POINTS, IDC_WHITE_MATTE, IDC_FG_TO_BG, IDC_BG_TO_FG}, 6};
// None listed: every sample enables Backing Color and Ignore Data Points.
inline constexpr cv::ButtonList kAnySampleButtons = {{}, 0};

constexpr const char* kHelpFile = "Corvaline.hlp";

}  // namespace dialog
}  // namespace corvaline
