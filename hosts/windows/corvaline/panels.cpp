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
#include "hosts/windows/resources/corvaline/corvaline_ids.h"

namespace corvaline {

CompositorFitReferences gFitReferences;

namespace {

using cv::PanelEntry;
using cv::PanelRow;

CntrlRecord& Record(void* record) { return *static_cast<CntrlRecord*>(record); }
CntrlRecord& Controls() { return Record(cv::gControls); }

// ---- panels ----------------------------------------------------------------

// The template numbers its controls as the slider table does.
static_assert(kFirstSlider == IDC_FIRST_SLIDER && kFirstSlider - kSliderToNumberBox == IDC_FIRST_NUMBER_BOX &&
                  kFirstLabel == IDC_FIRST_TITLE,
              "slider numbering");

// The row of slider `slider` with its end labels.
PanelRow Row(int slider, int leftLabel, int rightLabel) {
  const SliderRow& s = kCompositorSliders[slider - kFirstSlider];
  return {s.labelId, s.numberBoxId, s.sliderId, int16_t(leftLabel), int16_t(rightLabel)};
}
// A panel of its name alone, for the rows, buttons and fixed controls added to it.
constexpr PanelEntry Panel(const char* name) {
  PanelEntry p{};
  p.name = name;
  return p;
}
// Rows of `count` consecutive sliders whose end labels run from `firstLabel`.
PanelEntry SliderPanel(const char* name, int firstSlider, int count, int firstLabel) {
  PanelEntry p = Panel(name);
  p.rowCount = int8_t(count);
  for (int r = 0; r < count; ++r) p.rows[r] = Row(firstSlider + r, firstLabel + 2 * r, firstLabel + 2 * r + 1);
  return p;
}
constexpr PanelEntry WithButtons(PanelEntry p, std::initializer_list<cv::PanelButton> buttons) {
  for (const cv::PanelButton& b : buttons) p.buttons[p.buttonCount++] = b;
  return p;
}
constexpr PanelEntry WithFixed(PanelEntry p, std::initializer_list<cv::PanelFixed> fixed) {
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
PanelEntry ColorMatchPanel(const char* name, int firstSlider, cv::PanelButton matchSlot) {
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

const PanelEntry kPanels[kPanelCount] = {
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

// ---- sliders -----------------------------------------------------------------

// A title click also resets the reference the row names (one channel, or the
// whole triple).
void ResetTitleReference(const SliderRow& row) { ResetFitReference(gFitReferences, row); }

// ---- lists and check boxes ---------------------------------------------------

const char* const kMatteSources[] = {"None", "FG Image", "BG Image"};

struct SwitchBinding {
  int id;
  int16_t CntrlRecord::*field;
};
const SwitchBinding kCheckBoxes[] = {
    {IDC_FG_INVERT, &CntrlRecord::fgMatteInvert},         {IDC_BG_INVERT, &CntrlRecord::bgMatteInvert},
    {IDC_MATTE_OUT_ENABLE, &CntrlRecord::matteOutEnable}, {IDC_MATTE_OUT_INVERT, &CntrlRecord::matteOutInvert},
    {IDC_MATTE_ONLY, &CntrlRecord::matteOnly},            {IDC_TEST_ENABLED, &CntrlRecord::bgTestEnable},
};
const SwitchBinding kSourceLists[] = {
    {IDC_FG_MATTE_LIST, &CntrlRecord::fgMatteSource},
    {IDC_BG_MATTE_LIST, &CntrlRecord::bgMatteSource},
};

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
    .helpFile = "Corvaline.hlp",
    .panels = kPanels,
    .panelCount = kPanelCount,
    .sliders = {CompositorSliderTable(), ResetTitleReference},
    .views = {kPreviewImageCount, kInputCount, {"Foreground", "Background", "Matte", "Composite"},
              {kFgImage, kBgImage, kMatteImage, kCompositeImage}, kViewCount, kCompositeView},
    .sampleButtons = {IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_IGNORE_POINTS, IDC_WHITE_MATTE, IDC_FG_TO_BG,
                      IDC_BG_TO_FG},
    .sampleButtonCount = 6,
    .fillLists = FillLists,
    .showRecordControls = ShowRecordControls,
    .command = OnCommand,
    .dropperRule = CompositorDropperRule,
    .resetReferences = ResetFitReferences,
    .referencePanel = kBlackMattePanel,
    .anySampleButtons = {},
    .anySampleButtonCount = 0,  // Backing Color and Ignore Data Points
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
