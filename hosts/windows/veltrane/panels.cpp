#include "hosts/windows/veltrane/panels.h"

#include <windows.h>

#include <initializer_list>

#include "hosts/windows/shell/dialog_commands.h"
#include "hosts/windows/shell/dialog_state.h"
#include "hosts/windows/shell/module_state.h"
#include "hosts/windows/shell/panels.h"
#include "hosts/windows/shell/preview.h"
#include "hosts/windows/shell/sampling_tools.h"
#include "hosts/windows/shell/settings_files.h"
#include "hosts/windows/veltrane/dialog_tables.h"

namespace veltrane {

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

void ShowSliders(std::initializer_list<GrainSlider> sliders) {
  for (const GrainSlider s : sliders) cv::ShowSliderValue(s);
}

// "&Backing Color": the sample becomes the backing colour and every other
// setting returns to the user's preferences; the Matte view shows the result.
void PickBackingColor() {
  cv::PickBackingColor([](const cv::CurrentSample& s) { ApplyBackingColor(Controls(), s.red, s.green, s.blue); },
                       kMatteImage);
}

// "Black Matte": Matte Density and Black Gloss from the current sample.
void FitBlackMatteFromSample() {
  cv::TakeUndoSnapshot();
  ShowWaitCursor();
  const cv::CurrentSample sample;
  if (FitBlackMatte(Controls(), sample.red, sample.green, sample.blue, gFitReferences))
    ShowSliders({slider::matteDensity, slider::blackGloss});
  cv::DisableSampleButtons(true);
  ShowArrowCursor();
}

// "&Screen Values": the four offsets that put the sampled backing inside the
// filter area.
void FitScreenValuesFromSample() {
  cv::TakeUndoSnapshot();
  ShowWaitCursor();
  EnableButtons({IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_IGNORE_POINTS, IDC_SCREEN_VALUES}, FALSE);
  const cv::CurrentSample sample;
  if (FitScreenValues(Controls(), sample.red, sample.green, sample.blue))
    ShowSliders({slider::masterOffset, slider::redOffset, slider::greenOffset, slider::blueOffset});
  cv::RenderPreview();
  cv::RefreshPreview(cv::gView, true);
  cv::gFGPixelCount = 0;
  ShowArrowCursor();
}

bool OnCommand(HWND, int id, int notification) {
  return cv::RunButtonAction({{IDC_BACKING_COLOR, PickBackingColor},
                              {IDC_BLACK_MATTE, FitBlackMatteFromSample},
                              {IDC_SCREEN_VALUES, FitScreenValuesFromSample}},
                             id, notification);
}

// Called once at the opening, after the slots are recorded and before the
// Black Matte panel is shown: the Filter Area rows stand on their template
// places (the slots) until they are moved away here.
void HideReferencePanel(HWND) { cv::HidePanel(kFilterAreaPanel); }

// ---- dropper -------------------------------------------------------------------

// The dropper samples the foreground image at the clicked point while the
// Foreground, Matte or Filter Area view is shown; on the Filtered Foreground
// it beeps, says so and samples nothing.
cv::DropperChoice DropperRule(int shown, int32_t, int32_t) {
  if (shown == kFgImage || shown == kMatteImage || shown == kFilterAreaImage)
    return {kFgImage, cv::SampleSet::kForeground};
  return cv::RefuseDropperSample();
}

const cv::DialogDescriptor kDialog = {
    .helpFile = kHelpFile,
    .panels = kPanels,
    .panelCount = kPanelCount,
    .sliders = {GrainSliderTable(), ResetTitleReference},
    .views = kViews,
    .sampleButtons = kSampleButtons,
    .fillLists = HideReferencePanel,
    .showRecordControls = nullptr,
    .command = OnCommand,
    .dropperRule = DropperRule,
    .resetReferences = ResetReferences,
    .referencePanel = kReferencePanel,
    .anySampleButtons = kAnySampleButtons,
};

}  // namespace

const cv::DialogDescriptor& VeltraneDialog() { return kDialog; }

}  // namespace veltrane
