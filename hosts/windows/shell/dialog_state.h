// Working state of one setup run and the window resources record of its
// dialog. Valid from the start of a setup command to its return; nothing of it
// survives except what was written into the control record (and any file the
// user saved). Everything runs on the host's thread, except that the zone
// workers of a preview render read the preview images and the record.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "framework/preview_tools.h"
#include "framework/zones.h"
#include "hosts/windows/shell/dialog_descriptor.h"
#include "hosts/windows/shell/host_callbacks.h"

namespace cv {

// Large enough for the control record of every plug-in.
constexpr size_t kMaxRecordBytes = 512;

struct PreviewImage;

extern uint8_t gOpeningCopy[kMaxRecordBytes];  // Cancel restores it
extern uint8_t gUndoCopy[kMaxRecordBytes];     // one-level Undo
extern struct GUIrecord* gGUI;
extern HWND gDialog;
extern HHOOK gKeyHook;
extern int32_t gBackingKnown;  // 1 once a backing colour is established
extern int32_t gFrame;         // frame shown in the preview
extern int32_t gLastFrame;     // highest selectable frame
extern int16_t gResolution;    // preview resolution choice 1..4
extern int32_t gImageWidth;
extern int32_t gImageHeight;
extern float gZoom;            // image pixels per preview pixel
extern int32_t gPanX;          // image position of the preview's top-left pixel
extern int32_t gPanY;
extern int32_t gPreviewX;      // client position of the preview's top-left pixel
extern int32_t gPreviewY;
extern PreviewImage* gView;    // the image shown, or null
extern int16_t gTool;          // 1 dropper, 2 zoom, 3 hand, 4 wipe
extern int16_t gPanel;         // index of the panel shown
extern int16_t gFGPixelCount;
extern int16_t gBGPixelCount;
extern SamplePixel gFGPixels[kMaxSamples];
extern SamplePixel gBGPixels[kMaxSamples];
extern int16_t gFGAverage[kSampleChannels];
extern int16_t gBGAverage[kSampleChannels];

// Host callbacks of the running setup command: the preview renders report
// progress and poll abort through them, FetchInputs asks for frames.
extern HostCallbacks gSetupCallbacks;
extern ZoneHostCalls gSetupZoneCalls;

enum ToolNumber : int16_t { kToolDropper = 1, kToolZoom = 2, kToolHand = 3, kToolWipe = 4 };

// Cursors held by the GUIrecord, in its order.
enum CursorSlot {
  kArrowCursor,
  kWaitCursor,
  kDropperCursor,    // 100
  kZoomInCursor,     // 101
  kZoomOutCursor,    // 102
  kHandOpenCursor,   // 103
  kWipeCursor,       // 104
  kHandClosedCursor, // 105
  kCursorCount
};
constexpr int kIconCount = 8;  // icons 38 to 45

// Slot kinds of a slot row, in the order the GUIrecord groups them.
enum SlotKind { kEditSlot, kScrollbarSlot, kTitleSlot, kLeftLabelSlot, kRightLabelSlot, kSlotKinds };

// The window resources of the open dialog: a fixed part, then the plug-in's
// slot rows (all edit slots, then all scrollbar slots, ...) and one scrollbar
// handle per slider. Allocated as one fixed block per setup run.
struct GUIrecord {
  HDC dc;                          // the dialog's device context
  HCURSOR cursors[kCursorCount];
  HICON icons[kIconCount];
  RECT tools[4];                   // where each tool icon is drawn and clicked
  RECT preview;                    // 320 x 240 client pixels
  RECT logo;                       // click opens the About splash
  RECT buttonSlots[kButtonSlots];  // places of buttons 15 to 18
  HWND frameScrollbar;             // control 10
  // Followed by kSlotKinds x slot rows RECTs, then the slider scrollbar handles.
};

// Bytes of the GUIrecord of the running plug-in.
size_t GUIrecordBytes();
RECT& Slot(SlotKind kind, int row);  // row 0..slot rows - 1
HWND& SliderScrollbar(int slider);

const DialogDescriptor& TheDialog();
int SlotRows();  // rows of the reference panel

// The running plug-in's record copy between the control record and a snapshot.
void CopyRecordFrom(const uint8_t* snapshot);
void CopyRecordTo(uint8_t* snapshot);

// Setup start: the working state of a fresh setup run.
void ResetWorkingState();

// Shows the cursor the GUIrecord holds in `slot` (nothing before it exists).
void SetCursorSlot(CursorSlot slot);
// The hourglass while a command works, the arrow when it is done.
inline void ShowWaitCursor() { SetCursorSlot(kWaitCursor); }
inline void ShowArrowCursor() { SetCursorSlot(kArrowCursor); }

}  // namespace cv
