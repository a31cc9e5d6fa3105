/*
 * Runs a plug-in's setup command while a second thread plays a script of user actions on its
 * dialog, and prints what happens as "key: value" lines. RunSetupAction reads the options, fills
 * the host record, redirects some of the plug-in's imports and starts DriverThread; then it calls
 * the entry point, which blocks while the dialog is open. DriverThread finds the dialog and gives
 * each script line to RunStep, which looks its verb up in kSteps. Both threads share gDriver,
 * filled before the second one starts. The ledger is reported after the command has returned and
 * the driver has been waited for.
 */
#include "tools/testhost/setup_driver.h"

#include <commdlg.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/testhost/png_files.h"
#include "tools/testhost/callback_api.h"
#include "tools/testhost/handle_ledger.h"
#include "tools/testhost/iat_hook.h"
#include "tools/testhost/pictures.h"

namespace {

// ---- frames ----------------------------------------------------------------

std::vector<cv::Image> gInputs[2];

// A keyed pattern is drawn anew per frame; other pictures are fixed.
std::vector<std::string> gInputSpecs[2];

// The frame source given to callback.dll: fills the caller's buffer of width * height * 4 bytes
// from the --fg pictures (source 0) or the --bg pictures (source 1). A source without pictures
// gives zero bytes; bad arguments leave the buffer untouched.
void ServeFrame(int32_t frame, int32_t source, void* buffer, int32_t width, int32_t height, int32_t) {
  if (source < 0 || source > 1 || !buffer || width <= 0 || height <= 0) return;
  const auto& specs = gInputSpecs[source];
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (specs.empty()) {
    std::memset(out, 0, size_t(width) * size_t(height) * 4);
    return;
  }
  const size_t n = specs.size();
  // The pictures repeat as a cycle: with 3 of them, frame 4 shows picture 1. A negative frame
  // shows the first.
  const size_t index = frame < 0 ? 0 : size_t(frame) % n;
  cv::Image picture;
  if (specs[index].rfind("keyed:", 0) == 0) {
    LoadPicture(specs[index], frame < 0 ? 0 : frame, picture);
  } else {
    picture = gInputs[source][index];
  }
  // Nearest-neighbour resampling; both layouts are bottom-up.
  for (int32_t y = 0; y < height; ++y) {
    // The product is taken in 64 bits so that it cannot overflow. Because y < height, the result
    // stays below picture.height: from 486 rows to 243, row 242 takes source row 484.
    const int32_t sy = int32_t(int64_t(y) * picture.height / height);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t sx = int32_t(int64_t(x) * picture.width / width);
      std::memcpy(out + (size_t(y) * size_t(width) + size_t(x)) * 4,
                  picture.pixels.data() + (size_t(sy) * size_t(picture.width) + size_t(sx)) * 4, 4);
    }
  }
}

// ---- hooks in the plug-in's imports -----------------------------------------

std::string Escape(const std::string& text) {
  // Keeps a reported text on one output line and its quotes unambiguous: a line feed becomes the
  // two characters \n, and a quote or backslash gets a backslash before it.
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') { out += '\\'; out += c; }
    else out += c;
  }
  return out;
}

// Answers in place of WinHelpA: no help window opens, and TRUE lets the plug-in go on as if one
// had.
BOOL WINAPI CaptureWinHelp(HWND, LPCSTR file, UINT command, ULONG_PTR) {
  std::printf("winhelp: file=\"%s\" command=%u\n", file ? file : "", command);
  return TRUE;
}

BOOL WINAPI CaptureBeep(UINT type) {
  std::printf("beep: 0x%X\n", type);
  return TRUE;
}

using FileDialogFn = BOOL(WINAPI*)(LPOPENFILENAMEA);
// The functions the wrappers below call on to. RunSetupAction sets them from Patch, or from the
// host's own imports when the plug-in does not import the function.
FileDialogFn gRealOpen = nullptr;
FileDialogFn gRealSave = nullptr;

// Runs after the dialog has closed. The file name is printed on success only. The filter is a list
// of strings that each end in a null, so what appears is the first one: "Text\0*.txt\0" prints as
// Text.
void ReportFileDialog(const char* kind, LPOPENFILENAMEA ofn, BOOL result) {
  std::printf("filedialog-call: %s owner=%s filter=\"%s\" ext=\"%s\" result=%d file=\"%s\"\n", kind,
              ofn->hwndOwner ? "dialog" : "none", Escape(ofn->lpstrFilter ? ofn->lpstrFilter : "").c_str(),
              ofn->lpstrDefExt ? ofn->lpstrDefExt : "", result, result ? Escape(ofn->lpstrFile).c_str() : "");
}

// The real call returns when the user, or a "filedialog" step, has closed the dialog, so this
// report comes after the "filedialog:" line of the step that answered it.
BOOL WINAPI LoggedOpen(LPOPENFILENAMEA ofn) {
  const BOOL result = gRealOpen(ofn);
  ReportFileDialog("open", ofn, result);
  return result;
}
BOOL WINAPI LoggedSave(LPOPENFILENAMEA ofn) {
  const BOOL result = gRealSave(ofn);
  ReportFileDialog("save", ofn, result);
  return result;
}

using GlobalAllocFn = HGLOBAL(WINAPI*)(UINT, SIZE_T);
// What the plug-in's GlobalAlloc import led to before FailingAlloc took its place; requests that
// are not refused go on to it.
GlobalAllocFn gNextAlloc = nullptr;
SIZE_T gFailBytes = 0;  // every allocation of this size fails
int gFailNth = 0;       // when > 0, the plug-in's allocation of that number fails

// With gFailNth at 3 the counter goes 2, 1, 0 and the third call is refused; from then on it is 0
// and the first test switches the countdown off. A request refused for its size does not count
// down, because the || stops before it.
HGLOBAL WINAPI FailingAlloc(UINT flags, SIZE_T bytes) {
  if ((gFailBytes && bytes == gFailBytes) || (gFailNth > 0 && --gFailNth == 0)) {
    std::printf("alloc-refused: %lu\n", static_cast<unsigned long>(bytes));
    return nullptr;
  }
  return gNextAlloc(flags, bytes);
}

// The plug-in's C heap: after a "heap-fail" step the plug-in's next malloc,
// calloc or realloc fails, so that its operator new throws. (Only the next
// one: the runtime's unwinder itself allocates when it first throws.)
volatile LONG gHeapFailures = 0;
using MallocFn = void*(__cdecl*)(size_t);
using CallocFn = void*(__cdecl*)(size_t, size_t);
using ReallocFn = void*(__cdecl*)(void*, size_t);
MallocFn gRealMalloc = nullptr;
CallocFn gRealCalloc = nullptr;
ReallocFn gRealRealloc = nullptr;

// Uses up one armed failure. The interlocked decrement settles a race: if two threads both see 1,
// one gets 0 and fails, the other gets -1 and goes on to the real heap.
bool HeapFails() {
  if (gHeapFailures <= 0 || InterlockedDecrement(&gHeapFailures) < 0) return false;
  std::printf("heap-refused: 1\n");
  return true;
}
void* __cdecl FailingMalloc(size_t bytes) { return HeapFails() ? nullptr : gRealMalloc(bytes); }
void* __cdecl FailingCalloc(size_t count, size_t bytes) { return HeapFails() ? nullptr : gRealCalloc(count, bytes); }
void* __cdecl FailingRealloc(void* p, size_t bytes) { return HeapFails() ? nullptr : gRealRealloc(p, bytes); }

// Types PatchImport for one function signature, so that a replacement with the wrong signature for
// its saved pointer does not compile. Returns null when the plug-in does not import the function,
// which is why the callers that keep the result have a fallback.
template <typename Fn>
Fn Patch(HMODULE module, const char* dll, const char* name, Fn replacement) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(
      PatchImport(module, dll, name, reinterpret_cast<FARPROC>(reinterpret_cast<void*>(replacement)))));
}

// ---- the driver ----------------------------------------------------------------

struct Driver {
  HMODULE plugin = nullptr;
  cv::HostRecord* record = nullptr;
  // The thread that calls the plug-in's entry point. The window searches look at this thread's
  // windows, and frame calls are compared with it.
  DWORD hostThread = 0;
  std::vector<std::string> steps;
  // A GetTickCount value, tested between steps; a step already running is not cut short by it.
  DWORD deadline = 0;
  // Null until DriverThread has found the setup dialog; the helpers below rely on it being set
  // before the first step runs.
  HWND dialog = nullptr;
  // How many frame calls earlier "frames" steps have listed, so that the next one goes on from
  // there.
  int framesReported = 0;
  // True once the driver's input queue is joined to the host thread's; the join is made once and
  // kept for later keys.
  bool attached = false;
  volatile LONG setupReturned = 0;  // the setup command has returned: no dialog to wait for
};

// RunSetupAction fills the plug-in, record, thread, steps and deadline before it creates the
// driver thread, so they are read without a lock.
Driver gDriver;

struct FindDialog {
  HWND found;
};

// #32770 is the system's class for dialogs, so message boxes and file dialogs have it too; the
// visible one with a control 21 is taken as the setup dialog. Returning FALSE ends the enumeration
// at the first match.
BOOL CALLBACK FindSetupDialog(HWND window, LPARAM parameter) {
  char cls[64] = "";
  GetClassNameA(window, cls, sizeof cls);
  if (std::strcmp(cls, "#32770") == 0 && IsWindowVisible(window) && GetDlgItem(window, 21)) {
    reinterpret_cast<FindDialog*>(parameter)->found = window;
    return FALSE;
  }
  return TRUE;
}

// A top-level dialog window owned by the setup dialog (a file dialog or the
// splash), with a child of id `childId` when not 0.
struct FindOwned {
  HWND owner;
  int childId;
  // When true, a window with a full caption bar is passed over.
  bool captionless;
  HWND found;
};

BOOL CALLBACK FindOwnedWindow(HWND window, LPARAM parameter) {
  auto* find = reinterpret_cast<FindOwned*>(parameter);
  char cls[64] = "";
  GetClassNameA(window, cls, sizeof cls);
  if (std::strcmp(cls, "#32770") != 0 || !IsWindowVisible(window) || window == find->owner) return TRUE;
  if (GetWindow(window, GW_OWNER) != find->owner) return TRUE;
  if (find->childId && !GetDlgItem(window, find->childId)) return TRUE;
  // WS_CAPTION is made of two style bits, WS_BORDER and WS_DLGFRAME, so the whole mask is
  // compared: a window with a border alone still counts as captionless.
  if (find->captionless && (GetWindowLongA(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION) return TRUE;
  find->found = window;
  return FALSE;
}

// Looks at least once, then every 50 ms until the time is up; null when no window matched. The
// signed difference keeps working when GetTickCount wraps to 0: with until at 0x10 and the clock
// at 0xFFFFFFF0 it is 32, still time left.
HWND WaitForOwned(int childId, bool captionless, DWORD milliseconds) {
  const DWORD until = GetTickCount() + milliseconds;
  do {
    FindOwned find = {gDriver.dialog, childId, captionless, nullptr};
    EnumThreadWindows(gDriver.hostThread, FindOwnedWindow, reinterpret_cast<LPARAM>(&find));
    if (find.found) return find.found;
    Sleep(50);
  } while (int32_t(until - GetTickCount()) > 0);
  return nullptr;
}

constexpr UINT kSendTimeout = 60000;

// Sends from the driver's thread and waits until the dialog's thread has handled the message, at
// most kSendTimeout. A handler that opens a modal window holds the caller until that window
// closes, so such actions need the posted verbs. On failure the result is 0.
LRESULT Send(HWND window, UINT message, WPARAM w, LPARAM l) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(window, message, w, l, SMTO_NORMAL, kSendTimeout, &result))
    std::printf("step-error: message 0x%X timed out\n", message);
  return LRESULT(result);
}

HWND Control(int id) { return GetDlgItem(gDriver.dialog, id); }

// Prints left, top, width and height, not the far corner: {10, 20, 110, 50} comes out as 10 20 100
// 30.
void PrintRect(const char* key, RECT r) {
  std::printf("%s: %ld %ld %ld %ld\n", key, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// The window's rectangle in the setup dialog's client coordinates. RECT is passed as two points,
// so both corners are moved in one call.
RECT ClientRectOf(HWND window) {
  RECT r = {};
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, gDriver.dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Dialog and driver are in one process, so the handler can write straight into this buffer. The
// size includes the ending null: at most 511 characters come back.
std::string WindowText(HWND window) {
  char text[512] = "";
  Send(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

// The scroll codes start at 0 (SB_LINELEFT), so -1 is free to mean an unknown name.
int ScrollCode(const std::string& name) {
  if (name == "lineleft") return SB_LINELEFT;
  if (name == "lineright") return SB_LINERIGHT;
  if (name == "pageleft") return SB_PAGELEFT;
  if (name == "pageright") return SB_PAGERIGHT;
  if (name == "thumbpos") return SB_THUMBPOSITION;
  if (name == "thumbtrack") return SB_THUMBTRACK;
  if (name == "endscroll") return SB_ENDSCROLL;
  if (name == "left") return SB_LEFT;
  if (name == "right") return SB_RIGHT;
  return -1;
}

// Counts the render passes recorded by callback.dll, 0 when it is not loaded. Its functions are
// looked up by name, so the loaded callback.dll has to be the one that exports the TestHost
// functions. Calls with current/total of 1/3, 2/3, 3/3 count as one pass.
int32_t CompletedPasses() {
  HMODULE lib = GetModuleHandleA("callback.dll");
  if (!lib) return 0;
  auto count = reinterpret_cast<decltype(&TestHostProgressCount)>(
      reinterpret_cast<void*>(GetProcAddress(lib, "TestHostProgressCount")));
  auto at = reinterpret_cast<decltype(&TestHostProgressAt)>(
      reinterpret_cast<void*>(GetProcAddress(lib, "TestHostProgressAt")));
  int32_t passes = 0;
  const int32_t n = count();
  for (int32_t i = 0; i < n; ++i) {
    const TestHostProgressCall call = at(i);
    if (call.current == call.total) ++passes;  // zone 0's last call of a pass
  }
  return passes;
}

// Prints the total of frame calls but lists just those since the last report: after 5 calls and
// then 2 more, the second report says 7 and lists 2.
void PrintFrames() {
  HMODULE lib = GetModuleHandleA("callback.dll");
  if (!lib) return;
  auto count = reinterpret_cast<decltype(&TestHostFrameCount)>(
      reinterpret_cast<void*>(GetProcAddress(lib, "TestHostFrameCount")));
  auto at =
      reinterpret_cast<decltype(&TestHostFrameAt)>(reinterpret_cast<void*>(GetProcAddress(lib, "TestHostFrameAt")));
  const int32_t n = count();
  std::printf("frame-calls: %d\n", n);
  for (int32_t i = gDriver.framesReported; i < n; ++i) {
    const TestHostFrameCall c = at(i);
    std::printf("frame-call: %d %d %d %d %d %s\n", c.frame, c.source, c.width, c.height, c.context,
                c.thread == gDriver.hostThread ? "host-thread" : "other-thread");
  }
  gDriver.framesReported = n;
}

// Prints the bytes of the record's global block as hex, two digits a byte (10 gives 0a), or "none"
// without a block. The lock taken here is given back, so the block's lock count stays as the
// plug-in left it.
void PrintRecord(const char* key) {
  HGLOBAL block = reinterpret_cast<HGLOBAL>(uintptr_t(gDriver.record->controlHandle));
  if (!block) {
    std::printf("%s: none\n", key);
    return;
  }
  const SIZE_T size = GlobalSize(block);
  const uint8_t* bytes = static_cast<const uint8_t*>(GlobalLock(block));
  std::string hex;
  char two[3];
  for (SIZE_T i = 0; bytes && i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    hex += two;
  }
  GlobalUnlock(block);
  std::printf("%s: %s\n", key, hex.c_str());
}

void PrintCursor() {
  CURSORINFO info = {};
  info.cbSize = sizeof info;
  // GetCursorInfo reads the cursor on the screen, whichever thread set it; GetCursor would not
  // show the driver's thread the dialog's cursor.
  GetCursorInfo(&info);
  const char* name = "other";
  // LoadCursorA returns the same shared handle for a system cursor each time, so comparing handles
  // is enough.
  if (info.hCursor == LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW))) name = "arrow";
  else if (info.hCursor == LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT))) name = "wait";
  // The plug-in's own cursors, by the resource the ledger saw them loaded from.
  static char numbered[16];
  // Ids 100 to 105 are the cursors StepResources lists; with another id the name found above
  // stays.
  const int id = info.hCursor ? LedgerResourceOf(info.hCursor) : -1;
  if (id >= 100 && id <= 105) {
    std::snprintf(numbered, sizeof numbered, "%d", id);
    name = numbered;
  }
  std::printf("cursor: %s\n", name);
}

// The whole screen from Wine's screen device context: on Xvfb the same
// pixels as the X root window.
bool SaveScreenshot(const std::string& path) {
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as cv::Image
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  // The memory behind these bits belongs to the bitmap, so the pixels are copied out before
  // DeleteObject. At 32 bits a pixel the rows need no padding and the copy is exactly width *
  // height * 4 bytes.
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    // GDI may hold drawing calls back in a batch; the flush makes the copy arrive before the bits
    // are read directly.
    GdiFlush();
    cv::Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<uint8_t*>(bits), static_cast<uint8_t*>(bits) + size_t(width) * height * 4);
    // Screen pixels carry no useful alpha in the fourth byte; 255 makes the saved PNG opaque.
    for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    std::string error;
    ok = host::WritePng(path, image, error);
    // A bitmap still selected into a context cannot be deleted, so the old one goes back first.
    SelectObject(memory, old);
  }
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return ok;
}

// SendInput acts like the real keyboard: the event goes to the foreground window, not to a given
// one. PressKey therefore brings the dialog to the front first.
void SendKey(WORD key, bool down) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.wScan = WORD(MapVirtualKeyA(key, 0));
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendInput(1, &input, sizeof input);
}

// Waits until the dialog's thread has taken the key events sent: with the
// driver's input attached to it, the key state follows what it has read.
void WaitForKeyState(WORD key, bool down, bool toggled, SHORT before) {
  const DWORD until = GetTickCount() + 10000;
  for (;;) {
    // The high bit says the key is down, the low bit flips with every press. After a full press
    // and release the key is up again, as before, so the flipped bit is the sign that the press
    // was read: 0 before, 1 after.
    const SHORT state = GetKeyState(key);
    const bool isDown = (state & 0x8000) != 0;
    const bool flipped = (state & 1) != (before & 1);
    if (isDown == down && (!toggled || flipped)) break;
    if (int32_t(until - GetTickCount()) <= 0) {
      std::printf("step-error: key 0x%X not taken (foreground %s, state 0x%X, async 0x%X)\n", key,
                  GetForegroundWindow() == gDriver.dialog ? "dialog" : "other", unsigned(GetKeyState(key)) & 0xFFFF,
                  unsigned(GetAsyncKeyState(key)) & 0xFFFF);
      break;
    }
    Sleep(10);
  }
  // Returns once the dialog's thread takes messages again, so the next step does not start in the
  // middle of the key's handler.
  Send(gDriver.dialog, WM_NULL, 0, 0);
}

// The phase "down" or "up" sends half a keystroke, to hold a key such as shift across other steps;
// with no phase, or another word, the key is pressed and released.
void PressKey(const std::string& name, const std::string& phase) {
  WORD key = 0;
  if (name == "enter") key = VK_RETURN;
  else if (name == "escape") key = VK_ESCAPE;
  else if (name == "alt") key = VK_MENU;
  else if (name == "shift") key = VK_SHIFT;
  else {
    std::printf("step-error: unknown key %s\n", name.c_str());
    return;
  }
  if (!gDriver.attached) {
    // Joined input queues let GetKeyState in this thread show what the dialog's thread has read.
    // If the join fails, the next key tries again.
    gDriver.attached = AttachThreadInput(GetCurrentThreadId(), gDriver.hostThread, TRUE) != FALSE;
  }
  SetForegroundWindow(gDriver.dialog);
  // Read before the events are sent; afterwards the low bit might already have flipped, and the
  // wait would miss it.
  const SHORT before = GetKeyState(key);
  if (phase == "down") {
    SendKey(key, true);
    WaitForKeyState(key, true, false, before);
  } else if (phase == "up") {
    SendKey(key, false);
    WaitForKeyState(key, false, false, before);
  } else {
    SendKey(key, true);
    SendKey(key, false);
    WaitForKeyState(key, false, true, before);
  }
}

POINT ToScreen(int x, int y) {
  POINT p = {x, y};
  ClientToScreen(gDriver.dialog, &p);
  return p;
}

bool AnswerFileDialog(const std::string& name, bool cancel) {
  // The name box of the Open and Save dialogs: a combo box (cmb13) in the
  // Explorer style, an edit (edt1) in the old style.
  constexpr int kNameCombo = 1148, kNameEdit = 1152;
  // A window owned by the setup dialog with an IDOK child is taken as the file dialog. The result
  // true means that one was found, and the wait below ends after 30 seconds even if it is still
  // open.
  HWND box = WaitForOwned(IDOK, false, 30000);
  if (!box) {
    std::printf("filedialog: none\n");
    return false;
  }
  std::printf("filedialog: \"%s\"\n", Escape(WindowText(box)).c_str());
  if (cancel) {
    // Posted, not sent: the driver goes on at once to watch for the window's end and is not held
    // by what the button's handler does.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDCANCEL)));
  } else {
    HWND field = GetDlgItem(box, kNameCombo);
    if (!field) field = GetDlgItem(box, kNameEdit);
    Send(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
  }
  const DWORD until = GetTickCount() + 30000;
  while (IsWindow(box) && int32_t(until - GetTickCount()) > 0) Sleep(50);
  // The file dialog is gone before the plug-in has used its answer; this waits for the setup
  // dialog's thread to take messages again.
  Send(gDriver.dialog, WM_NULL, 0, 0);
  return true;
}

// A left press whose handler may run a drag loop: the press is sent (sent
// messages are taken before posted ones, so it is handled before any move
// posted after it) without waiting; ReleaseAt posts the release and waits
// until the press's handler has returned.
volatile LONG gPressDone = 1;

// The system calls this on the driver's own thread, and only while that thread takes messages,
// which ReleaseAt sees to.
void CALLBACK PressReturned(HWND, UINT, ULONG_PTR, LRESULT) { InterlockedExchange(&gPressDone, 1); }

void PressAt(int x, int y) {
  // Cleared before the send so that a callback from this press is not overwritten. If the send
  // fails no callback comes, and the flag is set again to spare ReleaseAt the full wait.
  InterlockedExchange(&gPressDone, 0);
  if (!SendMessageCallbackA(gDriver.dialog, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y), PressReturned, 0)) {
    std::printf("step-error: press not sent\n");
    InterlockedExchange(&gPressDone, 1);
  }
}

void ReleaseAt(int x, int y) {
  PostMessageA(gDriver.dialog, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  const DWORD until = GetTickCount() + kSendTimeout;
  MSG message;
  // Without a press before it the flag is still 1, and the release is posted with no wait here.
  while (!gPressDone && int32_t(until - GetTickCount()) > 0) {
    // The callback runs when this thread takes its messages.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    // Sleeps until a message arrives or 20 ms have passed, so the loop does not spin.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  if (!gPressDone) std::printf("step-error: the press did not return\n");
  Send(gDriver.dialog, WM_NULL, 0, 0);
}

// ---- the steps ------------------------------------------------------------------

// One step of the script: its verb and the words after it.
struct Step {
  // Reading order matters throughout: the verb is taken from the stream first, and each Int, Word,
  // Rest or Control call then consumes the words that follow.
  std::string verb;
  std::istringstream in;
  HWND dialog;

  // A missing or non-numeric word gives 0, and the stream stays failed, so later reads are 0 or
  // empty as well: "lbutton 40" clicks at x 40, y 0.
  int Int() {
    int value = 0;
    in >> value;
    return value;
  }
  std::string Word() {
    std::string word;
    in >> word;
    return word;
  }
  // The rest of the line, without the separating space.
  std::string Rest() {
    // Just one leading space is dropped, so a text can begin with spaces of its own: "settext 5
    // a" sets " a".
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    return rest;
  }
  // Reads the id from the script, so a second call would take the next word; the free function
  // Control(int) takes an id already read.
  HWND Control() { return GetDlgItem(dialog, Int()); }
  bool Posted() const { return verb.rfind("post-", 0) == 0; }
};

// A left press and release at client x, y, sent (waiting for each) or posted.
void ClickAt(Step& s, int x, int y) {
  // The posted pair is already in the queue when the press is handled. The sent release goes out
  // only after the press's handler has returned, so a handler that loops until the button comes up
  // needs the posted form, or press and release steps.
  if (s.Posted()) {
    PostMessageA(s.dialog, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageA(s.dialog, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  } else {
    Send(s.dialog, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    Send(s.dialog, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  }
}

// ---- steps that act ----

void StepClick(Step& s) {
  const int id = s.Int();
  HWND control = Control(id);
  // Tested first because a posted WM_COMMAND would reach the dialog even when the button is
  // disabled, which a real click cannot do.
  if (!IsWindowEnabled(control)) {
    std::printf("click-%d: disabled\n", id);
    return;
  }
  // The posted form tells the dialog directly and leaves the button alone, so a check box does not
  // change its mark; BM_CLICK goes through the button itself.
  if (s.Posted()) PostMessageA(s.dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
  else Send(control, BM_CLICK, 0, 0);
}

void StepCommand(Step& s) {
  // Declarations with commas are evaluated left to right, so the words are read in script order.
  // As arguments of one call their order would not be fixed.
  const int id = s.Int(), code = s.Int();
  Send(s.dialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(Control(id)));
}

void StepSelect(Step& s) {
  const int id = s.Int(), index = s.Int();
  // CB_SETCURSEL changes the selection without telling the parent, so the CBN_SELCHANGE that a
  // user's choice would cause is sent by hand.
  Send(Control(id), CB_SETCURSEL, WPARAM(index), 0);
  Send(s.dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(Control(id)));
}

void StepScroll(Step& s) {
  const int id = s.Int();
  const std::string code = s.Word();
  const int position = s.Int();
  const int scroll = ScrollCode(code);
  if (scroll < 0) {
    std::printf("step-error: unknown scroll code %s\n", code.c_str());
    return;
  }
  // The code goes in the low word and the position in the high word, as a scroll bar sends them.
  // The bar's thumb does not move by itself; that is left to the dialog's handler.
  Send(s.dialog, WM_HSCROLL, MAKEWPARAM(scroll, position), reinterpret_cast<LPARAM>(Control(id)));
}

void StepSetText(Step& s) {
  HWND control = s.Control();
  const std::string text = s.Rest();
  Send(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void StepLeftButton(Step& s) {
  const int x = s.Int(), y = s.Int();
  ClickAt(s, x, y);
}

// At the centre of control ID.
void StepLeftButtonAt(Step& s) {
  const RECT r = ClientRectOf(s.Control());
  // The click goes to the dialog window at this point, not to the control that lies there. Edges
  // 10 and 30 give 20.
  ClickAt(s, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void StepPress(Step& s) {
  const int x = s.Int(), y = s.Int();
  PressAt(x, y);
}

void StepPostMouseMove(Step& s) {
  const int x = s.Int(), y = s.Int();
  // Posted, so that a drag loop started by a "press" step can pick it up; MK_LBUTTON says the
  // button is still held.
  PostMessageA(s.dialog, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
}

void StepRelease(Step& s) {
  const int x = s.Int(), y = s.Int();
  ReleaseAt(x, y);
}

// drag X0 Y0 X1 Y1 [N]: press, N moves in equal steps to X1 Y1, release.
void StepDrag(Step& s) {
  const int x0 = s.Int(), y0 = s.Int(), x1 = s.Int(), y1 = s.Int();
  int n = 4;
  // A failed read may have overwritten n, so the default is assigned again; a count below 1 gets
  // it too, which keeps the division below from dividing by 0.
  if (!(s.in >> n) || n < 1) n = 4;
  PressAt(x0, y0);
  // The last move lands exactly on the target because i equals n: from x 10 to 50 in 4 moves gives
  // 20, 30, 40, 50.
  for (int i = 1; i <= n; ++i)
    PostMessageA(s.dialog, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n));
  ReleaseAt(x1, y1);
}

void StepRightButton(Step& s) {
  const int x = s.Int(), y = s.Int();
  Send(s.dialog, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
  Send(s.dialog, WM_RBUTTONUP, 0, MAKELPARAM(x, y));
}

void StepMouseMove(Step& s) {
  const int x = s.Int(), y = s.Int();
  Send(s.dialog, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
}

// Moves the real pointer. The X server answers with crossing events on which
// Wine takes the key state from X again, so this settles before any key event
// is sent.
void StepPointer(Step& s) {
  const int x = s.Int(), y = s.Int();
  const POINT p = ToScreen(x, y);
  SetCursorPos(p.x, p.y);
  Sleep(500);
  Send(s.dialog, WM_NULL, 0, 0);
}

void StepKey(Step& s) {
  const std::string name = s.Word(), phase = s.Word();
  PressKey(name, phase);
}

// Sets the count to 1 and does not add to it: two of these steps in a row still make one
// allocation fail.
void StepHeapFail(Step&) { InterlockedExchange(&gHeapFailures, 1); }

// The same command that the close button in the title bar gives.
void StepClose(Step& s) { Send(s.dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }
void StepWait(Step& s) { Sleep(DWORD(s.Int())); }
// Returns when the dialog's thread takes messages again. Sent messages come before posted ones, so
// something posted earlier may still be waiting.
void StepSync(Step& s) { Send(s.dialog, WM_NULL, 0, 0); }
void StepEnable(Step& s) { EnableWindow(s.Control(), TRUE); }

// ---- steps that report ----

void StepText(Step& s) {
  const int id = s.Int();
  std::printf("text-%d: %s\n", id, Escape(WindowText(Control(id))).c_str());
}

void StepRect(Step& s) {
  const int id = s.Int();
  char key[32];
  std::snprintf(key, sizeof key, "rect-%d", id);
  PrintRect(key, ClientRectOf(Control(id)));
}

// Each of x, y, width and height is scaled on its own, as the dialog manager
// does for a template's controls.
void StepDialogUnits(Step& s) {
  const int x = s.Int(), y = s.Int(), w = s.Int(), h = s.Int();
  // Width and height stand in right and bottom, so they are scaled as lengths. Scaling the corners
  // would round differently: at 6 pixels per 4 units, x 1 and width 1 both give 2, while the
  // corner at 2 gives 3 and leaves a width of 1.
  RECT r = {x, y, w, h};
  MapDialogRect(s.dialog, &r);
  std::printf("dlu-%d-%d-%d-%d: %ld %ld %ld %ld\n", x, y, w, h, r.left, r.top, r.right, r.bottom);
}

// The controls of the plug-in's dialog template 1000 as its resource holds
// them, one line each: id, class, style, the rectangle in dialog units and
// the same scaled to pixels as the dialog manager scales it. The tests take
// the template's places from here instead of typing them again.
//   template-control: ID CLASS STYLE X Y W H PX PY PW PH
const char* AtomClass(WORD atom) {
  // The numbers by which a dialog template names the system's own control classes.
  switch (atom) {
    case 0x80: return "button";
    case 0x81: return "edit";
    case 0x82: return "static";
    case 0x83: return "listbox";
    case 0x84: return "scrollbar";
    case 0x85: return "combobox";
    default: return "atom";
  }
}

// Skips a name-or-ordinal field (0, 0xFFFF and an ordinal, or a UTF-16
// string); returns the ordinal or 0, and the string through `name`.
const WORD* SkipNameOrOrdinal(const WORD* p, WORD& ordinal, std::string& name) {
  // The words 0xFFFF, 0x0081 give ordinal 0x81 and are two words long; "OK" is three words with
  // its null; an empty field is the single word 0. Characters are cut to 7 bits, so a name is
  // exact for ASCII only.
  ordinal = 0;
  name.clear();
  if (*p == 0xFFFF) {
    ordinal = p[1];
    return p + 2;
  }
  while (*p) name += char(*p++ & 0x7F);
  return p + 1;
}

const WORD* AlignToDword(const WORD* p, const void* base) {
  // Alignment counts from the start of the template, not from address 0: offset 30 moves to 32,
  // and 32 stays.
  const uintptr_t offset = uintptr_t(reinterpret_cast<const BYTE*>(p) - static_cast<const BYTE*>(base));
  return reinterpret_cast<const WORD*>(static_cast<const BYTE*>(base) + ((offset + 3) & ~uintptr_t(3)));
}

void StepTemplate(Step& s) {
  HRSRC found = FindResourceA(gDriver.plugin, MAKEINTRESOURCEA(1000), MAKEINTRESOURCEA(5));  // RT_DIALOG
  HGLOBAL loaded = found ? LoadResource(gDriver.plugin, found) : nullptr;
  const void* base = loaded ? LockResource(loaded) : nullptr;
  if (!base) {
    std::printf("template: missing\n");
    return;
  }
  const DLGTEMPLATE* dialog = static_cast<const DLGTEMPLATE*>(base);
  const WORD* p = reinterpret_cast<const WORD*>(dialog + 1);
  // An extended template has 0xFFFF as its second word and a different header, so nothing after
  // this line could be read from it.
  if (reinterpret_cast<const WORD*>(base)[1] == 0xFFFF) {
    std::printf("template: extended templates are not read\n");
    return;
  }
  WORD ordinal;
  std::string name;
  p = SkipNameOrOrdinal(p, ordinal, name);  // menu
  p = SkipNameOrOrdinal(p, ordinal, name);  // class
  p = SkipNameOrOrdinal(p, ordinal, name);  // caption
  // The point size and typeface are present only with this style; skipping them without it would
  // run into the first control.
  if (dialog->style & DS_SETFONT) {
    ++p;                                      // point size
    p = SkipNameOrOrdinal(p, ordinal, name);  // typeface
  }
  std::printf("template: %d controls\n", dialog->cdit);
  for (int i = 0; i < dialog->cdit; ++i) {
    // The texts before an item have varying lengths, but the item itself starts on a multiple of
    // four bytes.
    p = AlignToDword(p, base);
    const DLGITEMTEMPLATE* item = reinterpret_cast<const DLGITEMTEMPLATE*>(p);
    p = reinterpret_cast<const WORD*>(item + 1);
    p = SkipNameOrOrdinal(p, ordinal, name);
    const std::string kind = ordinal ? AtomClass(ordinal) : name;
    WORD titleOrdinal;
    std::string title;
    p = SkipNameOrOrdinal(p, titleOrdinal, title);
    const WORD extra = *p++;
    p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);
    RECT r = {item->x, item->y, item->cx, item->cy};
    MapDialogRect(s.dialog, &r);
    // The id is stored as an unsigned word; going through short prints 0xFFFF as -1, the usual id
    // of static controls.
    std::printf("template-control: %d %s 0x%08lX %d %d %d %d %ld %ld %ld %ld\n", int(short(item->id)), kind.c_str(),
                static_cast<unsigned long>(item->style), item->x, item->y, item->cx, item->cy, r.left, r.top, r.right,
                r.bottom);
  }
}

void StepEnabled(Step& s) {
  const int id = s.Int();
  std::printf("enabled-%d: %d\n", id, IsWindowEnabled(Control(id)) ? 1 : 0);
}

void StepChecked(Step& s) {
  const int id = s.Int();
  // Prints 0 or 1, and 2 for a three-state box in its middle state.
  std::printf("checked-%d: %d\n", id, int(Send(Control(id), BM_GETCHECK, 0, 0)));
}

void StepCurrentSelection(Step& s) {
  const int id = s.Int();
  // Prints -1 when nothing is selected.
  std::printf("cursel-%d: %d\n", id, int(Send(Control(id), CB_GETCURSEL, 0, 0)));
}

void StepItems(Step& s) {
  const int id = s.Int();
  const int count = int(Send(Control(id), CB_GETCOUNT, 0, 0));
  std::string items;
  for (int i = 0; i < count; ++i) {
    char text[256] = "";
    Send(Control(id), CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
    // The bar goes between entries only: two entries a and b print as a|b, and an empty box prints
    // nothing after the colon.
    items += (i ? "|" : "") + std::string(text);
  }
  std::printf("items-%d: %s\n", id, items.c_str());
}

void StepThumb(Step& s) {
  const int id = s.Int();
  // SB_CTL says that the window is itself a scroll bar control, not a window with a scroll bar on
  // its edge.
  std::printf("thumb-%d: %d\n", id, GetScrollPos(Control(id), SB_CTL));
}

void StepRange(Step& s) {
  const int id = s.Int();
  int low = 0, high = 0;
  GetScrollRange(Control(id), SB_CTL, &low, &high);
  std::printf("range-%d: %d %d\n", id, low, high);
}

void StepWindow(Step& s) {
  RECT r;
  GetWindowRect(s.dialog, &r);
  PrintRect("window", r);
  GetClientRect(s.dialog, &r);
  PrintRect("client", r);
  // The window's rectangle is in screen coordinates, while the client rectangle starts at 0 0;
  // this origin relates one to the other.
  POINT origin = {0, 0};
  ClientToScreen(s.dialog, &origin);
  std::printf("client-origin: %ld %ld\n", origin.x, origin.y);
  std::printf("caption: %s\n", WindowText(s.dialog).c_str());
  // The record holds the handle in 32 bits, which is enough for a window handle, so widening it
  // again gives a comparable one.
  std::printf("owner-is-host-window: %d\n",
              GetWindow(s.dialog, GW_OWNER) == reinterpret_cast<HWND>(uintptr_t(gDriver.record->ownerWindow)) ? 1 : 0);
}

void StepControls(Step& s) {
  // Walks the children in z-order, from the top one down. The last number is also 0 for a control
  // whose dialog is hidden.
  for (HWND child = GetWindow(s.dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const RECT r = ClientRectOf(child);
    std::printf("control: %d %ld %ld %ld %ld %d\n", GetDlgCtrlID(child), r.left, r.top, r.right - r.left,
                r.bottom - r.top, IsWindowVisible(child) ? 1 : 0);
  }
}

void StepRecord(Step&) { PrintRecord("record"); }
void StepRenders(Step&) { std::printf("renders: %d\n", CompletedPasses()); }
void StepFrames(Step&) { PrintFrames(); }
void StepCursor(Step&) { PrintCursor(); }

// The plug-in's cursors and icons as the system loads them.
void StepResources(Step&) {
  for (int n = 100; n <= 105; ++n) {
    ICONINFO info = {};
    HCURSOR cursor = LoadCursorA(gDriver.plugin, MAKEINTRESOURCEA(n));
    // GetIconInfo makes new bitmaps that belong to the caller and are deleted below. The cursor
    // from LoadCursorA is shared and stays.
    if (!cursor || !GetIconInfo(cursor, &info)) {
      std::printf("cursor-%d: missing\n", n);
      continue;
    }
    BITMAP mask = {};
    GetObjectA(info.hbmMask, sizeof mask, &mask);
    // The width alone is printed: a monochrome cursor has no colour bitmap, and its mask is twice
    // as high because it holds two images one above the other.
    std::printf("cursor-%d: hotspot %lu %lu width %ld\n", n, info.xHotspot, info.yHotspot, mask.bmWidth);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  for (int n = 38; n <= 45; ++n) {
    ICONINFO info = {};
    HICON icon = LoadIconA(gDriver.plugin, MAKEINTRESOURCEA(n));
    if (!icon || !GetIconInfo(icon, &info)) {
      std::printf("icon-%d: missing\n", n);
      continue;
    }
    BITMAP colour = {};
    // An icon without a colour bitmap keeps the zeroed BITMAP and prints 0 0.
    if (info.hbmColor) GetObjectA(info.hbmColor, sizeof colour, &colour);
    std::printf("icon-%d: %ld %ld\n", n, colour.bmWidth, colour.bmHeight);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
}

// "pixel" reads what the dialog drew at a client point. It reads the dialog's
// own window, after its pending paints, and not the screen: the screen shows
// a window's drawing only once the window system has flushed it, which a
// loaded machine delays past the next step.
void StepPixel(Step& s) {
  const int x = s.Int(), y = s.Int();
  // Paints what is already marked for painting and marks nothing new, so the reading does not
  // cause drawing of its own.
  RedrawWindow(s.dialog, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  HDC dc = GetDC(s.dialog);
  // A point outside the window gives CLR_INVALID, which prints as 255 255 255 like white.
  const COLORREF colour = GetPixel(dc, x, y);
  ReleaseDC(s.dialog, dc);
  std::printf("pixel-%d-%d: %d %d %d\n", x, y, GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

// "splash" reports the About splash's rectangle, "splash-click" closes it.
void StepSplash(Step& s) {
  const bool click = s.verb == "splash-click";
  // Any child id will do, but the window must have no caption, which tells the splash from a file
  // dialog. The report waits up to 10 seconds for it to appear, the click 2.
  HWND splash = WaitForOwned(0, true, click ? 2000 : 10000);
  if (!splash) {
    std::printf("splash: none\n");
    return;
  }
  if (!click) {
    RECT r;
    GetWindowRect(splash, &r);
    PrintRect("splash", r);
    return;
  }
  PostMessageA(splash, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
  const DWORD until = GetTickCount() + 10000;
  while (IsWindow(splash) && int32_t(until - GetTickCount()) > 0) Sleep(50);
  std::printf("splash-closed: %d\n", IsWindow(splash) ? 0 : 1);
  Send(s.dialog, WM_NULL, 0, 0);
}

void StepFileDialog(Step& s) {
  // The whole rest of the line, so that a path may contain spaces.
  const std::string name = s.Rest();
  AnswerFileDialog(name, s.verb == "filedialog-cancel");
}

void StepScreenshot(Step& s) {
  const std::string path = s.Rest();
  Send(s.dialog, WM_NULL, 0, 0);
  Sleep(300);  // the X server shows what was drawn
  std::printf("screenshot: %s\n", SaveScreenshot(path) ? "saved" : "failed");
}

struct StepVerb {
  const char* verb;
  // One function may serve several verbs; it then tells them apart by Step::verb or Posted.
  void (*run)(Step&);
};

// Every step the driver knows (tools/testhost/setup_driver.h lists them).
constexpr StepVerb kSteps[] = {
    {"click", StepClick},
    {"post-click", StepClick},
    {"command", StepCommand},
    {"select", StepSelect},
    {"scroll", StepScroll},
    {"settext", StepSetText},
    {"lbutton", StepLeftButton},
    {"post-lbutton", StepLeftButton},
    {"lbutton-at", StepLeftButtonAt},
    {"post-lbutton-at", StepLeftButtonAt},
    {"press", StepPress},
    {"post-mousemove", StepPostMouseMove},
    {"release", StepRelease},
    {"drag", StepDrag},
    {"rbutton", StepRightButton},
    {"mousemove", StepMouseMove},
    {"pointer", StepPointer},
    {"key", StepKey},
    {"close", StepClose},
    {"heap-fail", StepHeapFail},
    {"wait", StepWait},
    {"sync", StepSync},
    {"enable", StepEnable},
    {"text", StepText},
    {"rect", StepRect},
    {"dlu", StepDialogUnits},
    {"template", StepTemplate},
    {"enabled", StepEnabled},
    {"checked", StepChecked},
    {"cursel", StepCurrentSelection},
    {"items", StepItems},
    {"thumb", StepThumb},
    {"range", StepRange},
    {"window", StepWindow},
    {"controls", StepControls},
    {"record", StepRecord},
    {"renders", StepRenders},
    {"frames", StepFrames},
    {"cursor", StepCursor},
    {"resources", StepResources},
    {"pixel", StepPixel},
    {"splash", StepSplash},
    {"splash-click", StepSplash},
    {"filedialog", StepFileDialog},
    {"filedialog-cancel", StepFileDialog},
    {"screenshot", StepScreenshot},
};

void RunStep(const std::string& line) {
  Step step{std::string(), std::istringstream(line), gDriver.dialog};
  step.in >> step.verb;
  if (step.verb.empty()) return;
  // The step is echoed before it runs, so its report lines follow it.
  std::printf("step: %s\n", line.c_str());
  // Once the dialog is gone every further step is answered with this error, even one such as
  // "wait" that needs no dialog.
  if (!IsWindow(step.dialog)) {
    std::printf("step-error: the dialog is closed\n");
    return;
  }
  for (const StepVerb& known : kSteps) {
    if (step.verb == known.verb) {
      known.run(step);
      return;
    }
  }
  std::printf("step-error: unknown step %s\n", step.verb.c_str());
}

DWORD WINAPI DriverThread(void*) {
  const DWORD until = GetTickCount() + 30000;
  // Ends when the dialog is found, when the setup command has returned without one, or after 30
  // seconds.
  while (!gDriver.dialog && !gDriver.setupReturned && int32_t(until - GetTickCount()) > 0) {
    FindDialog find = {nullptr};
    EnumThreadWindows(gDriver.hostThread, FindSetupDialog, reinterpret_cast<LPARAM>(&find));
    gDriver.dialog = find.found;
    if (!gDriver.dialog) Sleep(50);
  }
  if (!gDriver.dialog) {
    std::printf("dialog: not found\n");
    return 0;
  }
  std::printf("dialog: found\n");
  // Waits until the dialog's thread takes messages, so that the first step does not race with the
  // dialog's start.
  Send(gDriver.dialog, WM_NULL, 0, 0);
  for (const std::string& step : gDriver.steps) {
    if (int32_t(gDriver.deadline - GetTickCount()) <= 0) {
      std::printf("driver: out of time\n");
      break;
    }
    RunStep(step);
  }
  // A closing step ends the modal loop shortly after it returns.
  const DWORD closing = GetTickCount() + 5000;
  while (IsWindow(gDriver.dialog) && int32_t(closing - GetTickCount()) > 0) Sleep(20);
  if (IsWindow(gDriver.dialog)) {
    std::printf("dialog: still open, closed by the driver\n");
    // The entry point cannot return while its dialog is open, so a script that leaves it open, or
    // runs out of time, has it closed here.
    PostMessageA(gDriver.dialog, WM_CLOSE, 0, 0);
  }
  return 0;
}

void SplitSteps(const std::string& text, std::vector<std::string>& steps) {
  std::string step;
  // The added semicolon ends the last step: "click 3; text 5" gives "click 3" and "text 5". Blank
  // steps are dropped and leading blanks cut, while trailing blanks stay. Steps are appended, so
  // several --steps and --script options run in the order given.
  for (char c : text + ";") {
    if (c == ';' || c == '\n') {
      const size_t start = step.find_first_not_of(" \t\r");
      if (start != std::string::npos) steps.push_back(step.substr(start));
      step.clear();
    } else {
      step += c;
    }
  }
}

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcA(window, message, w, l);
}

// Created on the thread that later calls the plug-in and never shown; it exists to be the owner
// named in the record.
HWND MakeOwnerWindow() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = OwnerProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "CorvalineTestHostWindow";
  RegisterClassA(&wc);
  return CreateWindowA(wc.lpszClassName, "Corvaline test host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                       wc.hInstance, nullptr);
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(list);
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(item);
  // A pattern's own commas (solid:WxH:R,G,B) belong to it.
  std::vector<std::string> joined;
  // For "a.png,solid:8x8:1,2,3,b.png" the split leaves solid:8x8:1 alone; 2 and 3 are added while
  // it has fewer than two commas, and b.png then starts a new entry.
  for (const auto& part : out) {
    if (!joined.empty() && joined.back().rfind("solid:", 0) == 0 &&
        std::count(joined.back().begin(), joined.back().end(), ',') < 2)
      joined.back() += "," + part;
    else
      joined.push_back(part);
  }
  return joined;
}

}  // namespace

// Must be called on the thread that is to run the dialog, with a record that lives until it
// returns. Returns 2 for an unknown option, 1 for an unreadable picture or record, and 0 once the
// command has run; the plug-in's own result is printed, not returned.
int RunSetupAction(HMODULE plugin, SetupEntryPoint entry, cv::HostRecord& record,
                   const std::vector<std::string>& args) {
  std::string recordPath, recordOut, hostSize;
  int32_t frames = 1, fetchFrames = -1, context = 0x5E7;
  int timeoutSeconds = 90;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the following argument and steps past it, so a value is not read as an option; a
    // missing value is empty.
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "--fg") gInputSpecs[0] = SplitList(next());
    else if (a == "--bg") gInputSpecs[1] = SplitList(next());
    else if (a == "--frames") frames = std::atoi(next().c_str());
    else if (a == "--fetch-frames") fetchFrames = std::atoi(next().c_str());
    else if (a == "--host-size") hostSize = next();
    else if (a == "--context") context = std::atoi(next().c_str());
    else if (a == "--record") recordPath = next();
    else if (a == "--record-out") recordOut = next();
    else if (a == "--fail-alloc") {
      const std::string what = next();
      // "#3" refuses the third allocation, "3" every allocation of 3 bytes.
      if (!what.empty() && what[0] == '#') gFailNth = std::atoi(what.c_str() + 1);
      else gFailBytes = SIZE_T(std::strtoul(what.c_str(), nullptr, 10));
    }
    else if (a == "--steps") SplitSteps(next(), gDriver.steps);
    else if (a == "--timeout") timeoutSeconds = std::atoi(next().c_str());
    else if (a == "--script") {
      std::ifstream in(next());
      std::stringstream text;
      text << in.rdbuf();
      SplitSteps(text.str(), gDriver.steps);
    } else {
      std::fprintf(stderr, "corvaline_host: unknown setup option %s\n", a.c_str());
      return 2;
    }
  }
  for (int s = 0; s < 2; ++s)
    for (const auto& spec : gInputSpecs[s]) {
      cv::Image picture;
      // Loading everything now finds a bad file before the plug-in runs, and gives gInputs the
      // same indices as gInputSpecs, which ServeFrame relies on.
      if (!LoadPicture(spec, 0, picture)) return 1;
      gInputs[s].push_back(picture);
    }

  int32_t width = gInputs[0].empty() ? 720 : gInputs[0][0].width;
  int32_t height = gInputs[0].empty() ? 486 : gInputs[0][0].height;
  unsigned w = 0, h = 0;
  // The frame size is that of the first foreground picture, or 720 by 486; --host-size replaces it
  // when both numbers can be read.
  if (!hostSize.empty() && std::sscanf(hostSize.c_str(), "%ux%u", &w, &h) == 2) width = int32_t(w), height = int32_t(h);
  record.frameWidth = width;
  record.frameHeight = height;
  record.frameCount = frames;
  record.fetchFrameCount = fetchFrames >= 0 ? fetchFrames : frames;
  record.hostContext = context;
  HWND owner = MakeOwnerWindow();
  record.ownerWindow = uint32_t(uintptr_t(owner));

  HGLOBAL block = nullptr;
  if (!recordPath.empty()) {
    std::ifstream in(recordPath, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
      std::fprintf(stderr, "corvaline_host: %s: cannot read record\n", recordPath.c_str());
      return 1;
    }
    block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    // Locked just for the copy, so the plug-in receives the block with a lock count of 0.
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    record.controlHandle = uint32_t(uintptr_t(block));
  }

  if (HMODULE lib = GetModuleHandleA("callback.dll")) {
    auto setSource = reinterpret_cast<decltype(&TestHostSetFrameSource)>(
        reinterpret_cast<void*>(GetProcAddress(lib, "TestHostSetFrameSource")));
    // Set before the entry point is called, so that the dialog's first frame request already gets
    // the pictures.
    setSource(ServeFrame);
  }
  Patch(plugin, "user32.dll", "WinHelpA", &CaptureWinHelp);
  Patch(plugin, "user32.dll", "MessageBeep", &CaptureBeep);
  gRealOpen = Patch(plugin, "comdlg32.dll", "GetOpenFileNameA", &LoggedOpen);
  gRealSave = Patch(plugin, "comdlg32.dll", "GetSaveFileNameA", &LoggedSave);
  if (!gRealOpen) gRealOpen = GetOpenFileNameA;
  if (!gRealSave) gRealSave = GetSaveFileNameA;
  // Each wrapper is live before its saved pointer is assigned, so no plug-in code may run during
  // these lines.
  gRealMalloc = Patch(plugin, "msvcrt.dll", "malloc", &FailingMalloc);
  gRealCalloc = Patch(plugin, "msvcrt.dll", "calloc", &FailingCalloc);
  gRealRealloc = Patch(plugin, "msvcrt.dll", "realloc", &FailingRealloc);
  if (!gRealMalloc) gRealMalloc = std::malloc;
  if (!gRealCalloc) gRealCalloc = std::calloc;
  if (!gRealRealloc) gRealRealloc = std::realloc;
  if (gFailBytes || gFailNth) {
    gNextAlloc = Patch(plugin, "kernel32.dll", "GlobalAlloc", &FailingAlloc);
    if (!gNextAlloc) gNextAlloc = GlobalAlloc;
  }

  gDriver.plugin = plugin;
  gDriver.record = &record;
  gDriver.hostThread = GetCurrentThreadId();
  gDriver.deadline = GetTickCount() + DWORD(timeoutSeconds) * 1000;
  HANDLE driver = nullptr;
  if (!gDriver.steps.empty()) {
    // The pointer waits in the screen's corner, away from where the dialog
    // opens, so that no mouse message reaches the dialog unless a step sends it.
    // (Wine warps the X pointer only when the position changes: a first move
    // makes sure it leaves wherever X had it.)
    constexpr DWORD kPointerSettle = 300;
    // Done before the driver thread starts, so that no step meets a pointer still on the move.
    SetCursorPos(1, 1);
    SetCursorPos(0, 0);
    const DWORD settled = GetTickCount() + kPointerSettle;
    MSG message;
    // The owner window belongs to this thread, so its messages are handled during the wait.
    while (int32_t(settled - GetTickCount()) > 0) {
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
      Sleep(10);
    }
  }
  // Started before the entry point because that call blocks for as long as the dialog is open.
  if (!gDriver.steps.empty()) driver = CreateThread(nullptr, 0, DriverThread, nullptr, 0, nullptr);

  const int32_t result = entry(0, cv::kCommandSetup, &record);
  // Disarms a heap failure the dialog did not use up, so that it does not hit a later call into
  // the plug-in.
  InterlockedExchange(&gHeapFailures, 0);
  std::printf("result: %d\n", result);
  // Stops the driver's search when the command returned without showing a dialog.
  InterlockedExchange(&gDriver.setupReturned, 1);
  if (driver) {
    if (WaitForSingleObject(driver, 30000) != WAIT_OBJECT_0) std::printf("driver: still running\n");
    CloseHandle(driver);
  }
  LedgerHandover handover;
  // The block in the record outlives the command by design, so it is named to the ledger as handed
  // to the host.
  if (record.controlHandle) handover.toHost.push_back(reinterpret_cast<HGLOBAL>(uintptr_t(record.controlHandle)));
  ReportLedger(cv::kCommandSetup, handover);
  std::printf("record-handle: %s\n", record.controlHandle ? "set" : "0");
  if (record.controlHandle) {
    HGLOBAL handle = reinterpret_cast<HGLOBAL>(uintptr_t(record.controlHandle));
    // Read before PrintRecord locks the block itself; 0 means the plug-in has undone all its
    // locks.
    std::printf("record-locks-left: %u\n", GlobalFlags(handle) & GMEM_LOCKCOUNT);
    PrintRecord("record-after");
    if (!recordOut.empty()) {
      std::ofstream out(recordOut, std::ios::binary);
      out.write(static_cast<const char*>(GlobalLock(handle)), std::streamsize(GlobalSize(handle)));
      GlobalUnlock(handle);
    }
  }
  std::printf("renders-total: %d\n", CompletedPasses());
  // A window can be destroyed only by the thread that created it, which is this one.
  DestroyWindow(owner);
  return 0;
}
