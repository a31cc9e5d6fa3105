// Module-wide state of one plug-in library, shared by all its effect
// instances. Sound because the host issues one command at a time; worker
// threads only read it (and write their own zone-time slot).
#pragma once

#include <windows.h>

#include <cstdint>

#include "framework/host_records.h"
#include "framework/zones.h"
#include "hosts/windows/shell/plugin.h"

namespace cv {

extern HINSTANCE gModule;

// Entry and engine state; the names are the system's own.
extern EngineState gEngine;
extern int32_t& gCommand;
extern int32_t& gZoneCount;
extern uint32_t (&gZoneTime)[kZoneTimeSlots];
extern uint32_t& gProcessTime;
extern void*& gControls;
extern void*& gRenderControls;

extern HostRecord* gHostSetup;
extern HostRecord* gHostRender;
extern RenderInputs gRenderInputs;

}  // namespace cv
