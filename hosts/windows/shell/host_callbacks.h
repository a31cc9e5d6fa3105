// The host's callback library, "callback.dll" in the folder the host names.
// It is loaded at the start of a setup command, or of a render command with a
// control record, and released when that command ends, whichever way.
#pragma once

#include <windows.h>

#include <cstdint>

#include "framework/host_records.h"
#include "framework/zones.h"
#include "hosts/windows/shell/unique_handle.h"

namespace cv {

// Host callbacks (standard Windows calling convention).
using GetCallBackProcAddressFn = FARPROC(WINAPI*)(const char* name);
using ProgressIndicateFn = int32_t(WINAPI*)(int32_t current, int32_t total);
using TestAbortFn = int32_t(WINAPI*)();
using VEffGetFrameProcFn = int32_t(WINAPI*)(int32_t frame, int32_t source, void* buffer, int32_t width,
                                            int32_t height, int32_t context);

struct HostCallbacks {
  ProgressIndicateFn progressIndicate = nullptr;
  TestAbortFn testAbort = nullptr;
  VEffGetFrameProcFn getFrame = nullptr;
};

// Owns the loaded library for one command.
class CallbackLibrary {
 public:
  CallbackLibrary() = default;
  CallbackLibrary(const CallbackLibrary&) = delete;
  CallbackLibrary& operator=(const CallbackLibrary&) = delete;
  ~CallbackLibrary() { Release(); }

  // Loads the library of `host`'s folder and asks it for "ProgressIndicate",
  // "TestAbort" and, when `withFrames`, "VEffGetFrameProc", in this order.
  // Returns false when the library or its lookup function is missing (the
  // callbacks then stay null).
  bool Bind(const HostRecord& host, bool withFrames);
  void Release();

  const HostCallbacks& callbacks() const { return callbacks_; }
  // Progress and abort in the render driver's form.
  ZoneHostCalls ZoneCalls() const;

 private:
  UniqueLibrary library_;
  HostCallbacks callbacks_;
};

// Appends `fileName` to the folder path at HostRecord offset 468 into a buffer
// of MAX_PATH characters. False when there is no folder or the result does not
// fit; the buffer then holds an empty string.
bool HostFolderPath(const HostRecord& host, const char* fileName, char (&path)[MAX_PATH]);

}  // namespace cv
