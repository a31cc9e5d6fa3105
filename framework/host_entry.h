// The portable part of the entry's commands: what a render command does with
// the host record it is handed, the preference file's path in the host's
// folder, and which bytes read from a settings file make a record. The Win32
// layer supplies the memory (global blocks, file handles) and acts on the
// answers; nothing here touches host memory beyond what it is told is there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/host_records.h"

namespace cv {

// What a render command does with the host's frames.
enum class RenderAction : uint8_t {
  kNothing,          // no frame to copy: the destination is left as it is
  kCopyFirstSource,  // the destination gets the first source unchanged
  kRunZones,         // the plug-in's passes render the destination
};

struct RenderPlan {
  RenderAction action = RenderAction::kNothing;
  // Bytes of every frame the action reads or writes: width x height x 4
  // (0 for kNothing).
  size_t frameBytes = 0;
};

// What the plug-in needs of a render command.
struct RenderNeeds {
  uint32_t recordSize = 0;         // bytes of the control record
  bool needsSecondSource = false;  // without offset 20 the first source is copied
};

// The render command's decision on `host`. `controlBlockBytes` is the size
// of the block behind the control handle (0 when there is none or it cannot
// be used). The zone passes run on frames the zone routines can address
// (FrameSizeSupported), with a control block that holds a whole record and
// every frame the plug-in needs; otherwise the first source is copied when
// both frames exist and their size is addressable (`addressLimit`, the
// largest byte count the platform can hold), and nothing happens else.
RenderPlan PlanRender(const HostRecord& host, size_t controlBlockBytes, const RenderNeeds& needs,
                      unsigned long long addressLimit = SIZE_MAX);

// Joins the host's folder (a string of at most `folderCapacity` characters
// before its NUL; scanning stops there) and `fileName` into `path` of
// `pathCapacity` characters. False, with `path` an empty string, when there
// is no folder or the result does not fit.
bool JoinHostFolder(const char* folder, size_t folderCapacity, const char* fileName, char* path,
                    size_t pathCapacity);

// A settings file's bytes become the record only when the read gave the
// whole record: `read` bytes at `bytes` (a read asks for `recordSize` at
// most). True when `record` was replaced; a short read leaves it untouched,
// so it is never half from the file and half from what the block held.
bool TakeWholeRecord(const uint8_t* bytes, size_t read, size_t recordSize, uint8_t* record);

}  // namespace cv
