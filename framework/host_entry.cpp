/*
 * Decides, without touching frame memory, what a render command should do, and handles the path
 * and bytes of a settings file. PlanRender tries the zone passes first and falls back to a plain
 * copy, then to nothing, so a frame side above 32767 can still be copied. JoinHostFolder and
 * TakeWholeRecord report failure through their result.
 */
#include "framework/host_entry.h"

#include <cstring>

#include "framework/frame.h"

namespace cv {

RenderPlan PlanRender(const HostRecord& host, size_t controlBlockBytes, const RenderNeeds& needs,
                      unsigned long long addressLimit) {
  RenderPlan plan;
  const bool framesExist = host.firstSource != 0 && host.destination != 0;
  if (host.controlHandle != 0 && FrameSizeSupported(host.frameWidth, host.frameHeight) &&
      controlBlockBytes >= needs.recordSize && framesExist && !(needs.needsSecondSource && host.secondSource == 0)) {
    plan.action = RenderAction::kRunZones;
    plan.frameBytes = FrameBytes(host.frameWidth, host.frameHeight);
    return plan;
  }
  // Copy the first source, height x width pixels, when both frames exist and
  // the byte count can be addressed.
  if (!framesExist || host.frameWidth <= 0 || host.frameHeight <= 0) return plan;
  // Widened before multiplying: two positive 32-bit sides times 4 stay below 2^64, so the product
  // cannot wrap before the limit test.
  const unsigned long long bytes = static_cast<unsigned long long>(host.frameWidth) *
                                   static_cast<unsigned long long>(host.frameHeight) * kBytesPerPixel;
  if (bytes > addressLimit || bytes > static_cast<unsigned long long>(SIZE_MAX)) return plan;
  plan.action = RenderAction::kCopyFirstSource;
  plan.frameBytes = static_cast<size_t>(bytes);
  return plan;
}

bool JoinHostFolder(const char* folder, size_t folderCapacity, const char* fileName, char* path,
                    size_t pathCapacity) {
  if (pathCapacity == 0) return false;
  path[0] = '\0';
  if (!folder) return false;
  size_t folderLength = 0;
  while (folderLength < folderCapacity && folder[folderLength] != '\0') ++folderLength;
  const size_t nameLength = std::strlen(fileName);
  // Equality fails too, as the NUL needs a place: 3 + 4 characters require a capacity of 8. No
  // separator is added between the parts.
  if (folderLength + nameLength >= pathCapacity) return false;
  std::memcpy(path, folder, folderLength);
  std::memcpy(path + folderLength, fileName, nameLength + 1);
  return true;
}

bool TakeWholeRecord(const uint8_t* bytes, size_t read, size_t recordSize, uint8_t* record) {
  if (read != recordSize) return false;
  std::memcpy(record, bytes, recordSize);
  return true;
}

}  // namespace cv
