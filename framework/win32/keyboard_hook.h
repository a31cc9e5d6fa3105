// The setup run's keyboard hook: a thread hook of the dialog's thread that
// sees every key event before the dialog does. Enter applies the numbers
// typed into the frame box and the shown panel's number boxes; Alt switches
// the zoom tool's cursor over the preview. Every event is passed on.
#pragma once

#include <windows.h>

namespace cv {

// Installs gKeyHook for the calling thread (setup start).
void InstallKeyboardHook();
// Removes gKeyHook when it is installed (WM_CLOSE, and every early end of
// the setup command).
void RemoveKeyboardHook();

}  // namespace cv
