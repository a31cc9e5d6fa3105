// One owner per Win32 handle: a move-only holder that gives its handle back
// with the one call Windows requires for its kind, on every path out of its
// scope (returns, early exits, exceptions). A selection of a GDI object into
// a DC and a lock of a global block are owned the same way.
#pragma once

#include <windows.h>

#include <utility>

namespace cv {

// Holds a T (a handle) and calls Close on it once, unless it is `Empty`.
template <typename T, void (*Close)(T), T Empty = T{}>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(T handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  T get() const { return handle_; }
  explicit operator bool() const { return handle_ != Empty; }
  // Gives the handle up without closing it.
  T release() { return std::exchange(handle_, Empty); }
  // Closes the held handle (if any) and holds `handle`.
  void reset(T handle = Empty) {
    const T old = std::exchange(handle_, handle);
    if (old != Empty) Close(old);
  }

 private:
  T handle_ = Empty;
};

namespace close {
inline void Bitmap(HBITMAP bitmap) { DeleteObject(bitmap); }
inline void MemoryDC(HDC dc) { DeleteDC(dc); }
inline void Cursor(HCURSOR cursor) { DestroyCursor(cursor); }
inline void Icon(HICON icon) { DestroyIcon(icon); }
inline void Hook(HHOOK hook) { UnhookWindowsHookEx(hook); }
inline void Library(HMODULE library) { FreeLibrary(library); }
inline void Global(HGLOBAL block) { GlobalFree(block); }
}  // namespace close

using UniqueBitmap = UniqueHandle<HBITMAP, close::Bitmap>;
using UniqueMemoryDC = UniqueHandle<HDC, close::MemoryDC>;
// A cursor or icon loaded without LR_SHARED (shared ones are the system's).
using UniqueCursor = UniqueHandle<HCURSOR, close::Cursor>;
using UniqueIcon = UniqueHandle<HICON, close::Icon>;
using UniqueHook = UniqueHandle<HHOOK, close::Hook>;
using UniqueLibrary = UniqueHandle<HMODULE, close::Library>;
using UniqueGlobal = UniqueHandle<HGLOBAL, close::Global>;

// A window's DC from GetDC, released with that window by ReleaseDC.
class UniqueWindowDC {
 public:
  UniqueWindowDC() = default;
  UniqueWindowDC(const UniqueWindowDC&) = delete;
  UniqueWindowDC& operator=(const UniqueWindowDC&) = delete;
  ~UniqueWindowDC() { reset(); }

  // Takes the DC of `window`; false when there is none.
  bool Take(HWND window) {
    reset();
    dc_ = GetDC(window);
    window_ = dc_ ? window : nullptr;
    return dc_ != nullptr;
  }
  HDC get() const { return dc_; }
  // Call while the window still exists (WM_DESTROY at the latest).
  void reset() {
    if (dc_) ReleaseDC(window_, dc_);
    dc_ = nullptr;
    window_ = nullptr;
  }

 private:
  HWND window_ = nullptr;
  HDC dc_ = nullptr;
};

// A GDI object selected into a DC; the DC's previous object is selected
// back when the selection ends, so the object is free to be deleted.
class ScopedSelection {
 public:
  ScopedSelection() = default;
  ScopedSelection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {
    if (!previous_) dc_ = nullptr;
  }
  ScopedSelection(ScopedSelection&& other) noexcept
      : dc_(std::exchange(other.dc_, nullptr)), previous_(std::exchange(other.previous_, nullptr)) {}
  ScopedSelection& operator=(ScopedSelection&& other) noexcept {
    if (this != &other) {
      reset();
      dc_ = std::exchange(other.dc_, nullptr);
      previous_ = std::exchange(other.previous_, nullptr);
    }
    return *this;
  }
  ScopedSelection(const ScopedSelection&) = delete;
  ScopedSelection& operator=(const ScopedSelection&) = delete;
  ~ScopedSelection() { reset(); }

  explicit operator bool() const { return dc_ != nullptr; }
  void reset() {
    if (dc_) SelectObject(dc_, previous_);
    dc_ = nullptr;
    previous_ = nullptr;
  }

 private:
  HDC dc_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

// A global block locked for the owner's lifetime (GlobalLock .. GlobalUnlock).
class LockedGlobal {
 public:
  LockedGlobal() = default;
  explicit LockedGlobal(HGLOBAL block) : block_(block), data_(block ? GlobalLock(block) : nullptr) {
    if (!data_) block_ = nullptr;
  }
  LockedGlobal(LockedGlobal&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)), data_(std::exchange(other.data_, nullptr)) {}
  LockedGlobal& operator=(LockedGlobal&& other) noexcept {
    if (this != &other) {
      reset();
      block_ = std::exchange(other.block_, nullptr);
      data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
  }
  LockedGlobal(const LockedGlobal&) = delete;
  LockedGlobal& operator=(const LockedGlobal&) = delete;
  ~LockedGlobal() { reset(); }

  void* data() const { return data_; }
  HGLOBAL block() const { return block_; }
  explicit operator bool() const { return data_ != nullptr; }
  void reset() {
    if (block_) GlobalUnlock(block_);
    block_ = nullptr;
    data_ = nullptr;
  }

 private:
  HGLOBAL block_ = nullptr;
  void* data_ = nullptr;
};

}  // namespace cv
