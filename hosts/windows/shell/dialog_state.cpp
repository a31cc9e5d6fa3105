#include "hosts/windows/shell/dialog_state.h"

#include <cstring>

#include "hosts/windows/shell/module_state.h"
#include "hosts/windows/shell/plugin.h"

namespace cv {

uint8_t gOpeningCopy[kMaxRecordBytes];
uint8_t gUndoCopy[kMaxRecordBytes];
GUIrecord* gGUI = nullptr;
HWND gDialog = nullptr;
HHOOK gKeyHook = nullptr;
int32_t gBackingKnown = 0;
int32_t gFrame = 0;
int32_t gLastFrame = 0;
int16_t gResolution = 1;
int32_t gImageWidth = 0;
int32_t gImageHeight = 0;
float gZoom = 1.0f;
int32_t gPanX = 0;
int32_t gPanY = 0;
int32_t gPreviewX = 0;
int32_t gPreviewY = 0;
PreviewImage* gView = nullptr;
int16_t gTool = kToolDropper;
int16_t gPanel = 0;
int16_t gFGPixelCount = 0;
int16_t gBGPixelCount = 0;
SamplePixel gFGPixels[kMaxSamples];
SamplePixel gBGPixels[kMaxSamples];
int16_t gFGAverage[kSampleChannels];
int16_t gBGAverage[kSampleChannels];

HostCallbacks gSetupCallbacks;
ZoneHostCalls gSetupZoneCalls;

const DialogDescriptor& TheDialog() { return *ThePlugin().dialog; }

int SlotRows() { return TheDialog().panels[TheDialog().referencePanel].rowCount; }

namespace {

RECT* SlotRects() { return reinterpret_cast<RECT*>(reinterpret_cast<uint8_t*>(gGUI) + sizeof(GUIrecord)); }

}  // namespace

size_t GUIrecordBytes() {
  return sizeof(GUIrecord) + sizeof(RECT) * kSlotKinds * size_t(SlotRows()) +
         sizeof(HWND) * size_t(TheDialog().sliders.table.count);
}

RECT& Slot(SlotKind kind, int row) { return SlotRects()[kind * SlotRows() + row]; }

HWND& SliderScrollbar(int slider) {
  HWND* handles = reinterpret_cast<HWND*>(SlotRects() + kSlotKinds * SlotRows());
  return handles[slider];
}

void SetCursorSlot(CursorSlot slot) {
  if (gGUI) SetCursor(gGUI->cursors[slot]);
}

void CopyRecordFrom(const uint8_t* snapshot) { ThePlugin().copyRecord(snapshot, gControls); }
void CopyRecordTo(uint8_t* snapshot) { ThePlugin().copyRecord(gControls, snapshot); }

void ResetWorkingState() {
  gZoom = 1.0f;
  gResolution = 1;
  gTool = kToolDropper;
  gPanX = 0;
  gPanY = 0;
  gPanel = 0;
  gFGPixelCount = 0;
  gBGPixelCount = 0;
  gView = nullptr;
  gFrame = 0;
  gDialog = nullptr;
  std::memset(gUndoCopy, 0, sizeof gUndoCopy);
  if (TheDialog().resetReferences) TheDialog().resetReferences();
}

}  // namespace cv
