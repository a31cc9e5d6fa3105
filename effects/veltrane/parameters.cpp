/*
 * Computes the backing normaliser and fits the record's settings to a sampled colour. The backing
 * pick stores the colour and screenColor that the later calls split by, so it has to come before a
 * fit. The black-matte fit is delegated to the shared framework code. The screen-value fit scales
 * the stored backing by the sample's matte value over the 8-bit normaliser and raises the offsets
 * to cover what remains of the sample.
 */
#include "effects/veltrane/parameters.h"

#include <cstring>

#include "framework/depth.h"
#include "framework/frame.h"
#include "framework/numeric.h"

namespace veltrane {

namespace {

constexpr long double kMinNormalizer = 10.0L;
constexpr float kMasterOffsetCap = 100.0f;
constexpr float kChannelOffsetCap = 50.0f;

using cv::kChannelCount;

// Compares representations, so an unchanged NaN counts as equal, while 0.0 and -0.0 count as
// different.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A fit's running value is kept in single precision once assigned.
float RaiseTo(float current, int64_t floor) {
  // Only ever raises: 3.5 with floor 4 gives 4, and 6 stays 6. A NaN fails the comparison and is
  // returned as it is.
  return static_cast<long double>(current) < floor ? cv::Stored(static_cast<long double>(floor)) : current;
}

}  // namespace

namespace {

// L at depth D: the record's levels (backing colour, blackGloss, the minimum
// 10) in the depth's units.
template <class D>
long double BackingNormalizerOf(const CntrlRecord& record) {
  const long double minimum = cv::Level<D>(kMinNormalizer);
  cv::ChannelSplit backing;
  if (!cv::SplitByScreenColor(record.screenColor, record.backingRed * D::kLevelScale,
                              record.backingGreen * D::kLevelScale, record.backingBlue * D::kLevelScale, backing))
    return minimum;
  const long double m = static_cast<long double>(backing.dominant) - cv::Level<D>(record.blackGloss) -
                        static_cast<long double>(record.matteDensity) * cv::MaxOther(backing);
  // The comparison is false for NaN too, so the result stays positive and can be divided by.
  return m > minimum ? m : minimum;
}

}  // namespace

long double BackingNormalizer(const CntrlRecord& record) { return BackingNormalizerOf<cv::Depth8>(record); }
long double DeepBackingNormalizer(const CntrlRecord& record) { return BackingNormalizerOf<cv::Depth16>(record); }

void ApplyBackingColor(CntrlRecord& record, int32_t red, int32_t green, int32_t blue) {
  cv::StoreBackingColor(record, red, green, blue);
}

bool FitBlackMatte(CntrlRecord& record, int32_t red, int32_t green, int32_t blue, FitReferences& references) {
  return cv::FitBlackMatteValues(record.matteDensity, record.blackGloss, record.screenColor, red, green, blue,
                                 references);
}

bool FitScreenValues(CntrlRecord& record, int32_t red, int32_t green, int32_t blue) {
  cv::ChannelSplit sample;
  // Without a dominant channel the matte value counts as 0, as in the filter.
  if (!cv::SplitByScreenColor(record.screenColor, red, green, blue, sample)) return false;
  const long double normalizer = BackingNormalizer(record);
  // The matte value h and the fraction j stay in extended precision.
  const long double h = cv::MatteValue(sample, record.matteDensity, record.blackGloss);
  // Written as a negated test so that a NaN matte value is rejected as well.
  if (!(h > 0.0L)) return false;
  const long double j = h / normalizer;

  const int32_t colour[kChannelCount] = {red, green, blue};
  const int32_t backing[kChannelCount] = {record.backingRed, record.backingGreen, record.backingBlue};
  int64_t residual[kChannelCount];
  for (int c = 0; c < kChannelCount; ++c) {
    // With backing (50, 100, 200), density 1 and gloss 0, the normaliser is 100. Sample (40, 70,
    // 120) has h = 50 and j = 0.5, leaving residuals 15, 20 and 20.
    residual[c] = int64_t{colour[c]} - cv::TruncToInt(backing[c] * j);
    if (residual[c] < 0) residual[c] = 0;
  }
  int64_t smallest = residual[cv::kRedChannel];
  for (int c = 1; c < kChannelCount; ++c)
    if (residual[c] < smallest) smallest = residual[c];

  // The master offset takes the part common to all channels, and each channel offset the rest:
  // residuals 15, 20, 20 ask for master 15 and offsets 0, 5, 5.
  float master = RaiseTo(record.masterOffset, smallest);
  float* const offsetField[kChannelCount] = {&record.redOffset, &record.greenOffset, &record.blueOffset};
  float offset[kChannelCount];
  for (int c = 0; c < kChannelCount; ++c) offset[c] = RaiseTo(*offsetField[c], residual[c] - smallest);

  // The caps also lower a stored value that was already above them, which then counts as a change.
  if (master > kMasterOffsetCap) master = kMasterOffsetCap;
  for (float& o : offset)
    if (o > kChannelOffsetCap) o = kChannelOffsetCap;

  bool changed = !SameBits(master, record.masterOffset);
  record.masterOffset = master;
  for (int c = 0; c < kChannelCount; ++c) {
    // Each field must be compared before it is overwritten.
    changed = changed || !SameBits(offset[c], *offsetField[c]);
    *offsetField[c] = offset[c];
  }
  return changed;
}

}  // namespace veltrane
