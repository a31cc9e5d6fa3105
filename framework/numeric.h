// Exact-arithmetic helpers shared by every pipeline.
//
// Pixel results are defined to the bit, so every conversion between float and
// integer goes through the helpers here:
//  - `Stored` rounds an extended-precision value to single precision: that is
//    what a value is when it is kept in a record field or a "stored" constant.
//  - `TruncToInt` truncates toward zero and is total: records come from files
//    and hosts and may hold NaN, infinities or huge values, which a plain cast
//    would turn into undefined behaviour.
#pragma once

#include <cstdint>
#include <limits>

namespace cv {

// 1/255 as a single-precision constant (0.003921568859...), promoted where used.
constexpr float kInv255 = 1.0f / 255.0f;

// Truncation toward zero; NaN gives 0, values beyond the int32 range saturate.
inline int32_t TruncToInt(long double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0L) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0L) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Rounds to single precision; out-of-range magnitudes become infinities
// (a plain conversion of such a value is undefined behaviour).
inline float Stored(long double v) {
  if (!(v == v)) return std::numeric_limits<float>::quiet_NaN();
  if (v > static_cast<long double>(std::numeric_limits<float>::max()) * 2) return std::numeric_limits<float>::infinity();
  if (v < -static_cast<long double>(std::numeric_limits<float>::max()) * 2) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

// The largest value of an 8-bit channel, and of the index into a table with
// one entry per channel value.
constexpr int32_t kMaxByte = 255;

// v held to 0..255: a byte of a picture.
constexpr int32_t ClampToByte(int64_t v) { return v < 0 ? 0 : (v > kMaxByte ? kMaxByte : static_cast<int32_t>(v)); }
// v held to 0..255 as the index into a 256-entry table.
constexpr int ChannelIndex(int64_t v) { return ClampToByte(v); }
// v, or 0 where it is negative.
constexpr int64_t Floor0(int64_t v) { return v < 0 ? 0 : v; }
// v held to the int32 range.
constexpr int32_t SaturateToInt32(int64_t v) {
  return v > std::numeric_limits<int32_t>::max()   ? std::numeric_limits<int32_t>::max()
         : v < std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min()
                                                   : static_cast<int32_t>(v);
}

}  // namespace cv
