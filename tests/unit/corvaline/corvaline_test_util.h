// Small frames and a one-call render for the compositor tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "effects/corvaline/composite.h"
#include "effects/corvaline/record.h"
#include "framework/frame.h"
#include "framework/image.h"
#include "framework/zones.h"
#include "tests/support/records.h"

namespace corvaline_test {

using corvaline::CntrlRecord;
using corvaline::CompositeMode;

// Four single bytes in memory order, blue first, with no padding between them.
struct Bgra {
  uint8_t blue, green, red, fourth;
};

using test_support::FactoryRecord;

// Output (and matte, preview only) of one run through cv::RunZones.
struct Rendered {
  cv::Image output;
  cv::Image matte;
};

// The record comes in by value, so the run works on a private copy and the caller's record stays
// as it was.
inline Rendered Render(CntrlRecord record, const cv::Image& fg, const cv::Image& bg, CompositeMode mode,
                       int zoneCount = 1, uint8_t outputFill = 0xA5) {
  // Both images start out filled with outputFill, so a pixel the run leaves unwritten still shows
  // that value.
  Rendered result{cv::Image(fg.width, fg.height, outputFill), cv::Image(fg.width, fg.height, outputFill)};
  auto run = std::make_unique<corvaline::CompositorRun>();
  run->mode = mode;
  run->images.foreground = fg.pixels.data();
  run->images.background = bg.pixels.data();
  run->images.output = result.output.pixels.data();
  // Outside preview the run gets no matte buffer, and result.matte keeps its fill throughout.
  run->images.matte = mode == CompositeMode::kPreview ? result.matte.pixels.data() : nullptr;
  // Only fg's size is passed on, so bg must have the same dimensions.
  run->images.width = fg.width;
  run->images.height = fg.height;
  cv::EngineState state;
  state.zoneCount = zoneCount;
  state.controls = &record;
  cv::RunZones(state, corvaline::PrepareCompositorPasses, run.get(), cv::ZoneHostCalls{}, cv::NativeZonePlatform());
  return result;
}

}  // namespace corvaline_test
