/*
 * Adapts the record's fields to the framework's shared color and matte-fitting routines, and
 * converts a density to an integer position.
 */
#include "effects/tessamar/parameters.h"

#include "framework/numeric.h"

namespace tessamar {

void ApplyBackingColor(CntrlRecord& record, int32_t red, int32_t green, int32_t blue) {
  cv::StoreBackingColor(record, red, green, blue);
}

bool FitBlackMatte(CntrlRecord& record, int32_t red, int32_t green, int32_t blue, FitReferences& references) {
  return cv::FitBlackMatteValues(record.matteDensity, record.blackGloss, record.screenColor, red, green, blue,
                                 references);
}

// Widening before the multiply keeps the product from being rounded to float, which could move a
// value across an integer boundary.
int32_t DensityPositionAfterFit(float matteDensity) {
  return cv::TruncToInt(static_cast<long double>(matteDensity) * cv::kDensityForm.converter.scale);
}

}  // namespace tessamar
