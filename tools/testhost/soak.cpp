/*
 * Runs a plug-in's setup, render and aborted render commands many times in one process and prints
 * window, private memory and GUI object counts from before and after. RunSoakAction drives the
 * phases in that order on one shared HostRecord. Each phase takes its baseline after some warm-up
 * commands, so that first-use allocations don't count as growth. During a setup the host thread
 * sits inside the entry point while a second thread works the modal dialog. A failed setup cycle
 * or an aborted frame with unexpected bytes makes the exit status 1; growth in the counts is
 * printed but doesn't change the status.
 */
#include "tools/testhost/soak.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/frame.h"
#include "framework/zones.h"
#include "hosts/windows/shell/dialog_ids.h"
#include "tools/testhost/callback_api.h"
#include "tools/testhost/handle_ledger.h"

namespace {

// Xorshift generator on the caller's state: 1 becomes 8193 after the first two shifts and 270369
// after the third. A state of 0 would stay 0, so the seed must not be zero.
uint32_t NextRandom(uint32_t& x) {
  x ^= x << 13, x ^= x >> 17, x ^= x << 5;
  return x;
}

// The record's fields hold addresses as 32-bit numbers, so this keeps the whole pointer only where
// pointers fit in 32 bits.
uint32_t Address(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// ---- measures ----------------------------------------------------------------

// Committed private memory of the process, region by region (Wine reports no
// PrivateUsage in GetProcessMemoryInfo; VirtualQuery is exact on both).
size_t PrivateBytes() {
  size_t total = 0;
  MEMORY_BASIC_INFORMATION info;
  uintptr_t at = 0;
  // VirtualQuery fails past the last user address, which ends the walk.
  while (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == sizeof info) {
    // Reserved but uncommitted ranges, mapped files and loaded images are left out.
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    const uintptr_t next = uintptr_t(info.BaseAddress) + info.RegionSize;
    // A region ending at the top of the address space would wrap the address to 0 and start the
    // walk again.
    if (next <= at) break;
    at = next;
  }
  return total;
}

// No recursion is needed here: EnumChildWindows also visits the children of children.
BOOL CALLBACK CountChild(HWND, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}
BOOL CALLBACK CountWindow(HWND window, LPARAM count) {
  ++*reinterpret_cast<int*>(count);
  EnumChildWindows(window, CountChild, count);
  return TRUE;
}
// EnumThreadWindows lists top-level windows only, so CountWindow adds their descendants. The count
// covers the calling thread, so it has to run on the host thread, where the plug-in's windows are
// created.
int ThreadWindows() {
  int count = 0;
  EnumThreadWindows(GetCurrentThreadId(), CountWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

struct Measures {
  int windows = 0;
  size_t privateBytes = 0;
  DWORD gdi = 0, user = 0;
  bool guiCounts = false;
};

Measures Measure() {
  Measures m;
  m.windows = ThreadWindows();
  m.privateBytes = PrivateBytes();
  // A count of 0 can be genuine, so the error code tells it from a missing implementation.
  // Clearing it first keeps an older error from being mistaken for this call's.
  SetLastError(0);
  m.gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  m.guiCounts = !(m.gdi == 0 && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED);
  m.user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  return m;
}

// Each line gives the baseline first, then the end value. The number after the phase name is the
// commands requested, warm-up included.
void PrintPhase(const char* name, int commands, const Measures& before, const Measures& after) {
  std::printf("soak-phase: %s %d\n", name, commands);
  std::printf("soak-windows: %d %d\n", before.windows, after.windows);
  std::printf("soak-private: %lu %lu\n", static_cast<unsigned long>(before.privateBytes),
              static_cast<unsigned long>(after.privateBytes));
  if (before.guiCounts)
    std::printf("soak-gui: %lu %lu %lu %lu\n", before.gdi, after.gdi, before.user, after.user);
  else
    std::printf("soak-gui: unavailable\n");
}

// Commands before a phase's first measure: 5 % of them, and at least one full
// turn of the frame sizes the phase cycles through, so that the heap has met
// its largest frame before the baseline is taken.
int WarmUp(int commands, int sizeCount) {
  // 200 renders over 5 sizes give 10 warm-up commands; 20 setups give a share of 1, so the 5 sizes
  // decide.
  const int share = commands / 20;
  return share > sizeCount ? share : sizeCount;
}

// ---- the callback library ------------------------------------------------------

struct CallbackControl {
  decltype(&TestHostReset) reset = nullptr;
  decltype(&TestHostSetAbortRow) setAbortRow = nullptr;
  decltype(&TestHostSetFrameSource) setFrameSource = nullptr;

  // Looks up a library that is already in the process; GetModuleHandle neither loads it nor holds
  // a reference. False if the library or one of the three exports is absent.
  bool Bind() {
    HMODULE lib = GetModuleHandleA("callback.dll");
    if (!lib) return false;
    auto get = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(lib, name)); };
    reset = reinterpret_cast<decltype(reset)>(get("TestHostReset"));
    setAbortRow = reinterpret_cast<decltype(setAbortRow)>(get("TestHostSetAbortRow"));
    setFrameSource = reinterpret_cast<decltype(setFrameSource)>(get("TestHostSetFrameSource"));
    return reset && setAbortRow && setFrameSource;
  }
};

// Frames for the dialog: a pattern that moves with the frame number.
void ServeSoakFrame(int32_t frame, int32_t source, void* buffer, int32_t width, int32_t height, int32_t) {
  if (!buffer || width <= 0 || height <= 0) return;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x, p += 4) {
      // The subject is a third of the width and wraps round the edge, moving 3 pixels left per
      // frame. At width 720, frame 0 has it at x 0 to 239 and frame 1 at 0 to 236 and 717 to 719.
      const bool subject = (x + frame * 3) % width < width / 3 && y > height / 4;
      p[0] = uint8_t(subject ? 60 + source * 40 : 200);
      p[1] = uint8_t(subject ? 120 : 60 + (x & 15));
      p[2] = uint8_t(subject ? 180 : 40 + (y & 7));
      p[3] = 255;
    }
}

// ---- setup cycles ---------------------------------------------------------------

struct Cycle {
  DWORD hostThread = 0;
  int index = 0;
  char error[160] = "";
};

struct FoundDialog {
  HWND dialog;
};
// "#32770" is the system's dialog class, which message boxes share, so the panel list must be
// present too. Waiting for visibility keeps the driver from acting on a dialog still being set up.
// FALSE ends the enumeration at the first match.
BOOL CALLBACK FindDialog(HWND window, LPARAM parameter) {
  char name[16];
  if (GetClassNameA(window, name, sizeof name) && std::strcmp(name, "#32770") == 0 &&
      GetDlgItem(window, IDC_PANEL_LIST) && IsWindowVisible(window)) {
    reinterpret_cast<FoundDialog*>(parameter)->dialog = window;
    return FALSE;
  }
  return TRUE;
}

// CB_SETCURSEL doesn't notify the parent, so the CBN_SELCHANGE a user's choice would cause is sent
// by hand. Both sends block until the dialog's thread has handled them.
void Select(HWND dialog, int id, int index) {
  HWND list = GetDlgItem(dialog, id);
  SendMessageA(list, CB_SETCURSEL, WPARAM(index), 0);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}

// The driver of one setup command: every panel, the next preview resolution,
// then OK (even cycles) or Cancel (odd ones).
DWORD WINAPI DriveCycle(void* parameter) {
  Cycle& cycle = *static_cast<Cycle*>(parameter);
  FoundDialog found = {nullptr};
  // The signed difference keeps the 20 second limit right when the tick count wraps past 2^32.
  for (DWORD until = GetTickCount() + 20000; !found.dialog && int32_t(until - GetTickCount()) > 0;) {
    EnumThreadWindows(cycle.hostThread, FindDialog, reinterpret_cast<LPARAM>(&found));
    if (!found.dialog) Sleep(5);
  }
  HWND dialog = found.dialog;
  if (!dialog) {
    std::snprintf(cycle.error, sizeof cycle.error, "setup %d: no dialog", cycle.index);
    return 0;
  }
  const int panels = int(SendMessageA(GetDlgItem(dialog, IDC_PANEL_LIST), CB_GETCOUNT, 0, 0));
  for (int p = 0; p < panels; ++p) Select(dialog, IDC_PANEL_LIST, p);
  const int resolutions = int(SendMessageA(GetDlgItem(dialog, IDC_RESOLUTION_LIST), CB_GETCOUNT, 0, 0));
  // With 3 resolutions, cycles 0 to 4 choose entries 0, 1, 2, 0, 1.
  if (resolutions > 0) Select(dialog, IDC_RESOLUTION_LIST, cycle.index % resolutions);
  const int close = cycle.index % 2 == 0 ? IDC_OK : IDC_CANCEL;
  SendMessageA(GetDlgItem(dialog, close), BM_CLICK, 0, 0);
  // The click's handler has returned, but a modal dialog may be destroyed only after that, so its
  // end is polled for.
  for (DWORD until = GetTickCount() + 10000; IsWindow(dialog) && int32_t(until - GetTickCount()) > 0;) Sleep(2);
  if (IsWindow(dialog)) {
    std::snprintf(cycle.error, sizeof cycle.error, "setup %d: the dialog stayed open after %s", cycle.index,
                  close == IDC_OK ? "OK" : "Cancel");
    // Posted, not sent, so this thread can't hang on a dialog that no longer responds.
    PostMessageA(dialog, WM_CLOSE, 0, 0);
  } else if (panels <= 0) {
    std::snprintf(cycle.error, sizeof cycle.error, "setup %d: no panels listed", cycle.index);
  }
  return 0;
}

struct Size {
  int32_t width, height;
};
// The host frame sizes the setups cycle through, and the render frame sizes.
constexpr Size kHostSizes[] = {{720, 486}, {320, 240}, {1280, 720}, {64, 48}, {33, 17}};
constexpr int kHostSizeCount = sizeof kHostSizes / sizeof kHostSizes[0];
constexpr Size kRenderSizes[] = {{64, 48}, {33, 17}, {160, 120}, {1, 1}, {7, 300}};
constexpr int kRenderSizeCount = sizeof kRenderSizes / sizeof kRenderSizes[0];

// Runs the setups on the calling thread and stops at the first failed cycle. The owner window
// exists for both measures, so it cancels out of the comparison.
bool SetupPhase(SoakEntryPoint entry, cv::HostRecord& record, const CallbackControl& callbacks, int setups,
                Measures& before, Measures& after) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "CorvalineSoakHost";
  RegisterClassA(&wc);
  HWND owner = CreateWindowA(wc.lpszClassName, "soak host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                             wc.hInstance, nullptr);
  record.ownerWindow = Address(owner);
  record.frameCount = 3;
  record.fetchFrameCount = 3;
  callbacks.setFrameSource(ServeSoakFrame);
  bool sound = true;
  for (int i = 0; i < setups && sound; ++i) {
    // Taken before cycle i starts, so with 20 setups the first 5 are warm-up and the other 15 lie
    // between the two measures.
    if (i == WarmUp(setups, kHostSizeCount)) before = Measure();
    const Size size = kHostSizes[i % kHostSizeCount];
    record.frameWidth = size.width;
    record.frameHeight = size.height;
    callbacks.reset();
    Cycle cycle;
    cycle.hostThread = GetCurrentThreadId();
    cycle.index = i;
    // The driver must be started first: the entry call below doesn't return until the dialog is
    // closed.
    HANDLE driver = CreateThread(nullptr, 0, DriveCycle, &cycle, 0, nullptr);
    entry(0, cv::kCommandSetup, &record);
    // The driver's own waits add up to 30 seconds at most, 20 to find the dialog and 10 to see it
    // close.
    if (WaitForSingleObject(driver, 30000) != WAIT_OBJECT_0) {
      std::printf("soak-error: setup %d: the driver did not end\n", i);
      sound = false;
    }
    CloseHandle(driver);
    if (cycle.error[0]) {
      std::printf("soak-error: %s\n", cycle.error);
      sound = false;
    }
  }
  // With so few setups the loop never reached the warm-up index, so the baseline is taken here and
  // shows no growth.
  if (setups <= WarmUp(setups, kHostSizeCount)) before = Measure();
  after = Measure();  // with the host's window still there, as at the warm-up
  DestroyWindow(owner);
  UnregisterClassA(wc.lpszClassName, wc.hInstance);
  // The record goes on to the render phases and must not carry the handle of a destroyed window.
  record.ownerWindow = 0;
  return sound;
}

// ---- renders ----------------------------------------------------------------------

struct Frames {
  // The record holds plain addresses into these vectors, so they must stay alive and unresized
  // while a command runs.
  std::vector<uint8_t> first, second, destination;
};

void RandomFrames(Frames& f, const Size& size, uint32_t& seed) {
  const size_t bytes = cv::FrameBytes(size.width, size.height);
  f.first.resize(bytes);
  f.second.resize(bytes);
  for (auto& b : f.first) b = uint8_t(NextRandom(seed));
  for (auto& b : f.second) b = uint8_t(NextRandom(seed));
  // 0xCD marks bytes the render hasn't written; Defined looks for it after an abort.
  f.destination.assign(bytes, 0xCD);
}

void Render(SoakEntryPoint entry, cv::HostRecord& record, Frames& f, const Size& size) {
  // The addresses are stored afresh for each render, since a change of size can move the buffers.
  record.firstSource = Address(f.first.data());
  record.secondSource = Address(f.second.data());
  record.destination = Address(f.destination.data());
  record.frameWidth = size.width;
  record.frameHeight = size.height;
  entry(0, cv::kCommandRender, &record);
}

// Takes only the baseline; the caller measures the end once this returns. The seed is a copy, so
// the abort phase starts from the same random sequence.
void RenderPhase(SoakEntryPoint entry, cv::HostRecord& record, const CallbackControl& callbacks, int renders,
                 uint32_t seed, Measures& before) {
  Frames frames;
  for (int i = 0; i < renders; ++i) {
    if (i == WarmUp(renders, kRenderSizeCount)) before = Measure();
    const Size size = kRenderSizes[i % kRenderSizeCount];
    RandomFrames(frames, size, seed);
    callbacks.reset();
    Render(entry, record, frames, size);
  }
  if (renders <= WarmUp(renders, kRenderSizeCount)) before = Measure();
}

// Whether an interrupted render left the frame as described in soak.h.
bool Defined(const Frames& aborted, const std::vector<uint8_t>& whole, const Size& size, int32_t zone0Rows,
             int32_t abortRow, bool laterPassesRunOn, std::string& why) {
  constexpr int32_t kFilterReach = 2;  // the largest filter box is 5 x 5
  const size_t rowBytes = size_t(size.width) * cv::kBytesPerPixel;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* got = aborted.destination.data() + size_t(y) * rowBytes;
    const uint8_t* full = whole.data() + size_t(y) * rowBytes;
    // With 24 rows in zone 0 and an abort at row 10, rows 10 to 23 are unreached, and rows 8 to 25
    // are near enough for a filter to have read or written unreached ones.
    const bool unreached = y >= abortRow && y < zone0Rows;
    const bool nearUnreached = y >= abortRow - kFilterReach && y < zone0Rows + kFilterReach;
    for (size_t i = 0; i < rowBytes; ++i) {
      const bool fourth = i % cv::kBytesPerPixel == cv::kFourth;
      bool ok;
      // Unreached rows keep the 0xCD fill, except that later passes, if they run on, set the
      // fourth byte to 255. Near those rows such passes may mix in unrendered pixels, so only the
      // fourth byte is checked. Elsewhere the frame must equal the whole render.
      if (unreached) ok = laterPassesRunOn && fourth ? got[i] == 255 : got[i] == 0xCD;
      else if (laterPassesRunOn && nearUnreached) ok = !fourth || got[i] == 255;
      else ok = got[i] == full[i];
      if (!ok) {
        char text[160];
        std::snprintf(text, sizeof text, "row %d byte %u is %u (whole render %u, abort at row %d of %d)", y,
                      unsigned(i), got[i], full[i], abortRow, zone0Rows);
        why = text;
        return false;
      }
    }
  }
  return true;
}

bool AbortPhase(SoakEntryPoint entry, cv::HostRecord& record, const CallbackControl& callbacks, int aborts,
                uint32_t seed, bool laterPassesRunOn, Measures& before) {
  const Size size = {40, 96};
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  int32_t zones = int32_t(system.dwNumberOfProcessors);
  if (zones < 1) zones = 1;
  if (zones > cv::kMaxZoneThreads) zones = cv::kMaxZoneThreads;
  // Integer division: 96 rows over 5 zones give 19. The checks hold only if the plug-in divides
  // the frame the same way.
  const int32_t zone0Rows = size.height / zones;
  Frames frames;
  RandomFrames(frames, size, seed);
  callbacks.reset();
  // No row is -1, so this render runs to its end and serves as the reference. The sources stay
  // unchanged afterwards, which keeps it comparable.
  callbacks.setAbortRow(-1);
  Render(entry, record, frames, size);
  const std::vector<uint8_t> whole = frames.destination;
  int defined = 0;
  std::string firstFault;
  for (int i = 0; i < aborts; ++i) {
    if (i == WarmUp(aborts, 1)) before = Measure();
    // The row always falls inside zone 0; the fallback to 1 avoids a remainder by zero when there
    // are more zones than rows.
    const int32_t row = int32_t(NextRandom(seed) % uint32_t(zone0Rows > 0 ? zone0Rows : 1));
    // Without a fresh fill, bytes from the previous render would pass for rows written by this
    // one.
    frames.destination.assign(frames.destination.size(), 0xCD);
    callbacks.reset();
    callbacks.setAbortRow(row);
    Render(entry, record, frames, size);
    std::string why;
    if (Defined(frames, whole, size, zone0Rows, row, laterPassesRunOn, why)) ++defined;
    else if (firstFault.empty()) firstFault = why;
  }
  callbacks.setAbortRow(-1);
  if (aborts <= WarmUp(aborts, 1)) before = Measure();
  std::printf("soak-abort-defined: %d of %d\n", defined, aborts);
  if (!firstFault.empty()) std::printf("soak-error: abort: %s\n", firstFault.c_str());
  return defined == aborts;
}

// The plug-in's name, from its info command; its blocks are the host's until
// the next command frees them.
std::string PluginName(SoakEntryPoint entry, LedgerHandover& handover) {
  // The record carries addresses, and GlobalHandle turns them back into the handles the ledger
  // works with. Zeroing the record first lets unset fields be skipped, and the name is copied into
  // a string because its block doesn't outlast the next command.
  cv::InfoRecord info{};
  entry(0, cv::kCommandInfo, &info);
  for (uint32_t p : {info.name, info.description, info.iconPixels})
    if (p) handover.untilNextCall.push_back(GlobalHandle(reinterpret_cast<void*>(uintptr_t(p))));
  const char* name = reinterpret_cast<const char*>(uintptr_t(info.name));
  return name ? name : "";
}

}  // namespace

// Returns 0 when the phases succeed, 1 on a failure and 2 for an unknown option.
int RunSoakAction(SoakEntryPoint entry, cv::HostRecord& record, const std::vector<std::string>& args) {
  int setups = 20, renders = 200, aborts = 50;
  uint32_t seed = 12345;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A missing or non-numeric value counts as 0.
    auto next = [&]() -> int { return i + 1 < args.size() ? std::atoi(args[++i].c_str()) : 0; };
    if (a == "--setups") setups = next();
    else if (a == "--renders") renders = next();
    else if (a == "--aborts") aborts = next();
    else if (a == "--seed") seed = uint32_t(next()) | 1u;
    else {
      std::fprintf(stderr, "corvaline_host: unknown soak option %s\n", a.c_str());
      return 2;
    }
  }
  CallbackControl callbacks;
  if (!callbacks.Bind()) {
    std::printf("soak-error: callback.dll is not loaded\n");
    return 1;
  }
  LedgerHandover infoBlocks;
  // Selects which rule Defined applies to the rows an abort left out.
  const bool laterPassesRunOn = PluginName(entry, infoBlocks) == "Veltrane";
  ReportLedger(cv::kCommandInfo, infoBlocks);  // the ledger of each phase starts here
  bool sound = true;

  Measures before, after;
  // The call stands left of && so that it runs whatever the earlier result; the abort phase below
  // does the same.
  sound = SetupPhase(entry, record, callbacks, setups, before, after) && sound;
  PrintPhase("setup", setups, before, after);
  LedgerHandover handover;
  // A handle the setups left in the record belongs to the host, so it is declared to the ledger
  // here and again after each later phase.
  if (record.controlHandle) handover.toHost.push_back(reinterpret_cast<HGLOBAL>(uintptr_t(record.controlHandle)));
  ReportLedger(cv::kCommandSetup, handover);

  RenderPhase(entry, record, callbacks, renders, seed, before);
  after = Measure();
  PrintPhase("render", renders, before, after);
  ReportLedger(cv::kCommandRender, handover);

  sound = AbortPhase(entry, record, callbacks, aborts, seed, laterPassesRunOn, before) && sound;
  after = Measure();
  PrintPhase("abort", aborts, before, after);
  ReportLedger(cv::kCommandRender, handover);
  return sound ? 0 : 1;
}
