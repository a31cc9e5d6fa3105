// A stand-in plug-in for testing the test host's handle ledger: ENTRYPOINT
// command N commits one handle fault of the table below (or, for
// kEverythingReleased, uses every kind of handle the right way), so that a
// test can check the ledger names each fault.
#include <windows.h>

#include <cstdint>

namespace {

// Set by DllMain on process attach, before ENTRYPOINT can run; MakeWindow and the keyboard hooks
// pass it as their module.
HINSTANCE gModule = nullptr;

// The values are the command numbers ENTRYPOINT hands to Run; a number outside 10 to 22 reaches
// the default case and touches no handle.
enum Probe : int32_t {
  kBitmapDeletedWhileSelected = 10,
  kBitmapSelectedOutThenDeleted = 11,
  kWindowDCReleasedWithoutItsWindow = 12,
  kWindowDCReleasedAfterTheWindow = 13,
  kSharedCursorDestroyed = 14,
  kOwnCursorKept = 15,
  kHookLeftInstalled = 16,
  kLibraryLoadedTwiceFreedOnce = 17,
  kBlockFreedWhileLocked = 18,
  kBlockFreedTwice = 19,
  kBlockKeptLocked = 20,
  kWindowDCDeleted = 21,
  kEverythingReleased = 22,
};

// STATIC is a system class, so nothing has to be registered first. Without WS_VISIBLE the popup
// stays hidden.
HWND MakeWindow() {
  return CreateWindowA("STATIC", "probe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, gModule, nullptr);
}

LRESULT CALLBACK PassOn(int code, WPARAM w, LPARAM l) { return CallNextHookEx(nullptr, code, w, l); }

// Without LR_SHARED, LoadImageA hands out a cursor the caller owns and has to destroy, unlike
// LoadCursorA, whose cursor is shared.
HCURSOR OwnCursor() {
  return static_cast<HCURSOR>(LoadImageA(nullptr, MAKEINTRESOURCEA(32512), IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE));
}

void Run(int32_t probe) {
  switch (probe) {
    case kBitmapDeletedWhileSelected:
    case kBitmapSelectedOutThenDeleted: {
      HDC screen = GetDC(nullptr);
      HBITMAP bitmap = CreateCompatibleBitmap(screen, 4, 4);
      HDC memory = CreateCompatibleDC(screen);
      HGDIOBJ original = SelectObject(memory, bitmap);
      // Command 11 puts the first bitmap back, so the deletion below finds the new one free;
      // command 10 skips this, and DeleteObject meets a bitmap still selected into the memory
      // context.
      if (probe == kBitmapSelectedOutThenDeleted) SelectObject(memory, original);
      DeleteObject(bitmap);
      DeleteDC(memory);
      ReleaseDC(nullptr, screen);
      break;
    }
    case kWindowDCReleasedWithoutItsWindow:
    case kWindowDCReleasedAfterTheWindow:
    case kWindowDCDeleted: {
      HWND window = MakeWindow();
      HDC dc = GetDC(window);
      // The three commands differ in how the context is given up: 12 names no window, 21 uses
      // DeleteDC, and 13 releases it below, after the window is gone.
      if (probe == kWindowDCReleasedWithoutItsWindow) ReleaseDC(nullptr, dc);
      if (probe == kWindowDCDeleted) DeleteDC(dc);
      DestroyWindow(window);
      if (probe == kWindowDCReleasedAfterTheWindow) ReleaseDC(window, dc);
      break;
    }
    case kSharedCursorDestroyed:
      DestroyCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));
      break;
    case kOwnCursorKept:
      OwnCursor();
      break;
    case kHookLeftInstalled:
      SetWindowsHookExA(WH_KEYBOARD, PassOn, gModule, GetCurrentThreadId());
      break;
    case kLibraryLoadedTwiceFreedOnce:
      // Two loads raise the library's reference count by two and the single FreeLibrary lowers it
      // by one, so one reference stays.
      LoadLibraryA("callback.dll");
      FreeLibrary(LoadLibraryA("callback.dll"));
      break;
    case kBlockFreedWhileLocked: {
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
      GlobalLock(block);
      GlobalFree(block);
      break;
    }
    case kBlockFreedTwice: {
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
      GlobalFree(block);
      GlobalFree(block);
      break;
    }
    case kBlockKeptLocked:
      GlobalLock(GlobalAlloc(GMEM_MOVEABLE, 16));
      break;
    case kEverythingReleased: {
      HWND window = MakeWindow();
      HDC dc = GetDC(window);
      HBITMAP bitmap = CreateCompatibleBitmap(dc, 4, 4);
      HDC memory = CreateCompatibleDC(dc);
      HGDIOBJ original = SelectObject(memory, bitmap);
      // The order matters here: the bitmap leaves the memory context before either is deleted, and
      // the window's context is released while the window still exists.
      SelectObject(memory, original);
      DeleteDC(memory);
      DeleteObject(bitmap);
      ReleaseDC(window, dc);
      DestroyWindow(window);
      DestroyCursor(OwnCursor());
      LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // shared: the system's
      UnhookWindowsHookEx(SetWindowsHookExA(WH_KEYBOARD, PassOn, gModule, GetCurrentThreadId()));
      FreeLibrary(LoadLibraryA("callback.dll"));
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 16);
      GlobalLock(block);
      GlobalUnlock(block);
      GlobalFree(block);
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int32_t __stdcall ENTRYPOINT(int32_t, int32_t command, void*) {
  Run(command);
  return 0;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) gModule = instance;
  return TRUE;
}
