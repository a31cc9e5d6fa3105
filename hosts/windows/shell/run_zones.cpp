#include "hosts/windows/shell/run_zones.h"

#include <windows.h>

#include "hosts/windows/shell/fp_environment.h"
#include "hosts/windows/shell/module_state.h"

namespace cv {
namespace {

struct ZoneThreadArgument {
  const ZonePassRun* run;
  int32_t zone;
};

DWORD WINAPI ZoneThreadStart(void* parameter) {
  const auto* argument = static_cast<const ZoneThreadArgument*>(parameter);
  ExactFloatEnvironment environment;  // a new thread's settings are not ours to assume
  RunZoneRoutine(*argument->run, argument->zone);
  return 0;
}

uint32_t Win32TickCount() { return GetTickCount(); }

void RunPassOnWin32Threads(const ZonePassRun& run) {
  // The zone count is capped at the table size when it is read (entry), so
  // the tables below never overflow.
  HANDLE handles[kMaxZoneThreads];
  ZoneThreadArgument arguments[kMaxZoneThreads];
  const int32_t zones = run.zoneCount < kMaxZoneThreads ? run.zoneCount : kMaxZoneThreads;
  DWORD started = 0;
  for (int32_t z = 0; z < zones; ++z) {
    arguments[z] = ZoneThreadArgument{&run, z};
    HANDLE thread = CreateThread(nullptr, 0, ZoneThreadStart, &arguments[z], 0, nullptr);
    if (!thread) {
      RunZoneRoutine(run, z);  // no thread to be had: the zone runs here
      continue;
    }
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    handles[started++] = thread;
  }
  if (started > 0) WaitForMultipleObjects(started, handles, TRUE, INFINITE);
  for (DWORD i = 0; i < started; ++i) CloseHandle(handles[i]);
}

}  // namespace

ZonePlatform Win32ZonePlatform() {
  ZonePlatform platform;
  platform.tickCount = Win32TickCount;
  platform.runPass = RunPassOnWin32Threads;
  return platform;
}

void RunZones(const ZoneHostCalls& host) {
  void* inputs = gCommand == kCommandRender ? &gRenderInputs : nullptr;
  RunZones(gEngine, ThePlugin().preparePasses, inputs, host, Win32ZonePlatform());
}

void ShowTimingInfo() {
  MessageBoxA(nullptr, TimingInfoText(gZoneTime, gProcessTime).c_str(), "PROCESS TIMING INFO",
              MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
}

}  // namespace cv
