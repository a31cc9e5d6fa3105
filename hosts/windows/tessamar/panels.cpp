#include "hosts/windows/tessamar/panels.h"

#include <windows.h>

#include <initializer_list>

#include "hosts/windows/shell/dialog_commands.h"
#include "hosts/windows/shell/dialog_state.h"
#include "hosts/windows/shell/module_state.h"
#include "hosts/windows/shell/panels.h"
#include "hosts/windows/shell/preview.h"
#include "hosts/windows/shell/sampling_tools.h"
#include "hosts/windows/shell/settings_files.h"
#include "hosts/windows/resources/tessamar/tessamar_ids.h"
#include "effects/tessamar/parameters.h"

namespace tessamar {

cv::FitReferences gFitReferences;

namespace {

CntrlRecord& Controls() { return *static_cast<CntrlRecord*>(cv::gControls); }

// ---- panels ----------------------------------------------------------------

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
const cv::PanelEntry kPanels[kPanelCount] = {BlackMattePanel(), PreferencesPanel()};

// ---- sliders -----------------------------------------------------------------

void ResetTitleReference(const SliderRow& row) { cv::ResetMatteReference(gFitReferences, row); }

void ResetReferences() { cv::ResetFitReferences(gFitReferences); }

// ---- sample-driven buttons ---------------------------------------------------

using cv::EnableButtons;
using cv::ShowArrowCursor;
using cv::ShowWaitCursor;

// "&Backing Color": the sample becomes the backing colour and every other
// setting returns to the user's preferences; the corrected foreground shows
// the result.
void PickBackingColor() {
  cv::PickBackingColor([](const cv::CurrentSample& s) { ApplyBackingColor(Controls(), s.red, s.green, s.blue); },
                       kCorrectedImage);
}

// The values right after the fit: Matte Density without the reverse
// converter's nudge, Black Gloss through it.
void ShowFittedValues() {
  const int32_t density = DensityPositionAfterFit(Controls().matteDensity);
  SetDlgItemInt(cv::gDialog, kScreenSliders[slider::matteDensity].numberBoxId, UINT(density), FALSE);
  SetScrollPos(cv::SliderScrollbar(slider::matteDensity), SB_CTL, density, TRUE);
  cv::ShowSliderValue(slider::blackGloss);
}

// "Black Matte": Matte Density and Black Gloss from the current sample.
void FitBlackMatteFromSample() {
  cv::TakeUndoSnapshot();
  ShowWaitCursor();
  const cv::CurrentSample sample;
  if (FitBlackMatte(Controls(), sample.red, sample.green, sample.blue, gFitReferences))
    ShowFittedValues();
  cv::DisableSampleButtons(true);
  ShowArrowCursor();
}

bool OnCommand(HWND, int id, int notification) {
  return cv::RunButtonAction({{IDC_BACKING_COLOR, PickBackingColor}, {IDC_BLACK_MATTE, FitBlackMatteFromSample}}, id,
                             notification);
}

// ---- dropper -------------------------------------------------------------------

// The dropper samples the foreground image at the clicked point while the
// Foreground or Matte view is shown (a click on the matte samples the
// foreground, not the grey coverage); on the screen reference and the
// corrected foreground it beeps, says so and samples nothing.
cv::DropperChoice DropperRule(int shown, int32_t, int32_t) {
  if (shown == kFgImage || shown == kMatteImage) return {kFgImage, cv::SampleSet::kForeground};
  return cv::RefuseDropperSample();
}

const cv::DialogDescriptor kDialog = {
    .helpFile = "Tessamar.hlp",
    .panels = kPanels,
    .panelCount = kPanelCount,
    .sliders = {ScreenSliderTable(), ResetTitleReference},
    .views = {kPreviewImageCount, kInputCount, {"Foreground", "Tessamar", "Matte", "Corrected Foreground"},
              {kFgImage, kScreenRefImage, kMatteImage, kCorrectedImage}, kViewCount, kCorrectedView},
    .sampleButtons = {IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_IGNORE_POINTS},
    .sampleButtonCount = 3,
    .fillLists = nullptr,
    .showRecordControls = nullptr,
    .command = OnCommand,
    .dropperRule = DropperRule,
    .resetReferences = ResetReferences,
    .referencePanel = kBlackMattePanel,
    .anySampleButtons = {},
    .anySampleButtonCount = 0,  // Backing Color and Ignore Data Points
};

}  // namespace

const cv::DialogDescriptor& TessamarDialog() { return kDialog; }

}  // namespace tessamar
