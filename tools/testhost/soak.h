// The test host's "soak" action: long use of one plug-in in one host
// process, with what it leaves behind measured at the end.
//
//   soak [--setups N] [--renders N] [--aborts N] [--seed S]
//
// Phase "setup": N setup commands on one instance, the host's frame size
// changing every command; a driver thread shows every panel, picks the next
// preview resolution, and closes with OK and Cancel in turn.
// Phase "render": N render commands on frames of changing sizes with the
// record the setups left (or a zeroed one).
// Phase "abort": N renders that TestAbort stops at a random row of zone 0;
// each frame is checked against an uninterrupted render: rows zone 0 reached
// and every other zone's rows as rendered, the rest of zone 0 as the host
// left it (for Veltrane, whose later passes run on, its colour bytes as the
// host left them, its fourth byte opaque, and the rows within the filter's
// reach of them not compared).
//
// Each phase prints its measures after a warm-up (the first 5 % of its
// commands, at least one turn of the frame sizes it cycles through) and at its end, then the handle ledger of the phase:
//   soak-phase: NAME COMMANDS
//   soak-windows: BEFORE AFTER        windows of the host thread, children included
//   soak-private: BEFORE AFTER        committed private bytes (VirtualQuery)
//   soak-gui: GDI USER | unavailable  GetGuiResources (a stub under Wine)
//   soak-abort-defined: N OF M        abort phase only
//   soak-error: TEXT                  anything that went wrong
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/host_records.h"

using SoakEntryPoint = int32_t(__stdcall*)(int32_t, int32_t, void*);

// Returns the process exit status.
int RunSoakAction(SoakEntryPoint entry, cv::HostRecord& record, const std::vector<std::string>& args);
