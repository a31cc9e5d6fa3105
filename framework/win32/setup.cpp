#include "framework/win32/setup.h"

#include <windows.h>

#include <cstring>

#include "framework/win32/dialog_shell.h"
#include "framework/win32/dialog_state.h"
#include "framework/win32/host_callbacks.h"
#include "framework/win32/keyboard_hook.h"
#include "framework/win32/module_state.h"
#include "framework/win32/settings_files.h"

namespace cv {
namespace {

void Problem(const char* text, UINT icon) { MessageBoxA(nullptr, text, "PROBLEM", MB_OK | icon | MB_TASKMODAL); }

// Locks the instance's control record, or creates it: a zero-filled movable
// block filled from the preference file (or the factory defaults, which then
// become the preference file). Null after "Failed to create buffer for
// CntrlRecord." (the host's handle then stays 0).
HGLOBAL LockOrCreateRecord(HostRecord& host) {
  const PluginDescriptor& plugin = ThePlugin();
  HGLOBAL handle = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(host.controlHandle));
  if (handle) {
    // A block smaller than the record (a foreign host's) would be edited past its end.
    gControls = GlobalSize(handle) >= plugin.recordSize ? GlobalLock(handle) : nullptr;
    if (!gControls) {
      Problem("Failed to create buffer for CntrlRecord.", MB_ICONSTOP);
      return nullptr;
    }
    gBackingKnown = 1;
    return handle;
  }
  handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, plugin.recordSize);
  gControls = handle ? GlobalLock(handle) : nullptr;
  if (!gControls) {
    if (handle) GlobalFree(handle);
    Problem("Failed to create buffer for CntrlRecord.", MB_ICONSTOP);
    return nullptr;
  }
  host.controlHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
  LoadPreferences();
  gBackingKnown = 0;
  return handle;
}

void RunDialogOnRecord(HostRecord& host) {
  ResetWorkingState();
  InstallKeyboardHook();
  gGUI = static_cast<GUIrecord*>(GlobalAlloc(GPTR, GUIrecordBytes()));
  if (!gGUI) {
    Problem("Memory allocation of GUIrecord failed.", MB_ICONINFORMATION);
    RemoveKeyboardHook();
    return;
  }
  RunSetupDialog(host);
  RemoveKeyboardHook();  // WM_CLOSE removed it, unless the dialog never ran
  ReleaseDialogResources();
}

}  // namespace

void RunSetupCommand(HostRecord& host) {
  gHostSetup = &host;
  CallbackLibrary library;
  if (!library.Bind(host, true) || !library.callbacks().getFrame) {
    Problem("Callback function not found.", MB_ICONSTOP);
    return;
  }
  gSetupCallbacks = library.callbacks();
  gSetupZoneCalls = library.ZoneCalls();
  HGLOBAL handle = LockOrCreateRecord(host);
  if (handle) {
    CopyRecordTo(gOpeningCopy);
    CopyRecordTo(gUndoCopy);
    // Plug-ins without a setup dialog keep the record as it is.
    if (ThePlugin().dialog) RunDialogOnRecord(host);
    GlobalUnlock(handle);
  }
  gControls = nullptr;
  gSetupCallbacks = HostCallbacks{};
  gSetupZoneCalls = ZoneHostCalls{};
  gHostSetup = nullptr;
}

}  // namespace cv
