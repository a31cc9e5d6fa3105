// The handle ledger: the test host's account of every Win32 handle a plug-in
// creates and gives back. It redirects the plug-in's imports of the calls that
// create and release GDI objects, device contexts, cursors and icons, hooks,
// libraries, global blocks, threads and files, and checks each release
// against the rule real Windows applies:
//
//   bitmap      CreateDIBitmap / CreateCompatibleBitmap / CreateDIBSection /
//               LoadImage(IMAGE_BITMAP) -> DeleteObject, never while it is
//               selected into a DC (Windows refuses that call, so the ledger
//               refuses it too and the bitmap stays)
//   memory-dc   CreateCompatibleDC -> DeleteDC
//   window-dc   GetDC(window) -> ReleaseDC(the same window), while it exists
//   paint-dc    BeginPaint -> EndPaint
//   cursor/icon LoadImage without LR_SHARED -> DestroyCursor / DestroyIcon
//   shared-cursor, shared-icon  LoadCursor / LoadIcon / LoadImage(LR_SHARED):
//               owned by the system, never destroyed
//   hook        SetWindowsHookEx -> UnhookWindowsHookEx
//   library     LoadLibrary -> FreeLibrary, as many frees as loads
//   global      GlobalAlloc -> GlobalFree, unlocked first; and for every
//               block (the host's too) as many GlobalUnlock as GlobalLock
//   thread, file  CreateThread / CreateFile -> CloseHandle
//
// After each command the host prints the ledger (see ReportLedger). Every
// handle must have been released exactly once with its call, except what the
// command hands to the host: the info blocks (held until the next call, which
// must release them) and a new control record (the host's from then on).
#pragma once

#include <windows.h>

#include <vector>

// Redirects `plugin`'s imports through the ledger. Imports already redirected
// by the host (its message box and allocation captures) stay in the chain.
// `detailed`: the report lists every handle of the command too.
void InstallHandleLedger(HMODULE plugin, bool detailed = false);

// The resource number of the plug-in's module that a live cursor or icon of
// the plug-in was loaded from, or -1.
int LedgerResourceOf(HANDLE image);

// Handles the command handed over to the host.
struct LedgerHandover {
  std::vector<HGLOBAL> untilNextCall;  // must be released by the next command
  std::vector<HGLOBAL> toHost;         // the host's from now on (lock count must be 0)
};

// Prints the ledger of the command that just returned and starts a new one:
//   ledger-command: N
//   ledger-count: KIND CREATED RELEASED     one line per kind that occurred
//   ledger-handle: NAME -> CALL             detailed only: each handle released by
//                                           the command and the call that did it, then
//                                           each one it kept ("(not released)", "(held
//                                           for the host)")
//   ledger-fault: TEXT                      one line per broken rule
//   ledger: clean | ledger: faults N        always last
// Handles are named KIND#SEQUENCE (sequence numbers count from 1 per host run)
// with the call that made them.
void ReportLedger(int command, const LedgerHandover& handover = {});
