/*
 * Connects a command to the host's callback library: Bind loads it and looks up each procedure
 * through the library's own lookup function, and ZoneCalls wraps the results in plain functions
 * with a context pointer for the render driver.
 */
#include "hosts/windows/shell/host_callbacks.h"

#include "framework/host_entry.h"

namespace cv {
namespace {

// Converts a looked-up procedure to its real type.
template <typename Fn>
Fn ProcAs(FARPROC proc) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

}  // namespace

bool HostFolderPath(const HostRecord& host, const char* fileName, char (&path)[MAX_PATH]) {
  const char* folder = reinterpret_cast<const char*>(static_cast<uintptr_t>(host.folderPath));
  return JoinHostFolder(folder, MAX_PATH, fileName, path, MAX_PATH);
}

bool CallbackLibrary::Bind(const HostRecord& host, bool withFrames) {
  // Rebinding starts from null callbacks, so an early return leaves no pointer into an earlier
  // library.
  Release();
  char path[MAX_PATH];
  if (!HostFolderPath(host, "callback.dll", path)) return false;
  library_.reset(LoadLibraryA(path));
  if (!library_) return false;
  const auto lookup =
      ProcAs<GetCallBackProcAddressFn>(GetProcAddress(library_.get(), "GetCallBackProcAddress"));
  if (!lookup) return false;
  callbacks_.progressIndicate = ProcAs<ProgressIndicateFn>(lookup("ProgressIndicate"));
  callbacks_.testAbort = ProcAs<TestAbortFn>(lookup("TestAbort"));
  if (withFrames) callbacks_.getFrame = ProcAs<VEffGetFrameProcFn>(lookup("VEffGetFrameProc"));
  return true;
}

void CallbackLibrary::Release() {
  // The pointers go first, since unloading makes their addresses invalid.
  callbacks_ = HostCallbacks{};
  library_.reset();
}

namespace {

void CallProgress(void* context, int32_t current, int32_t total) {
  static_cast<const HostCallbacks*>(context)->progressIndicate(current, total);
}
int32_t CallTestAbort(void* context) { return static_cast<const HostCallbacks*>(context)->testAbort(); }

}  // namespace

ZoneHostCalls CallbackLibrary::ZoneCalls() const {
  ZoneHostCalls calls;
  // The context points into this object, so the calls hold only until Release or destruction. Both
  // wrappers cast it back to const.
  calls.context = const_cast<HostCallbacks*>(&callbacks_);
  // A null callback gets no wrapper, since the wrappers call without checking.
  if (callbacks_.progressIndicate) calls.progress = CallProgress;
  if (callbacks_.testAbort) calls.testAbort = CallTestAbort;
  return calls;
}

}  // namespace cv
