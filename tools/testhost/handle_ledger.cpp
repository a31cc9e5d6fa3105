/*
 * Keeps a book of the GDI, USER, hook, library, memory, thread and file handles a plug-in opens
 * and closes, and reports per command what was leaked or misused. InstallHandleLedger points the
 * module's imports at the Ledger wrappers, which reach Windows through the gReal pointers.
 * Wrappers that make a handle record it once the real call has succeeded; those that release one
 * check and strike its entry first, then pass the call on, except for two misuses they answer with
 * FALSE themselves. The shared state is gLedger, guarded by its lock. ReportLedger closes a
 * command: it turns leftovers into faults, prints them and drops most entries, so LedgerResourceOf
 * has to be asked before it.
 */
#include "tools/testhost/handle_ledger.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "tools/testhost/iat_hook.h"

namespace {

// The values index kKindNames and the two count arrays of Ledger, so kCount stays last and a new
// kind needs its name at the same position.
enum class Kind {
  kBitmap,
  kMemoryDC,
  kWindowDC,
  kPaintDC,
  kCursor,
  kIcon,
  kSharedCursor,
  kSharedIcon,
  kHook,
  kLibrary,
  kGlobal,
  kThread,
  kFile,
  kCount
};
constexpr const char* kKindNames[] = {"bitmap", "memory-dc",     "window-dc",   "paint-dc", "cursor",
                                      "icon",   "shared-cursor", "shared-icon", "hook",     "library",
                                      "global", "thread",        "file"};
// Compares only the lengths; a name in the wrong position still compiles and would mislabel the
// report.
static_assert(sizeof kKindNames / sizeof kKindNames[0] == size_t(Kind::kCount), "one name per kind");

// Handle values of different kinds may coincide; each space is looked up on its own.
enum class Space { kGdi, kUser, kHook, kLibrary, kGlobal, kKernel };

// Kinds that one release call could be handed share a space. A DC passed to DeleteObject, or an
// icon passed to DestroyCursor, is therefore still found and can be named in the fault. Threads
// and files fall to the default, since CloseHandle closes both.
Space SpaceOf(Kind kind) {
  switch (kind) {
    case Kind::kBitmap:
    case Kind::kMemoryDC:
    case Kind::kWindowDC:
    case Kind::kPaintDC: return Space::kGdi;
    case Kind::kCursor:
    case Kind::kIcon:
    case Kind::kSharedCursor:
    case Kind::kSharedIcon: return Space::kUser;
    case Kind::kHook: return Space::kHook;
    case Kind::kLibrary: return Space::kLibrary;
    case Kind::kGlobal: return Space::kGlobal;
    default: return Space::kKernel;
  }
}

bool Shared(Kind kind) { return kind == Kind::kSharedCursor || kind == Kind::kSharedIcon; }

// One live handle. Entries sit in Ledger::live by value, so a pointer or reference to one holds
// only until Release erases it and only while the lock is held.
struct Entry {
  Kind kind;
  std::string creator;  // the call that made it, with what tells it apart
  // Taken from one counter across all kinds, it tells apart two uses of a recycled handle value
  // and gives the report its order.
  int sequence = 0;
  HWND window = nullptr;  // window-dc, paint-dc: the window it came from
  int references = 1;     // library loads, GetDC of one DC not yet released
  int locks = 0;          // global: GlobalLock less GlobalUnlock
  bool fromHost = false;  // global: a block the plug-in locked but did not allocate
  // Set by ReportLedger when the block is first handed over, and read by the report after that to
  // word the fault.
  bool heldForHost = false;  // info block: to be released by the next command
  int resource = -1;         // cursor, icon: the plug-in's resource number it was loaded from
  // For example "bitmap#3 (CreateDIBSection)", where 3 counts handles of all kinds, not bitmaps.
  std::string Name() const { return std::string(kKindNames[int(kind)]) + "#" + std::to_string(sequence) + " (" + creator + ")"; }
};

using Key = std::pair<Space, uintptr_t>;

struct Ledger {
  // Ready before any hook is installed, so that a host without the ledger
  // (--no-ledger) can still print its (empty) report.
  Ledger() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  std::map<Key, Entry> live;
  // Outlives a report, so a second release is noticed even in a later command. Create removes the
  // key when Windows gives the same value out again.
  std::map<Key, std::string> released;  // last released entry per handle, for double releases
  // LedgerSelectObject stores whichever bitmap was selected last, tracked or not. Putting the DC's
  // original bitmap back overwrites the entry, and that is what frees the earlier bitmap for
  // deletion.
  std::map<HDC, HGDIOBJ> selectedBitmap;  // the bitmap each DC holds, when it is one we track
  std::vector<std::string> faults;
  int sequence = 0;
  bool detailed = false;             // list every handle of a command
  // Filled only when detailed is set.
  std::vector<std::string> closed;   // this command's released handles, with their call
  // Both arrays count calls per kind since the last report, not live handles; repeated loads of
  // one library add up here although they share an entry.
  int created[int(Kind::kCount)] = {};
  int releasedCount[int(Kind::kCount)] = {};
};

Ledger gLedger;

// The helpers below do not lock for themselves: Create, Find, Release, Fault, UnknownRelease and
// HolderOf expect the caller to hold this. Apart from LedgerCreateThread, the wrappers make the
// real call outside it, because calls such as LoadLibrary and FreeLibrary run other modules' code
// and take the loader lock, and waiting for that with the ledger locked could deadlock.
struct Locked {
  Locked() { EnterCriticalSection(&gLedger.lock); }
  ~Locked() { LeaveCriticalSection(&gLedger.lock); }
};

Key KeyOf(Space space, const void* handle) { return {space, reinterpret_cast<uintptr_t>(handle)}; }

void Fault(const std::string& text) { gLedger.faults.push_back(text); }

// Enters a new handle and returns the stored entry, so callers can add the window, resource or
// host mark. An entry still live under the same key is overwritten without a fault: Windows has
// reused the value, so the old handle was closed by some way the ledger did not see.
Entry& Create(Kind kind, const void* handle, std::string creator) {
  const Key key = KeyOf(SpaceOf(kind), handle);
  gLedger.released.erase(key);
  Entry entry;
  entry.kind = kind;
  entry.creator = std::move(creator);
  entry.sequence = ++gLedger.sequence;
  ++gLedger.created[int(kind)];
  return gLedger.live[key] = entry;
}

Entry* Find(Space space, const void* handle) {
  auto it = gLedger.live.find(KeyOf(space, handle));
  return it == gLedger.live.end() ? nullptr : &it->second;
}

// Strikes a live handle and remembers its name for UnknownRelease. The name has to be taken before
// the erase, which destroys the entry; callers must not touch their Entry pointer afterwards. A
// handle that is not live is left alone.
void Release(Space space, const void* handle, const char* call) {
  const Key key = KeyOf(space, handle);
  auto it = gLedger.live.find(key);
  if (it == gLedger.live.end()) return;
  ++gLedger.releasedCount[int(it->second.kind)];
  if (gLedger.detailed) gLedger.closed.push_back(it->second.Name() + " -> " + call);
  gLedger.released[key] = it->second.Name();
  gLedger.live.erase(it);
}

// A release of a handle that is not live: a second release of one we saw
// released is a fault; others (the runtime's own handles) are not ours.
void UnknownRelease(const char* call, Space space, const void* handle) {
  // Entries dropped by ReportLedger are not in this map, so it knows only handles that went
  // through Release.
  auto it = gLedger.released.find(KeyOf(space, handle));
  if (it != gLedger.released.end()) Fault(std::string(call) + "(" + it->second + "): released a second time");
}

std::string Text(const char* s) { return s ? s : ""; }
std::string Text(const wchar_t* s) {
  std::string out;
  // Characters outside ASCII become '?', one per UTF-16 unit, so the report stays plain ASCII. A
  // null pointer gives an empty string.
  for (; s && *s; ++s) out += *s < 128 ? char(*s) : '?';
  return out;
}
template <typename Char>
std::string ResourceName(const Char* name) {
  // A resource "name" may be a small integer in place of a pointer, and reading it as a string
  // would crash. MAKEINTRESOURCE(101) gives "101".
  if (IS_INTRESOURCE(name)) return std::to_string(uintptr_t(name));
  return Text(name);
}
// The file part of a library path.
template <typename Char>
std::string FileName(const Char* path) {
  const std::string text = Text(path);
  const size_t slash = text.find_last_of("\\/");
  // "C:\fx\blur.dll" gives "blur.dll"; a path without a separator comes back whole.
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string Hex(const void* p) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// ---- the redirected calls ------------------------------------------------------

#define REAL(name) decltype(&::name) gReal##name = ::name

// Each pointer starts out at this module's own address for the call, so it is usable even if the
// plug-in does not import that function. Redirect replaces it with the address PatchImport
// returns.
REAL(CreateDIBitmap);
REAL(CreateCompatibleBitmap);
REAL(CreateDIBSection);
REAL(CreateCompatibleDC);
REAL(SelectObject);
REAL(DeleteObject);
REAL(DeleteDC);
REAL(GetDC);
REAL(ReleaseDC);
REAL(BeginPaint);
REAL(EndPaint);
REAL(LoadCursorA);
REAL(LoadCursorW);
REAL(LoadIconA);
REAL(LoadIconW);
REAL(LoadImageA);
REAL(LoadImageW);
REAL(DestroyCursor);
REAL(DestroyIcon);
REAL(SetWindowsHookExA);
REAL(SetWindowsHookExW);
REAL(UnhookWindowsHookEx);
REAL(LoadLibraryA);
REAL(LoadLibraryW);
REAL(FreeLibrary);
REAL(GlobalAlloc);
REAL(GlobalFree);
REAL(GlobalLock);
REAL(GlobalUnlock);
REAL(CreateThread);
REAL(CreateFileA);
REAL(CreateFileW);
REAL(CloseHandle);

// The makers of bitmaps share this; a failed call returns null and leaves no entry.
void BitmapMade(HBITMAP bitmap, const char* call) {
  if (!bitmap) return;
  Locked l;
  Create(Kind::kBitmap, bitmap, call);
}

HBITMAP WINAPI LedgerCreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                                    const BITMAPINFO* info, UINT usage) {
  HBITMAP bitmap = gRealCreateDIBitmap(dc, header, init, bits, info, usage);
  BitmapMade(bitmap, "CreateDIBitmap");
  return bitmap;
}
HBITMAP WINAPI LedgerCreateCompatibleBitmap(HDC dc, int width, int height) {
  HBITMAP bitmap = gRealCreateCompatibleBitmap(dc, width, height);
  BitmapMade(bitmap, "CreateCompatibleBitmap");
  return bitmap;
}
HBITMAP WINAPI LedgerCreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                      DWORD offset) {
  HBITMAP bitmap = gRealCreateDIBSection(dc, info, usage, bits, section, offset);
  BitmapMade(bitmap, "CreateDIBSection");
  return bitmap;
}

HDC WINAPI LedgerCreateCompatibleDC(HDC dc) {
  HDC memory = gRealCreateCompatibleDC(dc);
  if (memory) {
    Locked l;
    Create(Kind::kMemoryDC, memory, "CreateCompatibleDC");
  }
  return memory;
}

HGDIOBJ WINAPI LedgerSelectObject(HDC dc, HGDIOBJ object) {
  HGDIOBJ previous = gRealSelectObject(dc, object);
  // Only bitmaps matter, because a selected bitmap is what LedgerDeleteObject refuses. A null
  // result means that the selection failed and the DC still holds what it had.
  if (previous && GetObjectType(object) == OBJ_BITMAP) {
    Locked l;
    gLedger.selectedBitmap[dc] = object;
  }
  return previous;
}

// The DC a tracked bitmap is selected into, or null.
HDC HolderOf(HGDIOBJ bitmap) {
  // Searches by value, as the map is keyed by DC; the first DC found is enough for the fault.
  for (const auto& [dc, selected] : gLedger.selectedBitmap)
    if (selected == bitmap) return dc;
  return nullptr;
}

// The entry is struck before the real call. Once Windows has freed the handle, another thread may
// be given the same value, and a later strike would remove that thread's new entry. The other
// releasing wrappers keep the same order.
BOOL WINAPI LedgerDeleteObject(HGDIOBJ object) {
  {
    Locked l;
    Entry* entry = Find(Space::kGdi, object);
    if (!entry) {
      UnknownRelease("DeleteObject", Space::kGdi, object);
    } else if (entry->kind != Kind::kBitmap) {
      Fault("DeleteObject(" + entry->Name() + "): a DC is not released with DeleteObject");
    } else if (HDC holder = HolderOf(object)) {
      // Windows fails the call: the bitmap stays, selected and alive.
      Entry* dc = Find(Space::kGdi, holder);
      // The holding DC is shown by name if it is tracked, else by its handle value. The bitmap's
      // entry stays live, so unless it is deselected and deleted later in the command it is also
      // reported as not released.
      Fault("DeleteObject(" + entry->Name() + "): still selected into " + (dc ? dc->Name() : Hex(holder)) +
            "; Windows refuses to delete it");
      return FALSE;
    } else {
      Release(Space::kGdi, object, "DeleteObject");
    }
  }
  return gRealDeleteObject(object);
}

BOOL WINAPI LedgerDeleteDC(HDC dc) {
  {
    Locked l;
    Entry* entry = Find(Space::kGdi, dc);
    if (!entry) {
      UnknownRelease("DeleteDC", Space::kGdi, dc);
    } else {
      // The wrong call is a fault, but the DC still counts as released, so one mistake does not
      // show up again as a leak.
      if (entry->kind != Kind::kMemoryDC) Fault("DeleteDC(" + entry->Name() + "): needs ReleaseDC or EndPaint");
      Release(Space::kGdi, dc, "DeleteDC");
    }
    // With the DC gone its bitmap is no longer held, and a DeleteObject that follows DeleteDC is
    // accepted.
    gLedger.selectedBitmap.erase(dc);
  }
  return gRealDeleteDC(dc);
}

HDC WINAPI LedgerGetDC(HWND window) {
  HDC dc = gRealGetDC(window);
  if (dc) {
    Locked l;
    Entry* entry = Find(Space::kGdi, dc);
    // A window with a DC of its own returns the same handle each time. Two GetDC calls then make
    // one entry with two references and count as one created; the second ReleaseDC strikes it. The
    // same value with another window or kind starts a new entry.
    if (entry && entry->kind == Kind::kWindowDC && entry->window == window) {
      ++entry->references;
    } else {
      Create(Kind::kWindowDC, dc, std::string("GetDC of ") + (window ? "a window" : "the screen")).window = window;
    }
  }
  return dc;
}

int WINAPI LedgerReleaseDC(HWND window, HDC dc) {
  {
    Locked l;
    Entry* entry = Find(Space::kGdi, dc);
    if (!entry) {
      UnknownRelease("ReleaseDC", Space::kGdi, dc);
    } else if (entry->kind != Kind::kWindowDC) {
      Fault("ReleaseDC(" + entry->Name() + "): not a DC from GetDC");
      Release(Space::kGdi, dc, "ReleaseDC");
    } else {
      // The mismatch is a fault, yet the reference is still given back below. The IsWindow test is
      // skipped for the screen's DC, whose window is null.
      if (window != entry->window)
        Fault("ReleaseDC(" + entry->Name() + "): released with window " + Hex(window) + ", it came from " +
              Hex(entry->window));
      else if (entry->window && !IsWindow(entry->window))
        Fault("ReleaseDC(" + entry->Name() + "): released after its window was destroyed");
      if (--entry->references == 0) {
        Release(Space::kGdi, dc, "ReleaseDC");
        gLedger.selectedBitmap.erase(dc);
      }
    }
  }
  return gRealReleaseDC(window, dc);
}

HDC WINAPI LedgerBeginPaint(HWND window, LPPAINTSTRUCT paint) {
  HDC dc = gRealBeginPaint(window, paint);
  if (dc) {
    Locked l;
    Create(Kind::kPaintDC, dc, "BeginPaint").window = window;
  }
  return dc;
}

BOOL WINAPI LedgerEndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (paint) {
    Locked l;
    Entry* entry = Find(Space::kGdi, paint->hdc);
    if (entry && entry->kind == Kind::kPaintDC) {
      // Ending with another window is a fault, but the DC is struck all the same and will not be
      // reported as a leak too.
      if (entry->window != window) Fault("EndPaint(" + entry->Name() + "): ended with another window");
      Release(Space::kGdi, paint->hdc, "EndPaint");
    } else if (!entry) {
      UnknownRelease("EndPaint", Space::kGdi, paint->hdc);
    }
  }
  return gRealEndPaint(window, paint);
}

// A cursor or icon: shared ones belong to the system (one handle however often
// they are loaded); the others are the plug-in's to destroy.
template <typename Char>
int ResourceNumber(HINSTANCE module, const Char* name) {
  // -1 stands for a system image (null module) or one loaded by a string name, as neither has a
  // resource number in the plug-in.
  return module && IS_INTRESOURCE(name) ? int(uintptr_t(name)) : -1;
}

// Loading a shared image again only raises the count: two loads of one cursor give created 2 and a
// single entry, which keeps the creator and resource number of the first load. Images that are not
// shared get a new entry each time.
void ImageLoaded(HANDLE handle, Kind kind, const std::string& creator, int resource) {
  if (!handle) return;
  Locked l;
  if (Shared(kind)) {
    if (Entry* entry = Find(Space::kUser, handle)) {
      if (Shared(entry->kind)) {
        ++gLedger.created[int(kind)];
        return;
      }
    }
  }
  Create(kind, handle, creator).resource = resource;
}

template <typename Char>
std::string LoadName(const char* call, HINSTANCE module, const Char* name) {
  // A null module means one of the system's images: "LoadCursorA system 32512", against
  // "LoadCursorA 101" for one from a module.
  return std::string(call) + (module ? " " : " system ") + ResourceName(name);
}

HCURSOR WINAPI LedgerLoadCursorA(HINSTANCE module, LPCSTR name) {
  HCURSOR cursor = gRealLoadCursorA(module, name);
  ImageLoaded(cursor, Kind::kSharedCursor, LoadName("LoadCursorA", module, name), ResourceNumber(module, name));
  return cursor;
}
HCURSOR WINAPI LedgerLoadCursorW(HINSTANCE module, LPCWSTR name) {
  HCURSOR cursor = gRealLoadCursorW(module, name);
  ImageLoaded(cursor, Kind::kSharedCursor, LoadName("LoadCursorW", module, name), ResourceNumber(module, name));
  return cursor;
}
HICON WINAPI LedgerLoadIconA(HINSTANCE module, LPCSTR name) {
  HICON icon = gRealLoadIconA(module, name);
  ImageLoaded(icon, Kind::kSharedIcon, LoadName("LoadIconA", module, name), ResourceNumber(module, name));
  return icon;
}
HICON WINAPI LedgerLoadIconW(HINSTANCE module, LPCWSTR name) {
  HICON icon = gRealLoadIconW(module, name);
  ImageLoaded(icon, Kind::kSharedIcon, LoadName("LoadIconW", module, name), ResourceNumber(module, name));
  return icon;
}

// LR_SHARED decides who owns a cursor or icon, and so whether DestroyImage refuses it and whether
// the report skips it.
Kind ImageKind(UINT type, UINT flags) {
  const bool shared = (flags & LR_SHARED) != 0;
  if (type == IMAGE_CURSOR) return shared ? Kind::kSharedCursor : Kind::kCursor;
  if (type == IMAGE_ICON) return shared ? Kind::kSharedIcon : Kind::kIcon;
  return Kind::kBitmap;  // shared bitmaps are not the system's: still DeleteObject
}

HANDLE WINAPI LedgerLoadImageA(HINSTANCE module, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
  HANDLE image = gRealLoadImageA(module, name, type, cx, cy, flags);
  const Kind kind = ImageKind(type, flags);
  if (kind == Kind::kBitmap) BitmapMade(static_cast<HBITMAP>(image), "LoadImageA");
  else ImageLoaded(image, kind, LoadName("LoadImageA", module, name), ResourceNumber(module, name));
  return image;
}
HANDLE WINAPI LedgerLoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  HANDLE image = gRealLoadImageW(module, name, type, cx, cy, flags);
  const Kind kind = ImageKind(type, flags);
  if (kind == Kind::kBitmap) BitmapMade(static_cast<HBITMAP>(image), "LoadImageW");
  else ImageLoaded(image, kind, LoadName("LoadImageW", module, name), ResourceNumber(module, name));
  return image;
}

// DestroyCursor and DestroyIcon: `own` is the kind the call destroys.
BOOL DestroyImage(const char* call, HANDLE handle, Kind own, BOOL (*real)(HANDLE)) {
  {
    Locked l;
    Entry* entry = Find(Space::kUser, handle);
    if (!entry) {
      UnknownRelease(call, Space::kUser, handle);
    } else if (Shared(entry->kind)) {
      // The system's handle: the call is refused and nothing is destroyed.
      Fault(std::string(call) + "(" + entry->Name() + "): a shared handle must not be destroyed");
      return FALSE;
    } else {
      // Destroying a cursor as an icon, or the reverse, is a fault but still counts as the
      // release, and the call goes on to Windows.
      if (entry->kind != own) Fault(std::string(call) + "(" + entry->Name() + "): destroyed with the other call");
      Release(Space::kUser, handle, call);
    }
  }
  return real(handle);
}
// These two give DestroyImage one signature for both calls. They read the gReal pointer at the
// time of the call, so they follow a later Redirect.
BOOL RealDestroyCursor(HANDLE h) { return gRealDestroyCursor(static_cast<HCURSOR>(h)); }
BOOL RealDestroyIcon(HANDLE h) { return gRealDestroyIcon(static_cast<HICON>(h)); }
BOOL WINAPI LedgerDestroyCursor(HCURSOR cursor) { return DestroyImage("DestroyCursor", cursor, Kind::kCursor, RealDestroyCursor); }
BOOL WINAPI LedgerDestroyIcon(HICON icon) { return DestroyImage("DestroyIcon", icon, Kind::kIcon, RealDestroyIcon); }

void HookMade(HHOOK hook, const char* call, int type) {
  if (!hook) return;
  Locked l;
  // The hook type goes into the name, as in "SetWindowsHookExA type 2", to tell several hooks
  // apart in the report.
  Create(Kind::kHook, hook, std::string(call) + " type " + std::to_string(type));
}
HHOOK WINAPI LedgerSetWindowsHookExA(int type, HOOKPROC proc, HINSTANCE module, DWORD thread) {
  HHOOK hook = gRealSetWindowsHookExA(type, proc, module, thread);
  HookMade(hook, "SetWindowsHookExA", type);
  return hook;
}
HHOOK WINAPI LedgerSetWindowsHookExW(int type, HOOKPROC proc, HINSTANCE module, DWORD thread) {
  HHOOK hook = gRealSetWindowsHookExW(type, proc, module, thread);
  HookMade(hook, "SetWindowsHookExW", type);
  return hook;
}
BOOL WINAPI LedgerUnhookWindowsHookEx(HHOOK hook) {
  {
    Locked l;
    if (Find(Space::kHook, hook)) Release(Space::kHook, hook, "UnhookWindowsHookEx");
    else UnknownRelease("UnhookWindowsHookEx", Space::kHook, hook);
  }
  return gRealUnhookWindowsHookEx(hook);
}

// Windows returns the same module handle for repeated loads, so they share one entry that counts
// references. Each load also raises created, to match the frees counted in LedgerFreeLibrary.
void LibraryLoaded(HMODULE library, const std::string& creator) {
  if (!library) return;
  Locked l;
  if (Entry* entry = Find(Space::kLibrary, library)) {
    ++entry->references;
    ++gLedger.created[int(Kind::kLibrary)];
    return;
  }
  Create(Kind::kLibrary, library, creator);
}
HMODULE WINAPI LedgerLoadLibraryA(LPCSTR name) {
  HMODULE library = gRealLoadLibraryA(name);
  LibraryLoaded(library, "LoadLibraryA " + FileName(name));
  return library;
}
HMODULE WINAPI LedgerLoadLibraryW(LPCWSTR name) {
  HMODULE library = gRealLoadLibraryW(name);
  LibraryLoaded(library, "LoadLibraryW " + FileName(name));
  return library;
}
BOOL WINAPI LedgerFreeLibrary(HMODULE library) {
  {
    Locked l;
    if (Entry* entry = Find(Space::kLibrary, library)) {
      // Release counts the last free itself, the else branch the earlier ones, so each free counts
      // once. Two loads and one free leave created 2, released 1 and one reference, reported as "1
      // more loads than frees".
      if (--entry->references == 0) Release(Space::kLibrary, library, "FreeLibrary");
      else ++gLedger.releasedCount[int(Kind::kLibrary)];
    } else {
      UnknownRelease("FreeLibrary", Space::kLibrary, library);
    }
  }
  return gRealFreeLibrary(library);
}

HGLOBAL WINAPI LedgerGlobalAlloc(UINT flags, SIZE_T bytes) {
  HGLOBAL block = gRealGlobalAlloc(flags, bytes);
  if (block) {
    Locked l;
    Create(Kind::kGlobal, block,
           std::string("GlobalAlloc ") + std::to_string(bytes) + ((flags & GMEM_MOVEABLE) ? " movable" : " fixed"));
  }
  return block;
}

HGLOBAL WINAPI LedgerGlobalFree(HGLOBAL block) {
  {
    Locked l;
    Entry* entry = Find(Space::kGlobal, block);
    if (!entry) {
      // A block already struck is a double free and is named by UnknownRelease; any other unknown
      // block is a fault of its own. Freeing null is let through without one.
      if (gLedger.released.count(KeyOf(Space::kGlobal, block))) UnknownRelease("GlobalFree", Space::kGlobal, block);
      else if (block) Fault("GlobalFree(" + Hex(block) + "): a block the plug-in did not allocate");
    } else if (entry->fromHost) {
      Fault("GlobalFree(" + entry->Name() + "): the host's block");
      Release(Space::kGlobal, block, "GlobalFree");
    } else {
      if (entry->locks > 0) Fault("GlobalFree(" + entry->Name() + "): freed while locked");
      Release(Space::kGlobal, block, "GlobalFree");
    }
  }
  return gRealGlobalFree(block);
}

LPVOID WINAPI LedgerGlobalLock(HGLOBAL block) {
  LPVOID p = gRealGlobalLock(block);
  if (p) {
    Locked l;
    Entry* entry = Find(Space::kGlobal, block);
    if (!entry) {
      // A block of the host's (the control record): its locks are counted too.
      entry = &Create(Kind::kGlobal, block, "the host's block");
      // Create counted the block as made, but the plug-in only locked it, so the count is taken
      // back.
      --gLedger.created[int(Kind::kGlobal)];
      entry->fromHost = true;
    }
    // Only successful locks count, and each needs its own unlock; what remains above zero is a
    // fault when the block is freed, handed over or left at the report.
    ++entry->locks;
  }
  return p;
}

BOOL WINAPI LedgerGlobalUnlock(HGLOBAL block) {
  {
    Locked l;
    Entry* entry = Find(Space::kGlobal, block);
    // An unlock without a counted lock is a fault and leaves the count at zero; the call still
    // goes to Windows.
    if (!entry || entry->locks == 0) Fault("GlobalUnlock(" + (entry ? entry->Name() : Hex(block)) + "): not locked");
    else --entry->locks;
  }
  return gRealGlobalUnlock(block);
}

void KernelMade(HANDLE handle, Kind kind, const std::string& creator) {
  // CreateFile signals failure with INVALID_HANDLE_VALUE, not null, so both are ruled out.
  if (!handle || handle == INVALID_HANDLE_VALUE) return;
  Locked l;
  Create(kind, handle, creator);
}
HANDLE WINAPI LedgerCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                 LPVOID parameter, DWORD flags, LPDWORD id) {
  // Recorded before the thread runs, so that its end cannot overtake it.
  Locked l;
  // The new thread may start at once and call a wrapper; it then waits for the lock until this
  // entry exists.
  HANDLE thread = gRealCreateThread(security, stack, start, parameter, flags, id);
  if (thread) Create(Kind::kThread, thread, "CreateThread");
  return thread;
}
HANDLE WINAPI LedgerCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD how,
                                DWORD attributes, HANDLE model) {
  HANDLE file = gRealCreateFileA(name, access, share, security, how, attributes, model);
  KernelMade(file, Kind::kFile, "CreateFileA " + FileName(name));
  return file;
}
HANDLE WINAPI LedgerCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD how,
                                DWORD attributes, HANDLE model) {
  HANDLE file = gRealCreateFileW(name, access, share, security, how, attributes, model);
  KernelMade(file, Kind::kFile, "CreateFileW " + FileName(name));
  return file;
}
BOOL WINAPI LedgerCloseHandle(HANDLE handle) {
  {
    Locked l;
    if (Find(Space::kKernel, handle)) Release(Space::kKernel, handle, "CloseHandle");
    else UnknownRelease("CloseHandle", Space::kKernel, handle);
  }
  return gRealCloseHandle(handle);
}

template <typename Fn>
void Redirect(HMODULE module, const char* dll, const char* name, Fn& real, Fn replacement) {
  // Null means nothing was redirected, and the real pointer keeps the address it already had.
  FARPROC previous =
      PatchImport(module, dll, name, reinterpret_cast<FARPROC>(reinterpret_cast<void*>(replacement)));
  if (previous) real = reinterpret_cast<Fn>(reinterpret_cast<void*>(previous));
}

}  // namespace

// Run this before the plug-in is put to work: a handle made earlier has no entry, so leaving it
// open goes unreported.
void InstallHandleLedger(HMODULE plugin, bool detailed) {
  gLedger.detailed = detailed;
#define GDI(name) Redirect(plugin, "gdi32.dll", #name, gReal##name, &Ledger##name)
#define USER(name) Redirect(plugin, "user32.dll", #name, gReal##name, &Ledger##name)
#define KERNEL(name) Redirect(plugin, "kernel32.dll", #name, gReal##name, &Ledger##name)
  // GDI(DeleteDC) becomes Redirect(plugin, "gdi32.dll", "DeleteDC", gRealDeleteDC,
  // &LedgerDeleteDC). Both function arguments must deduce the same type, so a wrapper whose
  // signature differs from the real call does not compile.
  GDI(CreateDIBitmap);
  GDI(CreateCompatibleBitmap);
  GDI(CreateDIBSection);
  GDI(CreateCompatibleDC);
  GDI(SelectObject);
  GDI(DeleteObject);
  GDI(DeleteDC);
  USER(GetDC);
  USER(ReleaseDC);
  USER(BeginPaint);
  USER(EndPaint);
  USER(LoadCursorA);
  USER(LoadCursorW);
  USER(LoadIconA);
  USER(LoadIconW);
  USER(LoadImageA);
  USER(LoadImageW);
  USER(DestroyCursor);
  USER(DestroyIcon);
  USER(SetWindowsHookExA);
  USER(SetWindowsHookExW);
  USER(UnhookWindowsHookEx);
  KERNEL(LoadLibraryA);
  KERNEL(LoadLibraryW);
  KERNEL(FreeLibrary);
  KERNEL(GlobalAlloc);
  KERNEL(GlobalFree);
  KERNEL(GlobalLock);
  KERNEL(GlobalUnlock);
  KERNEL(CreateThread);
  KERNEL(CreateFileA);
  KERNEL(CreateFileW);
  KERNEL(CloseHandle);
#undef GDI
#undef USER
#undef KERNEL
}

// Answers the plug-in's resource number for a live cursor or icon, and -1 if it has none or the
// handle is unknown. ReportLedger drops these entries, so an image loaded in an earlier command
// also gives -1.
int LedgerResourceOf(HANDLE image) {
  Locked l;
  const Entry* entry = Find(Space::kUser, image);
  return entry ? entry->resource : -1;
}

// Closes one command. Blocks given to the host for good are taken out first, so that the pass over
// the leftovers does not see them as leaks; the faults are all gathered before the first line is
// printed.
void ReportLedger(int command, const LedgerHandover& handover) {
  Locked l;
  for (HGLOBAL block : handover.toHost) {
    Entry* entry = Find(Space::kGlobal, block);
    if (!entry) continue;
    if (entry->locks > 0) Fault(entry->Name() + ": handed to the host locked " + std::to_string(entry->locks) + " times");
    // Erased without Release: ownership moved, nothing was freed. Such a block raises created but
    // not released, so unequal counts in the output are not in themselves a leak.
    gLedger.live.erase(KeyOf(Space::kGlobal, block));
  }
  std::map<Key, Entry> held;
  std::map<int, Key> bySequence;  // leftovers in the order they were made
  // The live map is ordered by space and handle value, which says nothing about time; sorting by
  // sequence lists the faults in the order the handles were made.
  for (const auto& [key, entry] : gLedger.live) bySequence[entry.sequence] = key;
  for (const auto& [sequence, key] : bySequence) {
    Entry& entry = gLedger.live[key];
    if (Shared(entry.kind)) continue;
    // The host frees its own block, so only locks the plug-in left on it matter.
    if (entry.fromHost) {
      if (entry.locks > 0) Fault(entry.Name() + ": left locked " + std::to_string(entry.locks) + " times");
      continue;
    }
    bool handed = false;
    // Blocks the host may use until the next call are carried over in held. If command 5 hands one
    // over, command 6 has to free it or list it again; otherwise the fault below says so.
    for (HGLOBAL block : handover.untilNextCall) handed = handed || KeyOf(Space::kGlobal, block) == key;
    if (handed) {
      // Marked before the copy, so the entry carried into the next command has the mark.
      entry.heldForHost = true;
      held[key] = entry;
      continue;
    }
    std::string text = entry.Name();
    if (entry.heldForHost) text += ": handed to the host by the previous call and not released by this one";
    else if (entry.kind == Kind::kHook) text += ": left installed";
    else if (entry.kind == Kind::kLibrary) text += ": left loaded (" + std::to_string(entry.references) + " more loads than frees)";
    else text += ": not released";
    if (entry.kind == Kind::kGlobal && entry.locks > 0) text += ", locked " + std::to_string(entry.locks) + " times";
    Fault(text);
  }
  std::printf("ledger-command: %d\n", command);
  // Kinds without activity are skipped. "ledger-count: bitmap 3 2" means three made and two
  // released during this command.
  for (int k = 0; k < int(Kind::kCount); ++k)
    if (gLedger.created[k] || gLedger.releasedCount[k])
      std::printf("ledger-count: %s %d %d\n", kKindNames[k], gLedger.created[k], gLedger.releasedCount[k]);
  for (const std::string& handle : gLedger.closed) std::printf("ledger-handle: %s\n", handle.c_str());
  if (gLedger.detailed)
    for (const auto& [key, entry] : gLedger.live)
      if (!Shared(entry.kind) && !entry.fromHost) std::printf("ledger-handle: %s -> %s\n", entry.Name().c_str(),
                    entry.heldForHost ? "(held for the host)" : "(not released)");
  for (const std::string& fault : gLedger.faults) std::printf("ledger-fault: %s\n", fault.c_str());
  if (gLedger.faults.empty()) std::printf("ledger: clean\n");
  else std::printf("ledger: faults %zu\n", gLedger.faults.size());
  // The next command is judged on its own: what leaked here was reported here.
  gLedger.live = std::move(held);
  // Cleared with the entries it refers to. The released map and the sequence counter stay, so
  // double releases are still caught across commands and handle numbers do not repeat.
  gLedger.selectedBitmap.clear();
  gLedger.faults.clear();
  gLedger.closed.clear();
  for (int k = 0; k < int(Kind::kCount); ++k) gLedger.created[k] = gLedger.releasedCount[k] = 0;
}
