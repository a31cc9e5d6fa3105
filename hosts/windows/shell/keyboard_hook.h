// The setup run's keyboard hook: a thread hook of the dialog's thread that
// sees every key event before the dialog does. Enter applies the numbers
// typed into the frame box and the shown panel's number boxes; Alt switches
// the zoom tool's cursor over the preview. Every event is passed on.
#pragma once

#include <windows.h>

#include "hosts/windows/shell/unique_handle.h"

namespace cv {

// Owns gKeyHook: installed for the calling thread at setup start, removed at
// WM_CLOSE or, at the latest, when the setup run ends.
class KeyboardHookOwner {
 public:
  KeyboardHookOwner() = default;
  KeyboardHookOwner(const KeyboardHookOwner&) = delete;
  KeyboardHookOwner& operator=(const KeyboardHookOwner&) = delete;
  ~KeyboardHookOwner() { Remove(); }
  void Install();
  void Remove();

 private:
  UniqueHook hook_;
};

}  // namespace cv
