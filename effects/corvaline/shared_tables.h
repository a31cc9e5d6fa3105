// The 16-bit compositor tables shared between renders of the same record.
// Building them takes tens of milliseconds (tables of 65536 entries), while a
// render of a frame at 16 bits takes a few: a sequence renders the same record
// on every frame, the setup page on every frame and preview size it is
// scrubbed through. The last few records' tables are kept, read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "effects/corvaline/composite.h"

namespace corvaline {

// The tables of `record` (the bytes of a CntrlRecord), built on first use.
std::shared_ptr<const DeepCompositorTables> SharedDeepTables(const std::vector<uint8_t>& record);

// A 16-bit compositor run over shared tables; it holds them while it runs.
// PrepareSharedDeepCompositorPasses is PrepareDeepCompositorPasses with the
// tables from SharedDeepTables (the record is left as it is).
struct SharedDeepCompositorRun {
  DeepCompositeImages images;
  CompositeMode mode = CompositeMode::kRender;
  std::shared_ptr<const DeepCompositorTables> tables;
  std::unique_ptr<DeepCompositeJob> job = std::make_unique<DeepCompositeJob>();
};
int PrepareSharedDeepCompositorPasses(void* plugin, cv::EngineState& state, cv::ZonePass* passes);

}  // namespace corvaline
