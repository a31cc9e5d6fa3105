#include "hosts/windows/shell/dialog_shell.h"

#include <windows.h>
#include <windowsx.h>

#include "hosts/windows/shell/dialog_ids.h"
#include "hosts/windows/shell/dialog_state.h"
#include "hosts/windows/shell/keyboard_hook.h"
#include "hosts/windows/shell/module_state.h"
#include "hosts/windows/shell/panels.h"
#include "hosts/windows/shell/preview.h"
#include "hosts/windows/shell/run_zones.h"
#include "hosts/windows/shell/sampling_tools.h"
#include "hosts/windows/shell/settings_files.h"
#include "hosts/windows/shell/setup_run.h"

namespace cv {
namespace {

// Geometry of the compact window, in client pixels.
constexpr int kToolGap = 5;          // between two tool icons
constexpr int kToolWidth = 32;       // tools 2 to 4
constexpr int kToolFrameMargin = 5;  // etched frame around the icons
constexpr int kPreviewControlWidth = kPreviewWidth + 2 * kPreviewFrame;
constexpr int kPreviewControlHeight = kPreviewHeight + 2 * kPreviewFrame;
constexpr int kReadoutGap = 5;
constexpr int kReadoutValueDrop = 8;  // value texts below the preview
constexpr int kReadoutLabelDrop = 9;  // "R:", "G:", "B:" below the preview
constexpr int kFrameBoxDrop = 8;
constexpr int kFrameScrollDrop = 10;
constexpr int kFrameScrollGap = 5;
constexpr int kFrameDigits = 5;
constexpr int kWindowRightMargin = 20;   // beyond the preview's right edge
constexpr int kWindowBottomMargin = 40;  // below button 17
constexpr int kSplashWidth = 540;
constexpr int kSplashHeight = 368;

constexpr int kFirstPluginCursor = IDCUR_DROPPER;

void Close(HWND dialog, LPARAM result) { SendMessageA(dialog, WM_CLOSE, 0, result); }

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

void Place(int id, int x, int y, int width, int height) {
  SetWindowPos(GetDlgItem(gDialog, id), nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}
// Moves a control so that its right edge is at `right`, keeping its size.
int PlaceRightAligned(int id, int right, int top) {
  const RECT r = ControlRect(id);
  const int left = right - Width(r);
  Place(id, left, top, Width(r), Height(r));
  return left;
}

void FillList(int id, const char* const* names, int count, int selection) {
  for (int i = 0; i < count; ++i) SendDlgItemMessageA(gDialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(names[i]));
  SendDlgItemMessageA(gDialog, id, CB_SETCURSEL, WPARAM(selection), 0);
}

// The plug-in's cursors and icons are loaded unshared, so that they are the
// setup run's to destroy; the arrow and the hourglass are the system's.
template <typename Handle>
Handle LoadOwnImage(int id, UINT type) {
  return static_cast<Handle>(LoadImageA(gModule, MAKEINTRESOURCEA(id), type, 0, 0, LR_DEFAULTSIZE));
}

void LoadCursorsAndIcons(DialogResources& resources) {
  for (int i = 0; i < kIconCount; ++i) {
    resources.icons[i].reset(LoadOwnImage<HICON>(IDI_TOOL_DROPPER + i, IMAGE_ICON));
    gGUI->icons[i] = resources.icons[i].get();
  }
  gGUI->cursors[kArrowCursor] = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  gGUI->cursors[kWaitCursor] = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT));
  for (int c = kDropperCursor; c < kCursorCount; ++c) {
    UniqueCursor& cursor = resources.cursors[c - kDropperCursor];
    cursor.reset(LoadOwnImage<HCURSOR>(kFirstPluginCursor + c - kDropperCursor, IMAGE_CURSOR));
    gGUI->cursors[c] = cursor.get();
  }
}

void PlaceToolIcons() {
  gGUI->tools[0] = ControlRect(IDC_TOOL_1);
  for (int n = 1; n < kToolCount; ++n) {
    RECT r = ControlRect(ToolControl(n + 1));
    r.left = gGUI->tools[n - 1].right + kToolGap;
    r.right = r.left + kToolWidth;
    gGUI->tools[n] = r;
  }
}

void PlacePreview() {
  const RECT frame = ControlRect(IDC_PREVIEW);
  Place(IDC_PREVIEW, frame.left, frame.top, kPreviewControlWidth, kPreviewControlHeight);
  gPreviewX = frame.left + kPreviewFrame;
  gPreviewY = frame.top + kPreviewFrame;
  SetRect(&gGUI->preview, gPreviewX, gPreviewY, gPreviewX + kPreviewWidth, gPreviewY + kPreviewHeight);
}

void PlaceToolFrame() {
  const RECT& first = gGUI->tools[0];
  const int left = first.left - kToolFrameMargin;
  const int top = first.top - kToolFrameMargin;
  const int right = gGUI->tools[kToolCount - 1].right + kToolFrameMargin;
  Place(IDC_TOOL_FRAME, left, top, right - left, Height(first) + 2 * kToolFrameMargin);
}

void PlaceLogo() {
  const RECT logo = ControlRect(IDC_LOGO);
  const RECT button = ControlRect(IDC_IGNORE_POINTS);
  const int top = button.bottom - Height(logo);
  Place(IDC_LOGO, logo.left, top, Width(logo), Height(logo));
  SetRect(&gGUI->logo, logo.left, top, logo.right, top + Height(logo));
}

void PlaceViewList() {
  PlaceRightAligned(IDC_VIEW_LIST, gGUI->preview.right + kReadoutGap, ControlRect(IDC_VIEW_LIST).top);
}

// The readout under the preview, right to left; returns its leftmost edge.
int PlaceReadout() {
  const int below = gGUI->preview.bottom;
  struct Item {
    int id;
    int drop;
  };
  const Item items[] = {{IDC_READOUT_B, kReadoutValueDrop}, {IDC_READOUT_B_LABEL, kReadoutLabelDrop},
                        {IDC_READOUT_G, kReadoutValueDrop}, {IDC_READOUT_G_LABEL, kReadoutLabelDrop},
                        {IDC_READOUT_R, kReadoutValueDrop}, {IDC_READOUT_R_LABEL, kReadoutLabelDrop}};
  int right = gGUI->preview.right + kReadoutGap;
  int left = right;
  for (const Item& item : items) {
    left = PlaceRightAligned(item.id, right, below + item.drop);
    right = left - kReadoutGap;
  }
  return left;
}

// Frame number and frame scrollbar under the preview's left part. The
// scrollbar ends a gap short of the readout's leftmost control ("R:"): the
// readout shares its line, so a scrollbar reaching to the blue value would
// run under the other five readout controls.
void PlaceFrameSelector(int readoutLeft) {
  const int below = gGUI->preview.bottom;
  const RECT box = ControlRect(IDC_FRAME_NUMBER);
  Place(IDC_FRAME_NUMBER, gGUI->preview.left - kPreviewFrame, below + kFrameBoxDrop, Width(box), Height(box));
  const RECT bar = ControlRect(IDC_FRAME_SCROLL);
  const int left = box.right + kFrameScrollGap;
  Place(IDC_FRAME_SCROLL, left, below + kFrameScrollDrop, readoutLeft - box.right - 2 * kFrameScrollGap, Height(bar));
}

void FillShellLists() {
  const DialogDescriptor& dialog = TheDialog();
  constexpr int kMaxPanels = 64;
  const char* panelNames[kMaxPanels];
  const int panels = dialog.panelCount < kMaxPanels ? dialog.panelCount : kMaxPanels;
  for (int p = 0; p < panels; ++p) panelNames[p] = dialog.panels[p].name;
  FillList(IDC_PANEL_LIST, panelNames, panels, 0);
  FillList(IDC_VIEW_LIST, dialog.views.viewNames, dialog.views.viewCount, gBackingKnown ? dialog.views.renderedView : 0);
  FillList(IDC_RESOLUTION_LIST, kResolutionNames, kResolutionCount, 0);
  if (dialog.fillLists) dialog.fillLists(gDialog);
}

void DisableOpeningButtons() {
  for (int id = IDC_BACKING_COLOR; id <= IDC_UNDO; ++id) EnableWindow(GetDlgItem(gDialog, id), FALSE);
  const DialogDescriptor& dialog = TheDialog();
  for (int i = 0; i < dialog.sampleButtons.count; ++i)
    EnableWindow(GetDlgItem(gDialog, dialog.sampleButtons.ids[i]), FALSE);
}

void SetUpFrameSelector() {
  gFrame = 0;
  gLastFrame = gHostSetup->frameCount - 1;
  gGUI->frameScrollbar = GetDlgItem(gDialog, IDC_FRAME_SCROLL);
  SetScrollRange(gGUI->frameScrollbar, SB_CTL, 0, gLastFrame, TRUE);
  SendDlgItemMessageA(gDialog, IDC_FRAME_NUMBER, EM_LIMITTEXT, kFrameDigits, 0);
  SetDlgItemInt(gDialog, IDC_FRAME_NUMBER, 0, TRUE);
}

void SizeAndCentreWindow() {
  const int width = gGUI->preview.right + kWindowRightMargin;
  const int height = ControlRect(IDC_IGNORE_POINTS).bottom + kWindowBottomMargin;
  const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  SetWindowPos(gDialog, nullptr, left, top, width, height, SWP_NOZORDER);
}

BOOL InitDialog(SetupRun& run, HWND dialog) {
  gDialog = dialog;
  run.resources.dc.Take(dialog);
  gGUI->dc = run.resources.dc.get();
  if (!gGUI->dc)
    MessageBoxA(dialog, "Get device context failed.", "PROBLEM", MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
  LoadCursorsAndIcons(run.resources);
  PlaceToolIcons();
  PlacePreview();
  RecordSlots();
  PlaceToolFrame();
  PlaceLogo();
  PlaceViewList();
  PlaceFrameSelector(PlaceReadout());
  SetUpSliders();
  ShowAllSliderValues();
  FillShellLists();
  HidePanel(0);
  ShowPanel(0);
  DisableOpeningButtons();
  if (TheDialog().showRecordControls) TheDialog().showRecordControls(dialog);
  SetUpFrameSelector();
  SizeAndCentreWindow();
  if (AllocatePreviewImages() != 0) return FALSE;  // no images: no fetch, no render
  FetchInputs(gFrame);
  if (gBackingKnown) {
    gView = ViewImage(TheDialog().views.renderedView);
    RenderPreview();  // the first paint shows it
  } else {
    gView = &gWorkImages[0];
  }
  return TRUE;
}

void Undo() {
  CopyRecordFrom(gUndoCopy);
  ShowControlValues();
  RenderAndRefresh();
  EnableWindow(GetDlgItem(gDialog, IDC_UNDO), FALSE);
}

INT_PTR CALLBACK SplashProc(HWND splash, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowPos(splash, nullptr, (GetSystemMetrics(SM_CXSCREEN) - kSplashWidth) / 2,
                   (GetSystemMetrics(SM_CYSCREEN) - kSplashHeight) / 2, kSplashWidth, kSplashHeight, SWP_NOZORDER);
      return TRUE;
    case WM_LBUTTONDOWN:
      EndDialog(splash, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

void LoadControlFileAndShow(HWND dialog) {
  if (!LoadControlFile(dialog)) return;
  ShowControlValues();
  RenderPreview();
  RefreshPreview(gView, true);
}

// Shared commands; false when `id` is not one of them.
bool SharedCommand(HWND dialog, int id, int notification) {
  const bool clicked = notification == BN_CLICKED;
  const bool selected = notification == CBN_SELCHANGE;
  switch (id) {
    case IDC_PANEL_LIST: if (selected) OnPanelListChange(); return true;
    case IDC_VIEW_LIST: if (selected) OnViewListChange(); return true;
    case IDC_RESOLUTION_LIST: if (selected) OnResolutionListChange(); return true;
    case IDC_CANCEL:
      if (!clicked) return true;
      CopyRecordFrom(gOpeningCopy);
      Close(dialog, 1);
      return true;
    case IDC_OK: if (clicked) Close(dialog, 0); return true;
    case IDC_HELP_BUTTON: if (clicked) WinHelpA(dialog, TheDialog().helpFile, HELP_CONTENTS, 0); return true;
    case IDC_LOGO: DialogBoxParamA(gModule, MAKEINTRESOURCEA(IDD_SPLASH), dialog, SplashProc, 0); return true;
    case IDC_RESET_PREFERENCES: if (clicked) ResetPreferences(); return true;
    case IDC_SAVE_PREFERENCES: if (clicked) SavePreferences(); return true;
    case IDC_SAVE_CONTROL_FILE: if (clicked) SaveControlFile(dialog); return true;
    case IDC_LOAD_CONTROL_FILE: if (clicked) LoadControlFileAndShow(dialog); return true;
    case IDC_TOOL_1:
    case IDC_TOOL_2:
    case IDC_TOOL_3:
    case IDC_TOOL_4: SelectTool(id - IDC_TOOL_1 + 1); return true;
    case IDC_UNDO: if (clicked) Undo(); return true;
    case IDC_IGNORE_POINTS: if (clicked) DisableSampleButtons(false); return true;
    case IDOK:      // Enter
    case IDCANCEL:  // Escape
      return true;  // neither closes the dialog
    default:
      return false;
  }
}

void OnCommand(HWND dialog, int id, int notification) {
  if (SharedCommand(dialog, id, notification)) return;
  if (TheDialog().command) TheDialog().command(dialog, id, notification);
}

// Left press: preview, logo, tool icons, slider titles; first match wins.
void OnLeftPress(HWND dialog, int x, int y) {
  const POINT p = {x, y};
  if (PtInRect(&gGUI->preview, p)) {
    if (gTool == kToolHand) SetCursor(gGUI->cursors[kHandClosedCursor]);
    ToolAction(x, y);
    return;
  }
  if (PtInRect(&gGUI->logo, p)) {
    OnCommand(dialog, IDC_LOGO, BN_CLICKED);
    return;
  }
  for (int n = 0; n < kToolCount; ++n) {
    if (PtInRect(&gGUI->tools[n], p)) {
      OnCommand(dialog, ToolControl(n + 1), BN_CLICKED);
      return;
    }
  }
  const int row = TitleSlotAt(x, y);
  if (row >= 0) ClickTitleSlot(row);
}

void OnHorizontalScroll(HWND scrollbar, int code, int position) {
  if (scrollbar && scrollbar == gGUI->frameScrollbar) {
    OnFrameScroll(code, position);
    return;
  }
  const int slider = SliderOfScrollbar(scrollbar);
  if (slider >= 0) StepSlider(slider, code, position);
}

INT_PTR HandleMessage(SetupRun& run, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return InitDialog(run, dialog);
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(dialog, &paint);
      DrawToolIcons();
      RefreshPreview(gView, true);
      EndPaint(dialog, &paint);
      return TRUE;
    }
    case WM_CLOSE:
      run.keyHook.Remove();
      WinHelpA(dialog, TheDialog().helpFile, HELP_QUIT, 0);
      EndDialog(dialog, lParam);
      return TRUE;
    case WM_DESTROY:
      // The DC goes back with its own window, while the window still exists.
      run.resources.dc.reset();
      gGUI->dc = nullptr;
      return FALSE;
    case WM_COMMAND:
      OnCommand(dialog, LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_HSCROLL:
      OnHorizontalScroll(reinterpret_cast<HWND>(lParam), LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_MOUSEMOVE:
      OnPreviewMouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return TRUE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      OnLeftPress(dialog, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return TRUE;
    case WM_LBUTTONUP:
      OnToolRelease(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return TRUE;
    case WM_RBUTTONDOWN:
      ShowTimingInfo();
      return TRUE;
    default:
      return FALSE;
  }
}

// The setup run is reached here, once, for every message.
INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  gDialog = dialog;
  SetupRun* run = gSetupRun;
  if (!run || !gGUI) return FALSE;
  try {
    return HandleMessage(*run, dialog, message, wParam, lParam);
  } catch (...) {
    // Nothing may unwind through the dialog manager: the dialog ends and the
    // setup command takes the exception over.
    run->Fail(std::current_exception());
    return TRUE;
  }
}

}  // namespace

void RunSetupDialog(HostRecord& host) {
  HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(host.ownerWindow));
  DialogBoxParamA(gModule, MAKEINTRESOURCEA(IDD_SETUP), owner, SetupDialogProc, reinterpret_cast<LPARAM>(&host));
  gDialog = nullptr;
}

}  // namespace cv
