#include "hosts/windows/shell/setup.h"

#include <windows.h>

#include <cstring>

#include "hosts/windows/shell/dialog_shell.h"
#include "hosts/windows/shell/dialog_state.h"
#include "hosts/windows/shell/host_callbacks.h"
#include "hosts/windows/shell/keyboard_hook.h"
#include "hosts/windows/shell/module_state.h"
#include "hosts/windows/shell/settings_files.h"
#include "hosts/windows/shell/setup_run.h"

namespace cv {
namespace {

void Problem(const char* text, UINT icon) { MessageBoxA(nullptr, text, "PROBLEM", MB_OK | icon | MB_TASKMODAL); }

// Locks the instance's control record, or creates it: a zero-filled movable
// block filled from the preference file (or the factory defaults, which then
// become the preference file). False after "Failed to create buffer for
// CntrlRecord." (the host's handle then stays 0).
bool LockOrCreateRecord(HostRecord& host, RecordLock& record) {
  const PluginDescriptor& plugin = ThePlugin();
  HGLOBAL handle = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(host.controlHandle));
  if (handle) {
    // A block smaller than the record (a foreign host's) would be edited past its end.
    if (GlobalSize(handle) < plugin.recordSize || !record.Lock(handle)) {
      Problem("Failed to create buffer for CntrlRecord.", MB_ICONSTOP);
      return false;
    }
    gBackingKnown = 1;
    return true;
  }
  UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, plugin.recordSize));
  if (!block || !record.Lock(block.get())) {
    Problem("Failed to create buffer for CntrlRecord.", MB_ICONSTOP);
    return false;  // the block, if any, is freed
  }
  host.controlHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block.release()));  // the host's now
  LoadPreferences();
  gBackingKnown = 0;
  return true;
}

void RunDialogOnRecord(SetupRun& run, HostRecord& host) {
  ResetWorkingState();
  run.keyHook.Install();
  if (!run.gui.Allocate()) {
    Problem("Memory allocation of GUIrecord failed.", MB_ICONINFORMATION);
    return;
  }
  RunSetupDialog(host);
  run.RethrowFailure();
}

// The setup command's module state, cleared on every path out of it.
struct SetupCommandState {
  explicit SetupCommandState(HostRecord& host) { gHostSetup = &host; }
  ~SetupCommandState() {
    gSetupCallbacks = HostCallbacks{};
    gSetupZoneCalls = ZoneHostCalls{};
    gHostSetup = nullptr;
  }
};

}  // namespace

void RunSetupCommand(HostRecord& host) {
  SetupCommandState state(host);
  SetupRun run;  // releases what it holds in the reverse order, whichever way this ends
  if (!run.library.Bind(host, true) || !run.library.callbacks().getFrame) {
    Problem("Callback function not found.", MB_ICONSTOP);
    return;
  }
  gSetupCallbacks = run.library.callbacks();
  gSetupZoneCalls = run.library.ZoneCalls();
  if (!LockOrCreateRecord(host, run.record)) return;
  CopyRecordTo(gOpeningCopy);
  CopyRecordTo(gUndoCopy);
  // Plug-ins without a setup dialog keep the record as it is.
  if (ThePlugin().dialog) RunDialogOnRecord(run, host);
}

}  // namespace cv
