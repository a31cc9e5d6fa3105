// The test host: a stand-in for the host video editor. It loads any plug-in,
// fills the host records at their offsets, hands it frames from PNG files (or
// generated patterns), calls ENTRYPOINT with any command, and reports what the
// plug-in did: return values, record fields, callback calls with their
// threads, message boxes (captured, never shown), global-memory blocks.
//
//   corvaline_host PLUGIN.vfx [options] ACTION [action options]
//
// Options: --folder DIR (the host folder: callback.dll is copied there and the
// preference file lives there; default: the host's own folder), --no-preload
// (the host does not load callback.dll itself), --hide NAME (callback.dll
// answers null for NAME), --real-boxes (message boxes are shown for a person),
// --ledger-detail (the handle ledger lists every handle, tools/testhost/handle_ledger.h),
// --processors N (the plug-in's GetSystemInfo reports N processors, so that
// it renders with N zones).
// --no-ledger (no handle ledger: its history of released handles would count
// in a measure of the process's memory).
// Actions: about | init | call N [N...] | info [--twice] [--icon-out FILE.bmp] [--fail-allocation N]
//          render --fg IMG [--bg IMG] [--record FILE] [--record-out FILE]
//                 [--abort-row N] [--log-progress] [--hostile-fp] [-o OUT.png]
//                 [--repeat N]  (renders N times more, reports the best "render-ms")
//          setup ... (setup_driver.h) | soak ... (soak.h)
// IMG is a PNG file or a pattern (tools/testhost/pictures.h).
// Everything is reported as "key: value" lines on standard output.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/host_records.h"
#include "tools/testhost/png_files.h"
#include "tools/testhost/callback_api.h"
#include "tools/testhost/handle_ledger.h"
#include "tools/testhost/iat_hook.h"
#include "tools/testhost/pictures.h"
#include "tools/testhost/setup_driver.h"
#include "tools/testhost/soak.h"

namespace {

using EntryPoint = int32_t(__stdcall*)(int32_t, int32_t, void*);

struct Options {
  std::string plugin;
  std::string folder;
  bool preload = true;
  bool realBoxes = false;
  bool ledgerDetail = false;
  int processors = 0;  // 0: the machine's
  bool ledger = true;
  std::vector<std::string> hidden;
  std::string action;
  std::vector<std::string> args;
};

// ---- captured calls ------------------------------------------------------

std::string Escape(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '\r') out += "\\r";
    else if (*p == '\n') out += "\\n";
    else if (*p == '"' || *p == '\\') { out += '\\'; out += *p; }
    else out += *p;
  }
  return out;
}

bool gRealBoxes = false;
using MessageBoxFn = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
MessageBoxFn gRealMessageBox = nullptr;

int WINAPI CaptureMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::printf("messagebox: owner=%s type=0x%05X caption=\"%s\" text=\"%s\"\n", owner ? "dialog" : "none",
              type, Escape(caption).c_str(), Escape(text).c_str());
  if (gRealBoxes && gRealMessageBox) return gRealMessageBox(owner, text, caption, type);
  return IDOK;
}

std::map<HGLOBAL, SIZE_T> gLiveBlocks;  // global blocks the plug-in holds
std::vector<HGLOBAL> gFreedBlocks;       // every block the plug-in freed, in order
using GlobalAllocFn = HGLOBAL(WINAPI*)(UINT, SIZE_T);
using GlobalFreeFn = HGLOBAL(WINAPI*)(HGLOBAL);
GlobalAllocFn gRealGlobalAlloc = nullptr;
GlobalFreeFn gRealGlobalFree = nullptr;

int gFailAllocation = 0;  // when > 0, the plug-in's allocation of that number fails

HGLOBAL WINAPI LoggedGlobalAlloc(UINT flags, SIZE_T bytes) {
  if (gFailAllocation > 0 && --gFailAllocation == 0) {
    std::printf("allocation-failed: %lu\n", static_cast<unsigned long>(bytes));
    return nullptr;
  }
  HGLOBAL h = gRealGlobalAlloc(flags, bytes);
  if (h) gLiveBlocks[h] = bytes;
  return h;
}
HGLOBAL WINAPI LoggedGlobalFree(HGLOBAL h) {
  gLiveBlocks.erase(h);
  gFreedBlocks.push_back(h);
  return gRealGlobalFree(h);
}

DWORD gProcessors = 0;  // --processors
void WINAPI ReportedSystemInfo(LPSYSTEM_INFO info) {
  GetSystemInfo(info);
  if (gProcessors > 0) info->dwNumberOfProcessors = gProcessors;
}

template <typename Fn>
Fn Patch(HMODULE module, const char* dll, const char* name, Fn replacement) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(
      PatchImport(module, dll, name, reinterpret_cast<FARPROC>(reinterpret_cast<void*>(replacement)))));
}

// ---- images --------------------------------------------------------------

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

bool WriteFileBytes(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

uint32_t Address(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// ---- the host ------------------------------------------------------------

constexpr uint32_t kUnwritten = 0xABABABABu;  // InfoRecord filler the plug-in must overwrite

struct Host {
  Options options;
  HMODULE plugin = nullptr;
  EntryPoint entry = nullptr;
  std::string folder;  // ends in a separator
  std::vector<uint8_t> hostBytes = std::vector<uint8_t>(4096, 0);

  cv::HostRecord& record() { return *reinterpret_cast<cv::HostRecord*>(hostBytes.data()); }

  bool Start() {
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string exeDir(exe);
    exeDir.resize(exeDir.find_last_of("\\/") + 1);
    folder = options.folder.empty() ? exeDir : options.folder;
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string callback = folder + "callback.dll";
    if (GetFileAttributesA(callback.c_str()) == INVALID_FILE_ATTRIBUTES)
      CopyFileA((exeDir + "callback.dll").c_str(), callback.c_str(), TRUE);
    if (options.preload) {
      // Configure the very copy the plug-in will load.
      HMODULE lib = LoadLibraryA(callback.c_str());
      if (!lib) {
        std::fprintf(stderr, "corvaline_host: cannot load %s\n", callback.c_str());
        return false;
      }
      auto hide = reinterpret_cast<decltype(&TestHostHide)>(reinterpret_cast<void*>(GetProcAddress(lib, "TestHostHide")));
      for (const auto& name : options.hidden) hide(name.c_str());
    }
    plugin = LoadLibraryA(options.plugin.c_str());
    if (!plugin) {
      std::fprintf(stderr, "corvaline_host: cannot load %s (error %lu)\n", options.plugin.c_str(), GetLastError());
      return false;
    }
    entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(GetProcAddress(plugin, "ENTRYPOINT")));
    if (!entry) {
      std::fprintf(stderr, "corvaline_host: %s exports no ENTRYPOINT\n", options.plugin.c_str());
      return false;
    }
    gRealBoxes = options.realBoxes;
    gRealMessageBox = Patch(plugin, "user32.dll", "MessageBoxA", &CaptureMessageBox);
    gRealGlobalAlloc = Patch(plugin, "kernel32.dll", "GlobalAlloc", &LoggedGlobalAlloc);
    gRealGlobalFree = Patch(plugin, "kernel32.dll", "GlobalFree", &LoggedGlobalFree);
    if (options.processors > 0) {
      gProcessors = static_cast<DWORD>(options.processors);
      Patch(plugin, "kernel32.dll", "GetSystemInfo", &ReportedSystemInfo);
    }
    if (!gRealGlobalAlloc) gRealGlobalAlloc = GlobalAlloc;
    if (!gRealGlobalFree) gRealGlobalFree = GlobalFree;
    // After the captures above, which stay in its chain. (The ledger keeps every
    // released handle's name, so a soak measuring memory runs without it.)
    if (options.ledger) InstallHandleLedger(plugin, options.ledgerDetail);
    record().folderPath = Address(folder.c_str());
    return true;
  }

  int32_t Call(int32_t command, void* rec) {
    const int32_t result = entry(0, command, rec);
    std::printf("result: %d\n", result);
    ReportLedger(command, Handover(command, rec));
    return result;
  }

  // What a command hands the host: the info blocks until the next call, a
  // control record for good.
  static LedgerHandover Handover(int32_t command, const void* rec) {
    LedgerHandover handover;
    if (!rec) return handover;
    if (command == cv::kCommandInfo) {
      const auto& info = *static_cast<const cv::InfoRecord*>(rec);
      for (uint32_t p : {info.name, info.description, info.iconPixels})
        if (p && p != kUnwritten) handover.untilNextCall.push_back(GlobalHandle(reinterpret_cast<void*>(uintptr_t(p))));
    } else if (const uint32_t handle = static_cast<const cv::HostRecord*>(rec)->controlHandle) {
      handover.toHost.push_back(reinterpret_cast<HGLOBAL>(uintptr_t(handle)));
    }
    return handover;
  }
};

void PrintCallbackLog(bool detailed) {
  HMODULE lib = GetModuleHandleA("callback.dll");
  char loads[16] = "0";
  GetEnvironmentVariableA("CORVALINE_CALLBACK_LOADS", loads, sizeof loads);
  std::printf("callback-loads: %s\n", loads);
  if (!lib) return;
  auto get = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(lib, name)); };
  const int32_t lookups = reinterpret_cast<decltype(&TestHostLookupCount)>(get("TestHostLookupCount"))();
  const int32_t count = reinterpret_cast<decltype(&TestHostProgressCount)>(get("TestHostProgressCount"))();
  const auto at = reinterpret_cast<decltype(&TestHostProgressAt)>(get("TestHostProgressAt"));
  const int32_t aborts = reinterpret_cast<decltype(&TestHostAbortCount)>(get("TestHostAbortCount"))();
  const DWORD abortThread = reinterpret_cast<decltype(&TestHostAbortThread)>(get("TestHostAbortThread"))();
  std::printf("lookups: %d\nprogress-calls: %d\nabort-calls: %d\n", lookups, count, aborts);
  const DWORD mainThread = GetCurrentThreadId();
  std::map<DWORD, int> threads;
  for (int32_t i = 0; i < count; ++i) threads[at(i).thread]++;
  std::printf("progress-threads: %zu\n", threads.size());
  bool onMain = threads.count(mainThread) > 0;
  std::printf("progress-on-host-thread: %d\n", onMain ? 1 : 0);
  if (aborts) std::printf("abort-same-thread-as-progress: %d\n", (count && at(0).thread == abortThread) ? 1 : 0);
  if (detailed)
    for (int32_t i = 0; i < count; ++i) std::printf("progress: %d %d\n", at(i).current, at(i).total);
}

int ActionInfo(Host& host, bool twice, const std::string& iconOut) {
  cv::InfoRecord first{}, second{};
  std::memset(&first, 0xAB, sizeof first);  // the plug-in must write every field (kUnwritten until then)
  host.Call(cv::kCommandInfo, &first);
  std::vector<HGLOBAL> firstBlocks;
  for (uint32_t p : {first.name, first.description, first.iconPixels})
    if (p && p != kUnwritten) firstBlocks.push_back(GlobalHandle(reinterpret_cast<void*>(uintptr_t(p))));
  auto print = [&](const cv::InfoRecord& info) {
    std::printf("sources: %d %d\n", info.sourceCount, info.sourceCount2);
    // Fields still holding the host's filler were not written by the plug-in.
    auto written = [](uint32_t field) { return field != kUnwritten; };
    auto text = [&](uint32_t field) {
      const char* p = reinterpret_cast<const char*>(uintptr_t(field));
      return !written(field) ? std::string("<unwritten>") : "\"" + std::string(p ? p : "") + "\"";
    };
    std::printf("name: %s\ndescription: %s\n", text(info.name).c_str(), text(info.description).c_str());
    auto sizeOf = [&](uint32_t p) {
      return (p && written(p)) ? (unsigned long)GlobalSize(GlobalHandle(reinterpret_cast<void*>(uintptr_t(p)))) : 0ul;
    };
    std::printf("name-block: %lu\ndescription-block: %lu\nicon-block: %lu\n", sizeOf(info.name),
                sizeOf(info.description), sizeOf(info.iconPixels));
    std::printf("field16: %d\nfield20: %d\nhas-icon: %d\n", info.field16, info.field20, info.hasIcon);
    bool zero = true;
    for (uint32_t z : info.zero32) zero = zero && z == 0;
    std::printf("fields32to56-zero: %d\n", zero ? 1 : 0);
    std::printf("live-blocks: %zu\n", gLiveBlocks.size());
  };
  print(first);
  if (!iconOut.empty() && first.iconPixels) {
    // Wrap the 14 400 icon bytes in a BMP so a person can look at it.
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = cv::kIconWidth;
    info.biHeight = cv::kIconHeight;
    info.biPlanes = 1;
    info.biBitCount = 24;
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + cv::kIconBytes;
    std::vector<uint8_t> bytes(file.bfSize);
    std::memcpy(bytes.data(), &file, sizeof file);
    std::memcpy(bytes.data() + sizeof file, &info, sizeof info);
    std::memcpy(bytes.data() + file.bfOffBits, reinterpret_cast<void*>(uintptr_t(first.iconPixels)), cv::kIconBytes);
    WriteFileBytes(iconOut, bytes.data(), bytes.size());
  }
  if (twice) {
    gFreedBlocks.clear();
    host.Call(cv::kCommandInfo, &second);
    int freed = 0;
    for (HGLOBAL h : firstBlocks)
      for (HGLOBAL f : gFreedBlocks) freed += f == h ? 1 : 0;
    std::printf("first-blocks-freed-by-second: %d of %zu\n", freed, firstBlocks.size());
    print(second);
  }
  return 0;
}

int ActionRender(Host& host, const std::vector<std::string>& args) {
  std::string fgSpec, bgSpec, recordPath, recordOut, out;
  int32_t abortRow = -1;
  int repeat = 0;
  bool logProgress = false;
  bool hostileFloat = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (a == "--fg") fgSpec = next();
    else if (a == "--bg") bgSpec = next();
    else if (a == "--record") recordPath = next();
    else if (a == "--record-out") recordOut = next();
    else if (a == "--abort-row") abortRow = std::atoi(next().c_str());
    else if (a == "--log-progress") logProgress = true;
    else if (a == "--hostile-fp") hostileFloat = true;
    else if (a == "--repeat") repeat = std::atoi(next().c_str());
    else if (a == "-o") out = next();
    else {
      std::fprintf(stderr, "corvaline_host: unknown render option %s\n", a.c_str());
      return 2;
    }
  }
  cv::Image fg, bg;
  if (fgSpec.empty() || !LoadPicture(fgSpec, 0, fg)) return 1;
  if (!bgSpec.empty() && !LoadPicture(bgSpec, 0, bg)) return 1;
  std::vector<uint8_t> destination(fg.pixels.size(), 0xCD);
  cv::HostRecord& rec = host.record();
  rec.firstSource = Address(fg.pixels.data());
  rec.secondSource = bgSpec.empty() ? 0 : Address(bg.pixels.data());
  rec.destination = Address(destination.data());
  rec.frameHeight = fg.height;
  rec.frameWidth = fg.width;
  HGLOBAL block = nullptr;
  if (!recordPath.empty()) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(recordPath, bytes) || bytes.empty()) {
      std::fprintf(stderr, "corvaline_host: %s: cannot read record\n", recordPath.c_str());
      return 1;
    }
    block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    rec.controlHandle = Address(block);
  }
  if (HMODULE lib = GetModuleHandleA("callback.dll")) {
    reinterpret_cast<decltype(&TestHostSetAbortRow)>(reinterpret_cast<void*>(GetProcAddress(lib, "TestHostSetAbortRow")))(abortRow);
  }
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  std::printf("processors: %lu\n", static_cast<unsigned long>(system.dwNumberOfProcessors));
  if (hostileFloat) {
    // A host running with other floating-point settings than the C runtime's:
    // x87 53-bit precision rounding toward zero; SSE flush-to-zero,
    // denormals-are-zero, rounding toward zero.
    const uint16_t x87 = 0x0E7F;
    const uint32_t mxcsr = 0x1F80 | 0x8000 | 0x0040 | 0x6000;
    asm volatile("fldcw %0" : : "m"(x87));
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
  }
  host.Call(cv::kCommandRender, &rec);
  if (repeat > 0) {
    // The plug-in's speed: the best of `repeat` more renders of the frame.
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    double best = 0;
    for (int i = 0; i < repeat; ++i) {
      QueryPerformanceCounter(&start);
      host.Call(cv::kCommandRender, &rec);
      QueryPerformanceCounter(&end);
      const double ms = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
      if (i == 0 || ms < best) best = ms;
    }
    std::printf("render-ms: %.3f\n", best);
  }
  if (hostileFloat) {
    uint16_t x87;
    uint32_t mxcsr;
    asm volatile("fnstcw %0" : "=m"(x87));
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    std::printf("host-fp-after: x87=0x%04X mxcsr=0x%04X\n", x87, static_cast<unsigned>(mxcsr));
  }
  PrintCallbackLog(logProgress);
  if (block) {
    std::printf("record-locks-left: %u\n", GlobalFlags(block) & GMEM_LOCKCOUNT);
    if (!recordOut.empty()) {
      const SIZE_T size = GlobalSize(block);
      WriteFileBytes(recordOut, GlobalLock(block), size);
      GlobalUnlock(block);
    }
  }
  if (!out.empty()) {
    cv::Image result;
    result.width = fg.width;
    result.height = fg.height;
    result.pixels = destination;
    std::string error;
    if (!host::WritePng(out, result, error)) {
      std::fprintf(stderr, "corvaline_host: %s: %s\n", out.c_str(), error.c_str());
      return 1;
    }
  }
  return 0;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  if (argc < 3) return false;
  o.plugin = argv[1];
  int i = 2;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--folder" && i + 1 < argc) o.folder = argv[++i];
    else if (a == "--no-preload") o.preload = false;
    else if (a == "--real-boxes") o.realBoxes = true;
    else if (a == "--ledger-detail") o.ledgerDetail = true;
    else if (a == "--processors" && i + 1 < argc) o.processors = std::atoi(argv[++i]);
    else if (a == "--no-ledger") o.ledger = false;
    else if (a == "--hide" && i + 1 < argc) o.hidden.push_back(argv[++i]);
    else break;
  }
  if (i >= argc) return false;
  o.action = argv[i++];
  for (; i < argc; ++i) o.args.push_back(argv[i]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: corvaline_host PLUGIN.vfx [--folder DIR] [--no-preload] [--hide NAME] [--real-boxes]\n"
                 "                      [--ledger-detail] [--no-ledger] ACTION ...\n"
                 "actions: about | init | call N [N...] | info [--twice] [--icon-out F] | render --fg IMG [--bg IMG] "
                 "[--record F] [--record-out F] [--abort-row N] [--log-progress] [-o OUT.png]\n");
    return 2;
  }
  Host host;
  host.options = options;
  if (!host.Start()) return 1;
  const std::string& action = options.action;
  if (action == "about") {
    host.Call(cv::kCommandAbout, nullptr);
  } else if (action == "init") {
    host.record().controlHandle = 0xDEADBEEF;
    host.Call(cv::kCommandInit, &host.record());
    std::printf("handle: %u\n", host.record().controlHandle);
  } else if (action == "call" && !options.args.empty()) {
    for (const std::string& command : options.args) {  // one command after the other
      std::vector<uint8_t> before = host.hostBytes;
      host.Call(std::atoi(command.c_str()), &host.record());
      std::printf("host-record-unchanged: %d\n", before == host.hostBytes ? 1 : 0);
    }
  } else if (action == "info") {
    bool twice = false;
    std::string iconOut;
    for (size_t i = 0; i < options.args.size(); ++i) {
      if (options.args[i] == "--twice") twice = true;
      else if (options.args[i] == "--icon-out" && i + 1 < options.args.size()) iconOut = options.args[++i];
      else if (options.args[i] == "--fail-allocation" && i + 1 < options.args.size())
        gFailAllocation = std::atoi(options.args[++i].c_str());
    }
    return ActionInfo(host, twice, iconOut);
  } else if (action == "render") {
    return ActionRender(host, options.args);
  } else if (action == "setup") {  // tools/testhost/setup_driver.h
    return RunSetupAction(host.plugin, host.entry, host.record(), options.args);
  } else if (action == "soak") {  // tools/testhost/soak.h
    return RunSoakAction(host.entry, host.record(), options.args);
  } else {
    std::fprintf(stderr, "corvaline_host: unknown action %s\n", action.c_str());
    return 2;
  }
  return 0;
}
