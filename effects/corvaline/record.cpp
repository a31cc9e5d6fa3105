#include "effects/corvaline/record.h"

namespace corvaline {

namespace {

// Gate 2 given to a green backing picked while the preferences hold exactly 0.
constexpr float kGreenBackingGate2 = 0.5f;

}  // namespace

void ApplyBackingColor(CntrlRecord& record, int red, int green, int blue) {
  cv::StoreBackingColor(record, red, green, blue);
  if (record.screenColor == kGreenScreen && record.gate2 == 0.0f) record.gate2 = kGreenBackingGate2;
}

}  // namespace corvaline
