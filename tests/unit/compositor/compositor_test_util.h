// Small frames and a one-call render for the compositor tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compositor/core/composite.h"
#include "compositor/core/record.h"
#include "framework/core/frame.h"
#include "framework/core/zones.h"

namespace corvaline_test {

using corvaline::CntrlRecord;
using corvaline::CompositeMode;

struct Bgra {
  uint8_t blue, green, red, fourth;
};

// A frame of width x height pixels in the host layout.
struct TestFrame {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bytes;

  TestFrame(int32_t w, int32_t h, uint8_t fill = 0) : width(w), height(h), bytes(cv::FrameBytes(w, h), fill) {}
  // Rows follow each other without padding, and nothing checks the range. In a frame 10 wide, (3,
  // 2) is pixel 23. The size_t cast keeps the product from overflowing 32 bits.
  uint8_t* at(int32_t x, int32_t y) { return bytes.data() + (size_t(y) * width + x) * cv::kBytesPerPixel; }
  const uint8_t* at(int32_t x, int32_t y) const {
    return bytes.data() + (size_t(y) * width + x) * cv::kBytesPerPixel;
  }
  // Values are cut to their low eight bits, so 256 is stored as 0.
  void set(int32_t x, int32_t y, int r, int g, int b, int fourth = 255) {
    uint8_t* p = at(x, y);
    p[cv::kBlue] = uint8_t(b);
    p[cv::kGreen] = uint8_t(g);
    p[cv::kRed] = uint8_t(r);
    p[cv::kFourth] = uint8_t(fourth);
  }
  int red(int32_t x, int32_t y) const { return at(x, y)[cv::kRed]; }
  int green(int32_t x, int32_t y) const { return at(x, y)[cv::kGreen]; }
  int blue(int32_t x, int32_t y) const { return at(x, y)[cv::kBlue]; }
  int fourth(int32_t x, int32_t y) const { return at(x, y)[cv::kFourth]; }
};

// Zeroed first, so fields that the defaults do not write have a fixed value.
inline CntrlRecord FactoryRecord() {
  CntrlRecord r{};
  corvaline::SetCompositorDefaults(r);
  return r;
}

// Output (and matte, preview only) of one run through cv::RunZones.
struct Rendered {
  TestFrame output;
  TestFrame matte;
};

// The record comes by value, so the run works on a copy. The background must be at least as large
// as the foreground, whose size is used for all frames. Bytes the run leaves alone still hold
// outputFill, which lets a test see what was written.
inline Rendered Render(CntrlRecord record, const TestFrame& fg, const TestFrame& bg, CompositeMode mode,
                       int zoneCount = 1, uint8_t outputFill = 0xA5) {
  Rendered result{TestFrame(fg.width, fg.height, outputFill), TestFrame(fg.width, fg.height, outputFill)};
  auto run = std::make_unique<corvaline::CompositorRun>();
  run->mode = mode;
  run->images.foreground = fg.bytes.data();
  run->images.background = bg.bytes.data();
  run->images.output = result.output.bytes.data();
  // Outside preview mode the run gets no matte image, so result.matte keeps its fill.
  run->images.matte = mode == CompositeMode::kPreview ? result.matte.bytes.data() : nullptr;
  run->images.width = fg.width;
  run->images.height = fg.height;
  cv::EngineState state;
  state.zoneCount = zoneCount;
  state.controls = &record;
  cv::RunZones(state, corvaline::PrepareCompositorPasses, run.get(), cv::ZoneHostCalls{}, cv::NativeZonePlatform());
  return result;
}

}  // namespace corvaline_test
