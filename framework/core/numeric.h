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

inline int32_t Cap255(int32_t x) { return x > 255 ? 255 : x; }
inline int32_t Floor0(int32_t x) { return x < 0 ? 0 : x; }
inline int32_t Clamp255(int32_t x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }

}  // namespace cv
