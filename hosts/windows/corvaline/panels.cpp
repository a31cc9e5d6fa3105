#include "hosts/windows/corvaline/panels.h"

#include <windows.h>

#include <cstring>
#include <initializer_list>

#include "effects/corvaline/sliders.h"
#include "effects/corvaline/tables.h"
#include "hosts/windows/shell/dialog_commands.h"
#include "hosts/windows/shell/dialog_state.h"
#include "hosts/windows/shell/module_state.h"
#include "hosts/windows/shell/panels.h"
#include "hosts/windows/shell/preview.h"
#include "hosts/windows/shell/sampling_tools.h"
#include "hosts/windows/shell/settings_files.h"
#include "hosts/windows/corvaline/dialog_tables.h"

namespace corvaline {

CompositorFitReferences gFitReferences;

namespace {

using namespace dialog;  // the panels, views and button lists (dialog_tables.h)

CntrlRecord& Record(void* record) { return *static_cast<CntrlRecord*>(record); }
CntrlRecord& Controls() { return Record(cv::gControls); }

// ---- panels ----------------------------------------------------------------

// ---- sliders -----------------------------------------------------------------

// A title click also resets the reference the row names (one channel, or the
// whole triple).
void ResetTitleReference(const SliderRow& row) { ResetFitReference(gFitReferences, row); }

// ---- lists and check boxes ---------------------------------------------------

void FillLists(HWND dialog) {
  for (const SwitchBinding& list : kSourceLists) {
    for (const char* name : kMatteSources)
      SendDlgItemMessageA(dialog, list.id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    SendDlgItemMessageA(dialog, list.id, CB_SETCURSEL, 0, 0);
  }
}

void ShowRecordControls(HWND dialog) {
  const CntrlRecord& record = Controls();
  for (const SwitchBinding& box : kCheckBoxes)
    CheckDlgButton(dialog, box.id, record.*box.field ? BST_CHECKED : BST_UNCHECKED);
  for (const SwitchBinding& list : kSourceLists)
    SendDlgItemMessageA(dialog, list.id, CB_SETCURSEL, WPARAM(record.*list.field), 0);
}

bool OnCheckBox(HWND dialog, int id, int notification) {
  for (const SwitchBinding& box : kCheckBoxes) {
    if (box.id != id) continue;
    if (notification != BN_CLICKED) return true;
    cv::TakeUndoSnapshot();
    Controls().*box.field = IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0;
    cv::RenderAndRefresh();
    return true;
  }
  return false;
}

bool OnSourceList(HWND dialog, int id, int notification) {
  for (const SwitchBinding& list : kSourceLists) {
    if (list.id != id) continue;
    if (notification != CBN_SELCHANGE) return true;
    const LRESULT selection = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
    if (selection == CB_ERR) return true;
    cv::TakeUndoSnapshot();
    Controls().*list.field = static_cast<int16_t>(selection);
    cv::RenderAndRefresh();
    return true;
  }
  return false;
}

// ---- sample-driven buttons ------------------------------------------------------

// The tables of the current record: the fits read the tables of the last
// preview render, which every committed change makes from the record as it is.
CompositorTables gFitTables;

ColorSample SampleOf(const int16_t* average) {
  return {{average[kRedChannel], average[kGreenChannel], average[kBlueChannel]}};
}

// Shows every slider whose stored value differs from the record copy `before`.
void ShowChangedSliders(const CntrlRecord& before) {
  const CntrlRecord& now = Controls();
  const SliderRow* rows = kCompositorSliders;
  for (int i = 0; i < kSliderCount; ++i) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&before) + rows[i].offset;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&now) + rows[i].offset;
    if (std::memcmp(a, b, sizeof(float)) != 0) cv::ShowSliderValue(i);
  }
}

// The side and kind of "FG to BG" / "BG to FG" on the panel shown.
struct MatchTarget {
  MatchSide side;
  MatchPanel panel;
};
MatchTarget MatchTargetOf(int panel) {
  switch (panel) {
    case kFgLevelPanel: return {MatchSide::kForeground, MatchPanel::kLevel};
    case kFgGammaPanel: return {MatchSide::kForeground, MatchPanel::kGamma};
    case kFgBlackPanel: return {MatchSide::kForeground, MatchPanel::kBlack};
    case kBgLevelPanel: return {MatchSide::kBackground, MatchPanel::kLevel};
    case kBgGammaPanel: return {MatchSide::kBackground, MatchPanel::kGamma};
    case kBgBlackPanel: return {MatchSide::kBackground, MatchPanel::kBlack};
    default: return {MatchSide::kForeground, MatchPanel::kOther};
  }
}

// One automatic fit in the dialog's order: Undo snapshot, wait cursor, the
// fit on the record, the changed sliders shown, the sample-driven buttons
// disabled with a render (which also empties both sample sets).
void RunFit(int id) {
  cv::TakeUndoSnapshot();
  cv::ShowWaitCursor();
  CntrlRecord& record = Controls();
  const CntrlRecord before = record;
  BuildCompositorTables(record, gFitTables);
  const ColorSample fg = SampleOf(cv::gFGAverage);
  switch (id) {
    case IDC_BLACK_MATTE: FitBlackMatte(record, gFitTables, fg, gFitReferences); break;
    case IDC_WHITE_MATTE: FitWhiteMatte(record, gFitTables, fg); break;
    default: {
      const MatchTarget target = MatchTargetOf(cv::gPanel);
      MatchColors(record, gFitTables, target.side, target.panel, fg, SampleOf(cv::gBGAverage), gFitReferences);
      break;
    }
  }
  ShowChangedSliders(before);
  cv::DisableSampleButtons(true);
  cv::ShowArrowCursor();
}

bool OnCommand(HWND dialog, int id, int notification) {
  if (OnCheckBox(dialog, id, notification) || OnSourceList(dialog, id, notification)) return true;
  switch (id) {
    case IDC_BACKING_COLOR:
      if (notification == BN_CLICKED) {
        cv::TakeUndoSnapshot();
        PickBackingColor();
      }
      return true;
    // FG to BG and BG to FG start the same fit; the panel shown decides.
    case IDC_BLACK_MATTE:
    case IDC_WHITE_MATTE:
    case IDC_FG_TO_BG:
    case IDC_BG_TO_FG:
      if (notification == BN_CLICKED) RunFit(id);
      return true;
    default:
      return false;
  }
}

void RelabelForScreenColor(HWND dialog, int16_t screenColor) {
  const char* const* texts = ScreenColorLabels(screenColor);
  if (!texts) return;
  for (int i = 0; i < kRelabelledControlCount; ++i) SetDlgItemTextA(dialog, kRelabelledControls[i], texts[i]);
}

const cv::DialogDescriptor kDialog = {
    .helpFile = kHelpFile,
    .panels = kPanels,
    .panelCount = kPanelCount,
    .sliders = {CompositorSliderTable(), ResetTitleReference},
    .views = kViews,
    .sampleButtons = kSampleButtons,
    .fillLists = FillLists,
    .showRecordControls = ShowRecordControls,
    .command = OnCommand,
    .dropperRule = CompositorDropperRule,
    .resetReferences = ResetFitReferences,
    .referencePanel = kReferencePanel,
    .anySampleButtons = kAnySampleButtons,
};

}  // namespace

const cv::DialogDescriptor& CorvalineDialog() { return kDialog; }

void ResetFitReferences() { ResetFitReferences(gFitReferences); }

cv::DropperChoice CompositorDropperRule(int shown, int32_t x, int32_t y) {
  // Where the matte's red byte is below this, a Composite click is foreground.
  constexpr uint8_t kForegroundMatteBelow = 100;
  switch (shown) {
    case kFgImage:
    case kMatteImage: return {kFgImage, cv::SampleSet::kForeground};
    case kBgImage: return {kBgImage, cv::SampleSet::kBackground};
    default:
      if (cv::ReadImagePixel(kMatteImage, x, y).red < kForegroundMatteBelow)
        return {kFgImage, cv::SampleSet::kForeground};
      return {kBgImage, cv::SampleSet::kBackground};
  }
}

void PickBackingColor() {
  cv::PickBackingColor(
      [](const cv::CurrentSample& sample) {
        CntrlRecord& record = Controls();
        ApplyBackingColor(record, sample.red, sample.green, sample.blue);
        RelabelForScreenColor(cv::gDialog, record.screenColor);
      },
      kCompositeImage);
}

}  // namespace corvaline
