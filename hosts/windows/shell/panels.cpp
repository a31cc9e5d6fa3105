/*
 * Moves the setup dialog's controls between panel slots and keeps each slider's box, thumb and
 * record value in step. RecordSlots must read the reference panel's positions before they are
 * moved; ShowPanel then places controls in those slots. Scrollbar input goes to the box first, is
 * read back through BoxNumber and reaches the control record through ApplySliderPosition;
 * ShowSliderValue goes the other way, from the record to box and thumb. Scrollbar steps and title
 * clicks copy the record into gUndoCopy before they change it.
 */
#include "hosts/windows/shell/panels.h"

#include "hosts/windows/shell/dialog_ids.h"
#include "hosts/windows/shell/dialog_state.h"
#include "hosts/windows/shell/module_state.h"
#include "hosts/windows/shell/preview.h"

namespace cv {
namespace {

// The number boxes hold three digits; a longer text (only a program can put
// one there) counts as the largest number they can hold.
constexpr UINT kLargestTypedNumber = 999;

const PanelEntry* PanelAt(int panel) {
  const DialogDescriptor& dialog = TheDialog();
  if (panel < 0 || panel >= dialog.panelCount) return nullptr;
  return &dialog.panels[panel];
}

const SliderTable& Sliders() { return TheDialog().sliders.table; }
const SliderRow& RowOf(int slider) { return Sliders().rows[slider]; }
int EditOf(int slider) { return RowOf(slider).numberBoxId; }
int ScrollbarOf(int slider) { return RowOf(slider).sliderId; }

int SliderOfScrollbarId(int id) {
  for (int i = 0; i < Sliders().count; ++i)
    if (RowOf(i).sliderId == id) return i;
  return -1;
}

// The unsigned number in the slider's box; 0 when it does not parse.
int16_t BoxNumber(int slider) {
  const uint32_t n = UnsignedBoxNumber(EditOf(slider));
  // Limited before the cast so that it fits 16 bits: a text of 70000 gives 999, where a bare cast
  // would give 4464.
  return static_cast<int16_t>(n > kLargestTypedNumber ? kLargestTypedNumber : n);
}

void SetThumb(int slider, int position) { SetScrollPos(SliderScrollbar(slider), SB_CTL, position, TRUE); }
void SetThumbAndBox(int slider, int position) {
  SetThumb(slider, position);
  SetDlgItemInt(gDialog, EditOf(slider), UINT(position), FALSE);
}

void ApplyBoxNumber(int slider) { ApplySliderPosition(gControls, RowOf(slider), BoxNumber(slider)); }

void MoveRow(const PanelRow& row, int slotRow) {
  // kind indexes both this array and the slots, so the ids must stand in SlotKind order.
  const int ids[kSlotKinds] = {row.edit, row.scrollbar, row.title, row.leftLabel, row.rightLabel};
  for (int kind = 0; kind < kSlotKinds; ++kind) {
    const RECT& slot = Slot(static_cast<SlotKind>(kind), slotRow);
    MoveToSlot(ids[kind], slot.left, slot.top);
  }
}

}  // namespace

uint32_t UnsignedBoxNumber(int id) {
  char text[32] = "";
  GetDlgItemTextA(gDialog, id, text, sizeof text);
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return 0;
  uint64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + uint64_t(*p - '0');
    // Held at the limit after each digit, so the 64-bit product cannot overflow on long texts:
    // 4294967296 becomes 4294967295 and stays there.
    if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;
  }
  while (*p == ' ') ++p;
  // Spaces around the number are allowed, other text is not: " 12 " gives 12, "12a" gives 0.
  return *p ? 0 : static_cast<uint32_t>(n);
}

RECT ControlRect(int id) {
  RECT r = {};
  GetWindowRect(GetDlgItem(gDialog, id), &r);
  MapWindowPoints(nullptr, gDialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void MoveToSlot(int id, int x, int y) {
  HWND control = GetDlgItem(gDialog, id);
  if (!control) return;
  SetWindowPos(control, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(control, nullptr, TRUE);
}

void MoveAway(int id) { MoveToSlot(id, kAwayPosition, kAwayPosition); }

void RecordSlots() {
  const PanelEntry& reference = TheDialog().panels[TheDialog().referencePanel];
  for (int r = 0; r < reference.rowCount; ++r) {
    const PanelRow& row = reference.rows[r];
    Slot(kEditSlot, r) = ControlRect(row.edit);
    Slot(kScrollbarSlot, r) = ControlRect(row.scrollbar);
    Slot(kTitleSlot, r) = ControlRect(row.title);
    Slot(kLeftLabelSlot, r) = ControlRect(row.leftLabel);
    Slot(kRightLabelSlot, r) = ControlRect(row.rightLabel);
  }
  // Relies on the slot buttons having consecutive ids from IDC_BACKING_COLOR on.
  for (int b = 0; b < kButtonSlots; ++b) gGUI->buttonSlots[b] = ControlRect(IDC_BACKING_COLOR + b);
}

void ShowPanel(int panel) {
  const PanelEntry* entry = PanelAt(panel);
  if (!entry) return;
  for (int r = 0; r < entry->rowCount && r < SlotRows(); ++r) MoveRow(entry->rows[r], r);
  for (int b = 0; b < entry->buttonCount; ++b) {
    const PanelButton& button = entry->buttons[b];
    // Button slots count from 1; a button with a slot outside the range stays where it is.
    if (button.slot < 1 || button.slot > kButtonSlots) continue;
    const RECT& slot = gGUI->buttonSlots[button.slot - 1];
    MoveToSlot(button.id, slot.left, slot.top);
  }
  for (int f = 0; f < entry->fixedCount; ++f) MoveToSlot(entry->fixed[f].id, entry->fixed[f].x, entry->fixed[f].y);
  // Nothing is hidden here: the caller must first hide the old panel, while gPanel still names it.
  gPanel = static_cast<int16_t>(panel);
}

void HidePanel(int panel) {
  const PanelEntry* entry = PanelAt(panel);
  if (!entry) return;
  for (int r = 0; r < entry->rowCount; ++r) {
    const PanelRow& row = entry->rows[r];
    for (const int id : {row.edit, row.scrollbar, row.title, row.leftLabel, row.rightLabel}) MoveAway(id);
  }
  for (int b = 0; b < entry->buttonCount; ++b) MoveAway(entry->buttons[b].id);
  for (int f = 0; f < entry->fixedCount; ++f) MoveAway(entry->fixed[f].id);
}

void OnPanelListChange() {
  const LRESULT selection = SendDlgItemMessageA(gDialog, IDC_PANEL_LIST, CB_GETCURSEL, 0, 0);
  // Checked before hiding, so a missing or invalid selection leaves the current panel in place.
  if (selection == CB_ERR || !PanelAt(static_cast<int>(selection))) return;
  HidePanel(gPanel);
  ShowPanel(static_cast<int>(selection));
}

void SetUpSliders() {
  for (int i = 0; i < Sliders().count; ++i) {
    HWND scrollbar = GetDlgItem(gDialog, ScrollbarOf(i));
    SetScrollRange(scrollbar, SB_CTL, kSliderMinPosition, kSliderRangeMax, FALSE);
    // SliderOfScrollbar finds the slider by comparing with this handle.
    SliderScrollbar(i) = scrollbar;
    SendDlgItemMessageA(gDialog, EditOf(i), EM_LIMITTEXT, kSliderDigits, 0);
  }
}

void ShowSliderValue(int slider) {
  const int32_t position = SliderPosition(gControls, RowOf(slider));
  SetDlgItemInt(gDialog, EditOf(slider), UINT(position), FALSE);
  SetThumb(slider, position);
}

void ShowAllSliderValues() {
  for (int i = 0; i < Sliders().count; ++i) ShowSliderValue(i);
}

void ShowControlValues() {
  ShowAllSliderValues();
  if (TheDialog().showRecordControls) TheDialog().showRecordControls(gDialog);
}

int SliderOfScrollbar(HWND scrollbar) {
  // A null handle must not reach the loop, where it would match a slider whose scrollbar does not
  // exist.
  if (!gGUI || !scrollbar) return -1;
  for (int i = 0; i < Sliders().count; ++i)
    if (SliderScrollbar(i) == scrollbar) return i;
  return -1;
}

void TakeUndoSnapshot() {
  CopyRecordTo(gUndoCopy);
  EnableWindow(GetDlgItem(gDialog, IDC_UNDO), TRUE);
}

void StepSlider(int slider, int code, int position) {
  // The end of a scroll changes nothing; going on would replace the Undo snapshot with the value
  // just set.
  if (code == SB_ENDSCROLL) return;
  const bool tracking = code == SB_THUMBTRACK;
  // While the thumb is dragged the record keeps its value: only the thumb and
  // the box follow the mouse, and the release commits.
  if (tracking) CopyRecordTo(gUndoCopy);
  else TakeUndoSnapshot();

  // Steps start from the box, not the thumb, and stop at the range's ends: a page right from 95
  // gives 100, a page left from 4 gives 0.
  const int n = BoxNumber(slider);
  bool renders = true;
  switch (code) {
    case SB_LINELEFT: SetThumbAndBox(slider, n - 1 < 0 ? 0 : n - 1); break;
    case SB_LINERIGHT: SetThumbAndBox(slider, n + 1 > kSliderRangeMax ? kSliderRangeMax : n + 1); break;
    case SB_PAGELEFT: SetThumbAndBox(slider, n - 10 < 0 ? 0 : n - 10); break;
    case SB_PAGERIGHT: SetThumbAndBox(slider, n + 10 > kSliderRangeMax ? kSliderRangeMax : n + 10); break;
    case SB_THUMBPOSITION: SetThumbAndBox(slider, position); break;
    case SB_THUMBTRACK:
      if (position != n) SetThumbAndBox(slider, position);
      renders = false;
      break;
    default: renders = false; break;  // to the top or bottom: both stay
  }
  // Reads back the box the switch has just written; in the default case it applies the unchanged
  // number again.
  ApplyBoxNumber(slider);
  if (tracking) CopyRecordFrom(gUndoCopy);
  else if (renders) RenderAndRefresh();
}

void ApplyTypedValue(int slider) {
  const int16_t n = BoxNumber(slider);
  SetThumb(slider, n);
  ApplySliderPosition(gControls, RowOf(slider), n);
}

void ApplyTypedValues() {
  const PanelEntry* entry = PanelAt(gPanel);
  if (entry) {
    for (int r = 0; r < entry->rowCount; ++r) {
      // The scrollbar id is what ties a panel row to its slider; a row without a match is skipped.
      const int slider = SliderOfScrollbarId(entry->rows[r].scrollbar);
      if (slider >= 0) ApplyTypedValue(slider);
    }
  }
  // One render after the loop covers all rows.
  RenderAndRefresh();
}

int TitleSlotAt(int x, int y) {
  if (!gGUI) return -1;
  const POINT p = {x, y};
  for (int r = 0; r < SlotRows(); ++r)
    if (PtInRect(&Slot(kTitleSlot, r), p)) return r;
  return -1;
}

void ClickTitleSlot(int row) {
  TakeUndoSnapshot();
  const PanelEntry* entry = PanelAt(gPanel);
  // A slot that holds no title of the shown panel resets nothing.
  if (entry && row >= 0 && row < entry->rowCount) {
    const int slider = SliderOfScrollbarId(entry->rows[row].scrollbar);
    if (slider >= 0) {
      ClickSliderLabel(gControls, RowOf(slider));
      TheDialog().sliders.resetReference(RowOf(slider));
      // Reads the position back from the record, so it must follow the reset.
      ShowSliderValue(slider);
    }
  }
  RenderAndRefresh();
}

}  // namespace cv
