// The integer holds that the pipelines, tables and fits share.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "framework/numeric.h"

namespace {

constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

TEST(Numeric, IntegerHoldsAtTheirEdges) {
  // The input is 64 bits wide so that values just outside int32, such as 2147483648, reach each
  // function unchanged.
  struct Case {
    int64_t v;
    int32_t byte;   // ClampToByte and ChannelIndex
    // Only negatives change, to 0; there is no upper limit, so kMax64 comes back as it is.
    int64_t floor;  // Floor0
    int32_t int32;  // SaturateToInt32
  };
  // Each limit stands beside its neighbours: 255 stays 255 and 256 becomes 255 in the byte column,
  // while -1 becomes 0 there but stays -1 as an int32.
  const Case cases[] = {
      {kMin64, 0, 0, kMin32},
      {int64_t{kMin32} - 1, 0, 0, kMin32},
      {kMin32, 0, 0, kMin32},
      {-1, 0, 0, -1},
      {0, 0, 0, 0},
      {1, 1, 1, 1},
      {254, 254, 254, 254},
      {255, 255, 255, 255},
      {256, 255, 256, 256},
      {kMax32, 255, kMax32, kMax32},
      {int64_t{kMax32} + 1, 255, int64_t{kMax32} + 1, kMax32},
      {kMax64, 255, kMax64, kMax32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(cv::ClampToByte(c.v), c.byte);
    EXPECT_EQ(cv::ChannelIndex(c.v), c.byte);
    EXPECT_EQ(cv::Floor0(c.v), c.floor);
    EXPECT_EQ(cv::SaturateToInt32(c.v), c.int32);
  }
}

}  // namespace
