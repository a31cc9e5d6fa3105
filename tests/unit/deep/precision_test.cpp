// What 16 bits buy: a horizontal ramp from the backing colour into a
// foreground colour, keyed at 16 bits, has a matte of thousands of levels and
// a composite without bands; the same ramp at 8 bits has at most 256 levels
// and bands hundreds of pixels wide.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "tests/support/records.h"
#include "tests/unit/deep/deep_run.h"

namespace {

constexpr int32_t kRampWidth = cv::kMaxFrameSide;  // 32767 pixels, one row
constexpr int kBacking[3] = {50, 100, 200};      // red, green, blue: the factory backing
constexpr int kForeground[3] = {200, 50, 30};    // a reddish foreground colour
constexpr int kBackground[3] = {33, 150, 77};
constexpr int32_t kMinLevels = 4096;

// Sample x of the ramp in 16-bit units: the backing at x = 0, the foreground at the end.
uint16_t RampSample(int channel, int32_t x) {
  const double f = double(x) / (kRampWidth - 1);
  const double v = (kBacking[channel] * (1 - f) + kForeground[channel] * f) * 257.0;
  return static_cast<uint16_t>(v + 0.5);
}

template <class Image, class Sample>
void SetPixel(Image& samples, int32_t x, Sample red, Sample green, Sample blue, Sample fourth) {
  samples[size_t(x) * 4 + cv::kRed] = red;
  samples[size_t(x) * 4 + cv::kGreen] = green;
  samples[size_t(x) * 4 + cv::kBlue] = blue;
  samples[size_t(x) * 4 + cv::kFourth] = fourth;
}

struct RampFigures {
  size_t matteLevels;
  int32_t widestBand;  // the longest run of pixels with the same composite colour
};

template <class Samples>
RampFigures Measure(const Samples& out) {
  std::set<int> levels;
  int32_t widest = 0, run = 0;
  for (int32_t x = 0; x < kRampWidth; ++x) {
    levels.insert(out[size_t(x) * 4 + cv::kFourth]);
    const bool same = x > 0 && out[size_t(x) * 4] == out[size_t(x - 1) * 4] &&
                      out[size_t(x) * 4 + 1] == out[size_t(x - 1) * 4 + 1] &&
                      out[size_t(x) * 4 + 2] == out[size_t(x - 1) * 4 + 2];
    run = same ? run + 1 : 1;
    widest = std::max(widest, run);
  }
  return {levels.size(), widest};
}

TEST(DeepPrecision, KeyedRampHasThousandsOfMatteLevelsAndNoBands) {
  corvaline::CntrlRecord record = test_support::FactoryRecord<corvaline::CntrlRecord>();
  record.matteOutEnable = 1;  // bgT in the fourth sample

  deep_run::DeepImage fg(kRampWidth, 1), bg(kRampWidth, 1);
  cv::Image fg8(kRampWidth, 1), bg8(kRampWidth, 1);
  for (int32_t x = 0; x < kRampWidth; ++x) {
    const uint16_t r = RampSample(0, x), g = RampSample(1, x), b = RampSample(2, x);
    SetPixel(fg.samples, x, r, g, b, uint16_t{65535});
    SetPixel(bg.samples, x, uint16_t(kBackground[0] * 257), uint16_t(kBackground[1] * 257),
             uint16_t(kBackground[2] * 257), uint16_t{65535});
    // The same ramp as 8-bit footage would hold it.
    SetPixel(fg8.pixels, x, cv::Narrow16To8(r), cv::Narrow16To8(g), cv::Narrow16To8(b), uint8_t{255});
    SetPixel(bg8.pixels, x, uint8_t(kBackground[0]), uint8_t(kBackground[1]), uint8_t(kBackground[2]),
             uint8_t{255});
  }
  const RampFigures deep = Measure(deep_run::Composite16(record, fg, bg).samples);
  const RampFigures eight = Measure(deep_run::Composite8(record, fg8, bg8).pixels);
  std::printf("[precision] ramp of %d pixels: 16 bits %zu matte levels, widest band %d pixels; "
              "8 bits %zu matte levels, widest band %d pixels\n",
              kRampWidth, deep.matteLevels, deep.widestBand, eight.matteLevels, eight.widestBand);

  EXPECT_GE(deep.matteLevels, size_t{kMinLevels});
  EXPECT_LE(deep.widestBand, kRampWidth / kMinLevels);
  EXPECT_LE(eight.matteLevels, size_t{256});
  EXPECT_GT(eight.widestBand, kRampWidth / kMinLevels);
}

}  // namespace
