#include "framework/win32/sampling_tools.h"

#include <windows.h>

#include "framework/win32/dialog_ids.h"
#include "framework/win32/dialog_state.h"
#include "framework/win32/preview.h"

namespace cv {

void DrawToolIcons() {
  if (!gGUI || !gGUI->dc) return;
  for (int tool = 1; tool <= kToolCount; ++tool) {
    const bool current = tool == gTool;
    HICON icon = gGUI->icons[ToolIcon(tool, current) - IDI_TOOL_DROPPER];
    DrawIcon(gGUI->dc, gGUI->tools[tool - 1].left, gGUI->tools[tool - 1].top, icon);
  }
}

void SelectTool(int tool) {
  if (tool < 1 || tool > kToolCount) return;
  gTool = static_cast<int16_t>(tool);
  DrawToolIcons();
}

void ToolAction(int /*x*/, int /*y*/) {
  // The press of each tool (dropper samples, zoom steps, the hand's pan loop
  // and the wipe's comparison loop) is handled here once the sampling tools
  // are built; until then a press in the preview changes nothing.
}

void OnToolRelease(int x, int y) {
  if (!gGUI) return;
  if (!InPreview(x, y)) {
    SetCursor(gGUI->cursors[kArrowCursor]);
    return;
  }
  switch (gTool) {
    case kToolDropper: SetCursor(gGUI->cursors[kDropperCursor]); break;
    case kToolZoom: SetCursor(gGUI->cursors[GetKeyState(VK_MENU) < 0 ? kZoomOutCursor : kZoomInCursor]); break;
    case kToolHand: SetCursor(gGUI->cursors[kHandOpenCursor]); break;
    case kToolWipe:
      RefreshPreview(gView, false);
      SetCursor(gGUI->cursors[kWipeCursor]);
      break;
    default: break;
  }
}

void DisableSampleButtons(bool render) {
  const DialogDescriptor& dialog = TheDialog();
  for (int i = 0; i < dialog.sampleButtonCount; ++i)
    EnableWindow(GetDlgItem(gDialog, dialog.sampleButtons[i]), FALSE);
  if (render) RenderAndRefresh();
  gFGPixelCount = 0;
  gBGPixelCount = 0;
}

}  // namespace cv
