// The plug-in's single export.
//
//   int32_t __stdcall ENTRYPOINT(int32_t reserved, int32_t command, void* record)
//
// Called by the host on its own thread, one call at a time. `reserved` is
// never read. Commands:
//   0 About: task-modal box; returns 0.
//   1 initialise an instance: HostRecord offset 4 := 0; returns 1.
//   2 name and icon: fills the InfoRecord; the name, description and icon
//     blocks stay valid until the next call of any kind; returns 0, or 1 when
//     memory runs out.
//   3 setup: the modal setup dialog on the instance's control record; returns 0.
//   4 render one frame from the HostRecord's frames; returns 0.
//   any other: nothing; returns 0.
// Every call first refreshes the processor count and frees the blocks of the
// previous info command. No exception or C++ runtime error crosses this
// boundary.
#pragma once

#include <cstdint>

extern "C" __declspec(dllexport) int32_t __stdcall ENTRYPOINT(int32_t reserved, int32_t command, void* record);
