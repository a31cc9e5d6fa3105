#include "framework/win32/setup.h"

#include <windows.h>

#include <array>
#include <cstring>

#include "framework/win32/host_callbacks.h"
#include "framework/win32/module_state.h"
#include "framework/win32/settings_files.h"

namespace cv {
namespace {

// The record as the dialog opened on it; Cancel restores it.
std::array<uint8_t, 512> gOpeningCopy;
int32_t gBackingKnown = 0;

void Stop(const char* text) { MessageBoxA(nullptr, text, "PROBLEM", MB_OK | MB_ICONSTOP | MB_TASKMODAL); }

}  // namespace

void RunSetupCommand(HostRecord& host) {
  gHostSetup = &host;
  CallbackLibrary library;
  if (!library.Bind(host, true) || !library.callbacks().getFrame) {
    Stop("Callback function not found.");
    return;
  }
  const PluginDescriptor& plugin = ThePlugin();
  HGLOBAL handle = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(host.controlHandle));
  if (handle) {
    gControls = GlobalLock(handle);
    gBackingKnown = 1;
  } else {
    // A new instance: a zero-filled block, filled from the preference file.
    handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, plugin.recordSize);
    gControls = handle ? GlobalLock(handle) : nullptr;
    if (!gControls) {
      if (handle) GlobalFree(handle);
      Stop("Failed to create buffer for CntrlRecord.");
      return;
    }
    host.controlHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
    LoadPreferences();
    gBackingKnown = 0;
  }
  if (!gControls) {
    Stop("Failed to create buffer for CntrlRecord.");
    return;
  }
  plugin.copyRecord(gControls, gOpeningCopy.data());
  // The setup dialog runs here.
  GlobalUnlock(handle);
  gControls = nullptr;
}

}  // namespace cv
