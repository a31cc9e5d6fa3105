#include "hosts/windows/shell/dialog_commands.h"

#include "hosts/windows/shell/dialog_ids.h"
#include "hosts/windows/shell/module_state.h"
#include "hosts/windows/shell/panels.h"
#include "hosts/windows/shell/preview.h"
#include "hosts/windows/shell/settings_files.h"

namespace cv {

void PickBackingColor(void (*store)(const CurrentSample& sample), int shownImage) {
  const DialogDescriptor& dialog = TheDialog();
  ShowWaitCursor();
  CopyRecordTo(gUndoCopy);
  gBackingKnown = 1;
  // Every other setting returns to the user's preferences.
  LoadPreferences();
  store(CurrentSample{});
  ShowControlValues();
  for (int i = 0; i < dialog.sampleButtons.count; ++i)
    EnableWindow(GetDlgItem(gDialog, dialog.sampleButtons.ids[i]), FALSE);
  EnableButtons({IDC_UNDO}, FALSE);
  dialog.resetReferences();
  RenderPreview();
  RefreshPreview(&gWorkImages[shownImage], true);
  EnableButtons({IDC_UNDO}, TRUE);
  gFGPixelCount = 0;
  gBGPixelCount = 0;
  ShowArrowCursor();
}

DropperChoice RefuseDropperSample() {
  MessageBeep(MB_OK);
  MessageBoxA(nullptr, "Pixel selection must be\nfrom the Foreground or\nthe generated Matte.", "Eye Dropper",
              MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
  return {kDropperRefused, SampleSet::kForeground};
}

}  // namespace cv
