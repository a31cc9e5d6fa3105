/*
 * Defines the module's shared state; the command, zone, time and control names are references into
 * gEngine, so both ways reach the same storage.
 */
#include "hosts/windows/shell/module_state.h"

namespace cv {

HINSTANCE gModule = nullptr;

EngineState gEngine;
int32_t& gCommand = gEngine.command;
int32_t& gZoneCount = gEngine.zoneCount;
uint32_t (&gZoneTime)[kZoneTimeSlots] = gEngine.zoneTime;
uint32_t& gProcessTime = gEngine.processTime;
void*& gControls = gEngine.controls;
void*& gRenderControls = gEngine.renderControls;

HostRecord* gHostSetup = nullptr;
HostRecord* gHostRender = nullptr;
RenderInputs gRenderInputs = {};

}  // namespace cv
