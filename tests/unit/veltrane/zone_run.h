// Runs a job's passes through the real zone driver on native threads.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/frame.h"
#include "framework/image.h"
#include "framework/zones.h"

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

// Deterministic pseudo-random bytes (a 32-bit LCG).
struct Lcg {
  uint32_t state;
  uint32_t Next() { return state = state * 1664525u + 1013904223u; }
  int Below(int n) { return int((Next() >> 8) % uint32_t(n)); }
};

}  // namespace zone_run
