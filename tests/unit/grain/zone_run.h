// Runs a job's passes through the real zone driver on native threads.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/core/frame.h"
#include "framework/core/zones.h"

namespace zone_run {

struct PassList {
  cv::ZonePass passes[cv::kMaxPasses];
  int count;
};

inline int PrepareFromList(void* plugin, cv::EngineState&, cv::ZonePass* passes) {
  const auto& list = *static_cast<const PassList*>(plugin);
  for (int p = 0; p < list.count; ++p) passes[p] = list.passes[p];
  return list.count;
}

// Runs `count` passes over `zoneCount` zones with RunZones and native threads.
inline void RunPasses(const cv::ZonePass* passes, int count, int32_t zoneCount) {
  PassList list{};
  for (int p = 0; p < count; ++p) list.passes[p] = passes[p];
  list.count = count;
  cv::EngineState state;
  state.zoneCount = zoneCount;
  cv::RunZones(state, PrepareFromList, &list, cv::ZoneHostCalls{}, cv::NativeZonePlatform());
}

// A frame of 4-byte pixels (blue, green, red, fourth), rows packed.
struct Image {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  Image() = default;
  Image(int32_t w, int32_t h, uint8_t fill = 0) : width(w), height(h), bytes(cv::FrameBytes(w, h), fill) {}
  uint8_t* At(int32_t x, int32_t y) { return bytes.data() + cv::RowOffset(width, y) + size_t(x) * cv::kBytesPerPixel; }
  const uint8_t* At(int32_t x, int32_t y) const {
    return bytes.data() + cv::RowOffset(width, y) + size_t(x) * cv::kBytesPerPixel;
  }
  void Set(int32_t x, int32_t y, int red, int green, int blue, int fourth = 255) {
    uint8_t* p = At(x, y);
    p[cv::kBlue] = uint8_t(blue);
    p[cv::kGreen] = uint8_t(green);
    p[cv::kRed] = uint8_t(red);
    p[cv::kFourth] = uint8_t(fourth);
  }
  void FillColour(int red, int green, int blue) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) Set(x, y, red, green, blue);
  }
};

// Deterministic pseudo-random bytes (a 32-bit LCG).
struct Lcg {
  uint32_t state;
  uint32_t Next() { return state = state * 1664525u + 1013904223u; }
  int Below(int n) { return int((Next() >> 8) % uint32_t(n)); }
};

}  // namespace zone_run
