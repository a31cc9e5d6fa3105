// The render driver inside a plug-in: Win32 threads at the highest normal
// priority, one per zone, with a wait for all of them.
#pragma once

#include "framework/zones.h"

namespace cv {

ZonePlatform Win32ZonePlatform();

// Runs the plug-in's passes over the buffers of the current mode (render
// inputs when gCommand is 4, the preview images otherwise).
void RunZones(const ZoneHostCalls& host);

// The timing report of the last run, in a task-modal box.
void ShowTimingInfo();

}  // namespace cv
