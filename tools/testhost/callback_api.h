// The test host's callback library: what a host serves to plug-ins through
// "callback.dll", plus control functions the test host uses to configure it
// and to read back every call the plug-in made.
#pragma once

#include <windows.h>

#include <cstdint>

extern "C" {

// Served to plug-ins.
__declspec(dllexport) FARPROC __stdcall GetCallBackProcAddress(const char* name);

// Frame source for VEffGetFrameProc, set by the host executable.
using TestHostFrameSource = void (*)(int32_t frame, int32_t source, void* buffer, int32_t width, int32_t height,
                                     int32_t context);

struct TestHostProgressCall {
  DWORD thread;
  int32_t current;
  int32_t total;
};

struct TestHostFrameCall {
  DWORD thread;
  int32_t frame, source, width, height, context;
};

__declspec(dllexport) void TestHostReset();
// TestAbort answers non-zero when the last progress call before it was for
// `row` (the row index within zone 0); -1 never aborts.
__declspec(dllexport) void TestHostSetAbortRow(int32_t row);
// GetCallBackProcAddress answers null for `name`.
__declspec(dllexport) void TestHostHide(const char* name);
__declspec(dllexport) void TestHostSetFrameSource(TestHostFrameSource source);

__declspec(dllexport) int32_t TestHostLookupCount();
__declspec(dllexport) int32_t TestHostProgressCount();
__declspec(dllexport) TestHostProgressCall TestHostProgressAt(int32_t i);
__declspec(dllexport) int32_t TestHostAbortCount();
__declspec(dllexport) DWORD TestHostAbortThread();
__declspec(dllexport) int32_t TestHostFrameCount();
__declspec(dllexport) TestHostFrameCall TestHostFrameAt(int32_t i);
}
