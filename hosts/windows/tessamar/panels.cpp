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
#include "hosts/windows/tessamar/dialog_tables.h"

namespace tessamar {

cv::FitReferences gFitReferences;

namespace {

using namespace dialog;  // the panels, views and button lists (dialog_tables.h)

CntrlRecord& Controls() { return *static_cast<CntrlRecord*>(cv::gControls); }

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
    .helpFile = kHelpFile,
    .panels = kPanels,
    .panelCount = kPanelCount,
    .sliders = {ScreenSliderTable(), ResetTitleReference},
    .views = kViews,
    .sampleButtons = kSampleButtons,
    .fillLists = nullptr,
    .showRecordControls = nullptr,
    .command = OnCommand,
    .dropperRule = DropperRule,
    .resetReferences = ResetReferences,
    .referencePanel = kReferencePanel,
    .anySampleButtons = kAnySampleButtons,
};

}  // namespace

const cv::DialogDescriptor& TessamarDialog() { return kDialog; }

}  // namespace tessamar
