// Sample depths of the pipelines: 8-bit samples (the hosts' frames, 0..255)
// and 16-bit samples (deep footage, 0..65535), in the same four-channel
// layout.
//
// A 16-bit pipeline is its 8-bit pipeline with the value range 255 carried to
// 65535: a constant that is a level of the 8-bit scale (a channel value, a
// threshold, an offset, a gloss) is multiplied by kLevelScale = 257, the scale
// k = 1/255 becomes 1/65535, and ratios stay as they are (docs/deep-colour.md
// lists every constant and step). The truncations, clamps and float roundings
// keep their places.
#pragma once

#include <cstdint>

#include "framework/numeric.h"

namespace cv {

struct Depth8 {
  using Sample = uint8_t;
  static constexpr int32_t kMax = 255;         // full level of a channel
  static constexpr int kTableSize = 256;       // one entry per channel value
  static constexpr float kInvMax = kInv255;    // k
  static constexpr int32_t kLevelScale = 1;    // a level of the 8-bit scale in this depth's units
  static constexpr bool kIsDeep = false;
};

struct Depth16 {
  using Sample = uint16_t;
  static constexpr int32_t kMax = 65535;
  static constexpr int kTableSize = 65536;
  // k: 1/65535 in single precision rounded up, as 1/255 rounds up to its
  // float (to nearest, 1/65535 is 0x1.0001p-16f, just below it), so that the
  // full level times k is not below 1 and a product such as a background
  // level x the full matte x k truncates to that level, as at 8 bits.
  static constexpr float kInvMax = 0x1.000102p-16f;
  static constexpr int32_t kLevelScale = 257;        // 65535 / 255
  static constexpr bool kIsDeep = true;
};

// An 8-bit-scale level (a record value) in the units of depth D, formed
// exactly in extended precision.
template <class D>
constexpr long double Level(long double v) {
  return v * D::kLevelScale;
}

// v held to 0..D::kMax: a sample of a picture, and the index into a table
// with one entry per channel value.
template <class D>
constexpr int32_t ClampToMax(int64_t v) {
  return v < 0 ? 0 : (v > D::kMax ? D::kMax : static_cast<int32_t>(v));
}

// An 8-bit sample widened exactly (v x 257) and a 16-bit sample narrowed
// to the nearest 8-bit level (round(v / 257)).
constexpr uint16_t Widen8To16(uint8_t v) { return static_cast<uint16_t>(v * Depth16::kLevelScale); }
constexpr uint8_t Narrow16To8(uint16_t v) {
  return static_cast<uint8_t>((uint32_t{v} + Depth16::kLevelScale / 2) / Depth16::kLevelScale);
}

}  // namespace cv
