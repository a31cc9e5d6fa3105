// callback.dll of the test host. Every callback call is recorded with the
// calling thread; a lock keeps the log sound even if a plug-in called from
// several threads at once (which the tests would then report).
#include "tools/testhost/callback_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

CRITICAL_SECTION gLock;

struct State {
  int32_t abortRow = -1;
  int32_t lookups = 0;
  std::set<std::string> hidden;
  std::vector<TestHostProgressCall> progress;
  int32_t aborts = 0;
  DWORD abortThread = 0;
  std::vector<TestHostFrameCall> frames;
  TestHostFrameSource frameSource = nullptr;
} gState;

class Locked {
 public:
  Locked() { EnterCriticalSection(&gLock); }
  ~Locked() { LeaveCriticalSection(&gLock); }
};

// Last progress row per thread, for the abort decision.
thread_local int32_t tLastRow = -1;

int32_t __stdcall ProgressIndicate(int32_t current, int32_t total) {
  Locked lock;
  gState.progress.push_back({GetCurrentThreadId(), current, total});
  tLastRow = current;
  return 0;
}

int32_t __stdcall TestAbort() {
  Locked lock;
  ++gState.aborts;
  gState.abortThread = GetCurrentThreadId();
  return (gState.abortRow >= 0 && tLastRow == gState.abortRow) ? 1 : 0;
}

int32_t __stdcall VEffGetFrameProc(int32_t frame, int32_t source, void* buffer, int32_t width, int32_t height,
                                   int32_t context) {
  TestHostFrameSource fill;
  {
    Locked lock;
    gState.frames.push_back({GetCurrentThreadId(), frame, source, width, height, context});
    fill = gState.frameSource;
  }
  if (fill) fill(frame, source, buffer, width, height, context);
  return 0;
}

}  // namespace

extern "C" {

FARPROC __stdcall GetCallBackProcAddress(const char* name) {
  Locked lock;
  ++gState.lookups;
  if (!name || gState.hidden.count(name)) return nullptr;
  if (std::strcmp(name, "ProgressIndicate") == 0) return reinterpret_cast<FARPROC>(ProgressIndicate);
  if (std::strcmp(name, "TestAbort") == 0) return reinterpret_cast<FARPROC>(TestAbort);
  if (std::strcmp(name, "VEffGetFrameProc") == 0) return reinterpret_cast<FARPROC>(VEffGetFrameProc);
  return nullptr;
}

void TestHostReset() {
  Locked lock;
  TestHostFrameSource source = gState.frameSource;
  gState = State{};
  gState.frameSource = source;
}
void TestHostSetAbortRow(int32_t row) {
  Locked lock;
  gState.abortRow = row;
}
void TestHostHide(const char* name) {
  Locked lock;
  gState.hidden.insert(name);
}
void TestHostSetFrameSource(TestHostFrameSource source) {
  Locked lock;
  gState.frameSource = source;
}
int32_t TestHostLookupCount() {
  Locked lock;
  return gState.lookups;
}
int32_t TestHostProgressCount() {
  Locked lock;
  return int32_t(gState.progress.size());
}
TestHostProgressCall TestHostProgressAt(int32_t i) {
  Locked lock;
  return gState.progress.at(size_t(i));
}
int32_t TestHostAbortCount() {
  Locked lock;
  return gState.aborts;
}
DWORD TestHostAbortThread() {
  Locked lock;
  return gState.abortThread;
}
int32_t TestHostFrameCount() {
  Locked lock;
  return int32_t(gState.frames.size());
}
TestHostFrameCall TestHostFrameAt(int32_t i) {
  Locked lock;
  return gState.frames.at(size_t(i));
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    InitializeCriticalSection(&gLock);
    // Count loads in the process environment, so the host can tell whether a
    // plug-in loaded the library even after it was released again.
    char count[16] = "0";
    GetEnvironmentVariableA("CORVALINE_CALLBACK_LOADS", count, sizeof count);
    const int loads = std::atoi(count) + 1;
    std::snprintf(count, sizeof count, "%d", loads);
    SetEnvironmentVariableA("CORVALINE_CALLBACK_LOADS", count);
  }
  return TRUE;
}
