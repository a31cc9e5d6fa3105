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
#include "effects/veltrane/parameters.h"
#include "hosts/windows/resources/veltrane/veltrane_ids.h"

namespace veltrane {

cv::FitReferences gFitReferences;

namespace {

using cv::PanelEntry;
using cv::PanelRow;

CntrlRecord& Controls() { return *static_cast<CntrlRecord*>(cv::gControls); }

// ---- panels ----------------------------------------------------------------

enum PanelIndex { kBlackMattePanel, kFilterAreaPanel, kPreferencesPanel, kPanelCount };
// Entries of the view list.
enum ViewIndex { kForegroundView, kMatteView, kFilterAreaView, kFilteredView, kViewCount };
constexpr int kInputCount = 1;  // the foreground only

// Each slider has two end labels, numbered in slider order.
constexpr PanelRow Row(GrainSlider slider) {
  const SliderRow& s = kGrainSliders[slider];
  const int left = IDC_FIRST_END_LABEL + 2 * slider;
  return {s.labelId, s.numberBoxId, s.sliderId, int16_t(left), int16_t(left + 1)};
}

constexpr PanelEntry Panel(const char* name, std::initializer_list<GrainSlider> rows,
                           std::initializer_list<cv::PanelButton> buttons,
                           std::initializer_list<cv::PanelFixed> fixed) {
  PanelEntry p{};
  p.name = name;
  for (const GrainSlider s : rows) p.rows[p.rowCount++] = Row(s);
  for (const cv::PanelButton& b : buttons) p.buttons[p.buttonCount++] = b;
  for (const cv::PanelFixed& f : fixed) p.fixed[p.fixedCount++] = f;
  return p;
}

constexpr cv::PanelButton kIgnoreSlot{IDC_IGNORE_POINTS, 3};
constexpr cv::PanelButton kUndoSlot{IDC_UNDO, 4};

const PanelEntry kPanels[kPanelCount] = {
    Panel("Black Matte", {slider::matteDensity, slider::blackGloss},
          {{IDC_BACKING_COLOR, 1}, {IDC_BLACK_MATTE, 2}, kIgnoreSlot, kUndoSlot}, {}),
    // The reference panel: its rows are laid out on the slots in the template.
    Panel("Filter Area", {slider::masterOffset, slider::redOffset, slider::greenOffset, slider::blueOffset},
          {{IDC_SCREEN_VALUES, 1}, kIgnoreSlot, kUndoSlot}, {}),
    Panel("Preferences", {}, {},
          {{IDC_RESET_PREFERENCES, 10, 50}, {IDC_SAVE_PREFERENCES, 10, 100}, {IDC_SAVE_CONTROL_FILE, 10, 150},
           {IDC_LOAD_CONTROL_FILE, 10, 200}, {IDC_RESOLUTION_LABEL, 15, 255}, {IDC_RESOLUTION_LIST, 155, 250}}),
};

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
    .helpFile = "Veltrane.hlp",
    .panels = kPanels,
    .panelCount = kPanelCount,
    .sliders = {GrainSliderTable(), ResetTitleReference},
    .views = {kPreviewImageCount, kInputCount, {"Foreground", "Matte", "Filter Area", "Filtered Foreground"},
              {kFgImage, kMatteImage, kFilterAreaImage, kFilteredImage}, kViewCount, kFilteredView},
    .sampleButtons = {IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_IGNORE_POINTS, IDC_SCREEN_VALUES},
    .sampleButtonCount = 4,
    .fillLists = HideReferencePanel,
    .showRecordControls = nullptr,
    .command = OnCommand,
    .dropperRule = DropperRule,
    .resetReferences = ResetReferences,
    .referencePanel = kFilterAreaPanel,
    .anySampleButtons = {IDC_BACKING_COLOR, IDC_IGNORE_POINTS, IDC_SCREEN_VALUES},
    .anySampleButtonCount = 3,
};

}  // namespace

const cv::DialogDescriptor& VeltraneDialog() { return kDialog; }

}  // namespace veltrane
