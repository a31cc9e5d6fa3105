// One setup run and everything it acquires, each resource held by its owner:
// the callback library, the lock of the control record, the keyboard hook,
// the preview images, the GUIrecord and the dialog's resources (its device
// context, the plug-in's cursors and icons). They are given back in the
// reverse order, on every path out of the setup command: the dialog's end,
// an early failure, or an exception. The dialog procedure and the keyboard
// hook reach the run through gSetupRun.
//
// The system's own names (gControls, gKeyHook, gGUI) keep pointing at what
// the owners hold, for as long as they hold it.
#pragma once

#include <windows.h>

#include <exception>

#include "framework/host_records.h"
#include "hosts/windows/shell/dialog_state.h"
#include "hosts/windows/shell/host_callbacks.h"
#include "hosts/windows/shell/keyboard_hook.h"
#include "hosts/windows/shell/unique_handle.h"

namespace cv {

// The lock of the control record: gControls while it stands.
class RecordLock {
 public:
  RecordLock() = default;
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  ~RecordLock() { Unlock(); }
  bool Lock(HGLOBAL block);
  void Unlock();

 private:
  LockedGlobal lock_;
};

// The GUIrecord block: gGUI while it stands.
class GUIrecordBlock {
 public:
  GUIrecordBlock() = default;
  GUIrecordBlock(const GUIrecordBlock&) = delete;
  GUIrecordBlock& operator=(const GUIrecordBlock&) = delete;
  ~GUIrecordBlock() { gGUI = nullptr; }
  bool Allocate();

 private:
  UniqueGlobal block_;
};

// The preview images (gWorkImages, gDisplayImage, gPreviousImage), freed
// when the run ends.
struct PreviewImagesOwner {
  PreviewImagesOwner() = default;
  PreviewImagesOwner(const PreviewImagesOwner&) = delete;
  PreviewImagesOwner& operator=(const PreviewImagesOwner&) = delete;
  ~PreviewImagesOwner();
};

// The dialog's device context and the cursors and icons loaded from the
// plug-in's resources. The GUIrecord holds copies of the handles; these own
// them. The system's arrow and hourglass are shared and stay the system's.
struct DialogResources {
  UniqueWindowDC dc;  // released with its window at WM_DESTROY
  UniqueCursor cursors[kCursorCount - kDropperCursor];
  UniqueIcon icons[kIconCount];
};

class SetupRun {
 public:
  SetupRun();
  SetupRun(const SetupRun&) = delete;
  SetupRun& operator=(const SetupRun&) = delete;
  ~SetupRun();

  // Declared in the order of acquisition; released in the reverse.
  CallbackLibrary library;
  RecordLock record;
  KeyboardHookOwner keyHook;
  PreviewImagesOwner images;
  GUIrecordBlock gui;
  DialogResources resources;

  // An exception caught in a dialog callback (it must not unwind through the
  // system's dialog manager); the dialog ends and the setup command rethrows it.
  void Fail(std::exception_ptr failure);
  void RethrowFailure();

 private:
  std::exception_ptr failure_;
};

// The running setup run, or null.
extern SetupRun* gSetupRun;

}  // namespace cv
