#include "hosts/windows/shell/keyboard_hook.h"

#include <cstdint>

#include "hosts/windows/shell/dialog_ids.h"
#include "hosts/windows/shell/dialog_state.h"
#include "hosts/windows/shell/module_state.h"
#include "hosts/windows/shell/panels.h"
#include "hosts/windows/shell/preview.h"
#include "hosts/windows/shell/setup_run.h"

namespace cv {
namespace {

// Bits of a keyboard hook's key data.
constexpr LPARAM kAltContextBit = LPARAM(1) << 29;
constexpr LPARAM kPreviousStateBit = LPARAM(1) << 30;  // key release or auto-repeat

void Beep() { MessageBeep(MB_OK); }

// Over the preview with the zoom tool, the cursor follows the Alt key at once.
void FollowAltKey(LPARAM keyData) {
  POINT p;
  if (!GetCursorPos(&p) || !ScreenToClient(gDialog, &p)) return;
  if (!InPreview(p.x, p.y) || gTool != kToolZoom) return;
  SetCursor(gGUI->cursors[(keyData & kAltContextBit) ? kZoomOutCursor : kZoomInCursor]);
}

// Enter: a changed frame number selects its frame (held to 0..gLastFrame,
// with a beep at either end); then the shown panel's typed numbers are
// applied and the preview rendered, whether or not the frame changed.
void ApplyEnter() {
  const int64_t typed = UnsignedBoxNumber(IDC_FRAME_NUMBER);
  if (typed != gFrame) {
    int32_t frame = static_cast<int32_t>(typed);
    if (typed <= 0) {
      frame = 0;
      SetDlgItemInt(gDialog, IDC_FRAME_NUMBER, 0, FALSE);
      Beep();
    } else if (typed >= gLastFrame) {
      frame = gLastFrame;
      SetDlgItemInt(gDialog, IDC_FRAME_NUMBER, UINT(frame), FALSE);
      Beep();
    }
    gFrame = frame;
    SetScrollPos(GetDlgItem(gDialog, IDC_FRAME_SCROLL), SB_CTL, frame, TRUE);
    FetchInputs(gFrame);
  }
  CopyRecordTo(gUndoCopy);
  ApplyTypedValues();
  EnableWindow(GetDlgItem(gDialog, IDC_UNDO), TRUE);
}

LRESULT CALLBACK KeyboardHook(int code, WPARAM key, LPARAM keyData) {
  if (code == HC_ACTION && gDialog && gGUI) {
    try {
      FollowAltKey(keyData);
      if ((keyData & kPreviousStateBit) && key == VK_RETURN) ApplyEnter();
    } catch (...) {
      // Nothing may unwind into the system's hook chain: the setup run ends.
      if (gSetupRun) gSetupRun->Fail(std::current_exception());
    }
  }
  return CallNextHookEx(gKeyHook, code, key, keyData);
}

}  // namespace

void KeyboardHookOwner::Install() {
  Remove();
  hook_.reset(SetWindowsHookExA(WH_KEYBOARD, KeyboardHook, gModule, GetCurrentThreadId()));
  gKeyHook = hook_.get();
}

void KeyboardHookOwner::Remove() {
  hook_.reset();
  gKeyHook = nullptr;
}

}  // namespace cv
