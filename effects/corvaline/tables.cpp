#include "effects/corvaline/tables.h"

#include <cstdint>
#include <limits>

#include "framework/numeric.h"

namespace corvaline {

namespace {

constexpr long double kK = cv::kInv255;  // 1/255 single precision, promoted

// Clean Up: the foreground half weighs 4, the background half 3; the balance
// fades one half out over the other half of its 0..100 range (x 1/50).
constexpr float kFgCleanUpWeight = 4.0f;
constexpr float kBgCleanUpWeight = 3.0f;
constexpr float kBalanceCentre = 50.0f;
constexpr float kBalanceFull = 100.0f;
constexpr float kBalanceStep = 0.02f;

constexpr float kMinNormalizer = 1.0f;
constexpr float kForeignNormalizer = 255.0f;  // screenColor outside 0..2

using cv::ChannelIndex;
using cv::ClampToByte;
using cv::SaturateToInt32;

void BuildCleanUp(const CntrlRecord& r, CompositorTables& t) {
  const long double cleanUp = r.cleanUp;
  t.fgCleanUp = cv::Stored(cleanUp * kFgCleanUpWeight);
  if (r.cleanUpBalance > kBalanceCentre)
    t.fgCleanUp = cv::Stored((kBalanceFull - static_cast<long double>(r.cleanUpBalance)) * cleanUp *
                             kFgCleanUpWeight * kBalanceStep);
  t.bgCleanUp = cv::Stored(cleanUp * kBgCleanUpWeight);
  if (r.cleanUpBalance < kBalanceCentre)
    t.bgCleanUp = cv::Stored(cleanUp * kBgCleanUpWeight * r.cleanUpBalance * kBalanceStep);
}

// Q = i + trunc(blackBalance x o x k); M = Q + trunc((255 - Q) x g x Q);
// entry = trunc(whiteBalance x M).
int32_t FlareCurveEntry(const CntrlRecord& r, float g, int i) {
  const int o = kMaxChannel - i;
  const int64_t q = i + int64_t{cv::TruncToInt(r.blackBalance * static_cast<long double>(o) * kK)};
  const int64_t m = q + int64_t{cv::TruncToInt(static_cast<long double>(kMaxChannel - q) * g * q)};
  return ClampToByte(cv::TruncToInt(r.whiteBalance * static_cast<long double>(m)));
}

// level x (i + trunc(gamma' x o x i)), gamma' = fgGamma x k x k stored.
int32_t FgColorEntry(float level, float gamma, int i) {
  const int o = kMaxChannel - i;
  const float e = cv::Stored(static_cast<long double>(o) * i);
  const int64_t y = i + int64_t{cv::TruncToInt(static_cast<long double>(gamma) * e)};
  return ClampToByte(cv::TruncToInt(level * static_cast<long double>(y)));
}

// J = floor0(trunc(black x o x k + i)); level x (J + trunc((255 - J) x beta x J)).
int32_t BgColorEntry(float black, float level, float beta, int i) {
  const int o = kMaxChannel - i;
  const int64_t j = cv::Floor0(cv::TruncToInt(black * static_cast<long double>(o) * kK + i));
  const int64_t y = j + int64_t{cv::TruncToInt(static_cast<long double>(kMaxChannel - j) * beta * j)};
  return ClampToByte(cv::TruncToInt(level * static_cast<long double>(y)));
}

// gamma x k x k, stored: the parabola's weight per unit of o x i.
float GammaWeight(float gamma) { return cv::Stored(gamma * kK * kK); }

void BuildChannelTables(const CntrlRecord& r, CompositorTables& t) {
  const float g = GammaWeight(r.grayBalance);
  float fgGamma[kChannelCount], bgGamma[kChannelCount];
  for (int ch = 0; ch < kChannelCount; ++ch) {
    fgGamma[ch] = GammaWeight(r.fgGamma[ch]);
    bgGamma[ch] = GammaWeight(r.bgGamma[ch]);
  }
  const long double rest13 = 1.0L - r.gate13;
  for (int i = 0; i < kTableSize; ++i) {
    const int o = kMaxChannel - i;
    t.matteDensityTable[i] = static_cast<uint8_t>(ClampToByte(cv::TruncToInt(r.matteDensity * static_cast<long double>(i))));
    t.density1Table[i] = static_cast<uint8_t>(ClampToByte(cv::TruncToInt(r.density1 * static_cast<long double>(i))));
    t.density2Table[i] = static_cast<uint8_t>(ClampToByte(cv::TruncToInt(r.density2 * static_cast<long double>(i))));
    t.flareCurveTable[i] = static_cast<uint8_t>(FlareCurveEntry(r, g, i));
    t.gate13Table[i] = cv::TruncToInt(static_cast<long double>(i) * r.gate13);
    t.gate13RestTable[i] = cv::TruncToInt(rest13 * i);
    t.gate2Table[i] = cv::TruncToInt(r.gate2 * static_cast<long double>(i));
    for (int ch = 0; ch < kChannelCount; ++ch) {
      t.fgBlackTable[ch][i] = cv::TruncToInt(r.fgBlack[ch] * static_cast<long double>(o) * kK);
      t.fgColorTable[ch][i] = static_cast<uint8_t>(FgColorEntry(r.fgLevel[ch], fgGamma[ch], i));
      t.bgColorTable[ch][i] = static_cast<uint8_t>(BgColorEntry(r.bgBlack[ch], r.bgLevel[ch], bgGamma[ch], i));
    }
  }
}

// D', matteNormalizer, the ratio and the per-channel removal slopes of the
// backing. Returns the slopes s[ch] of screenTable.
void BuildBackingConstants(CntrlRecord& r, CompositorTables& t, float slope[kChannelCount]) {
  for (int ch = 0; ch < kChannelCount; ++ch) slope[ch] = 0.0f;
  t.backingRatio = 0.0f;
  t.backingDominant = 0;
  t.screenColorValid = r.screenColor >= kRedScreen && r.screenColor <= kBlueScreen;
  t.matteValid = false;
  if (!t.screenColorValid) {
    r.matteNormalizer = kForeignNormalizer;
    return;
  }

  const ChannelRoles& roles = RolesFor(static_cast<ScreenColor>(r.screenColor));
  const int64_t backing[kChannelCount] = {r.backingRed, r.backingGreen, r.backingBlue};
  const int64_t d = backing[roles.dominant];
  const int64_t a = backing[roles.density1];
  const int64_t b = backing[roles.density2];

  const int64_t gloss2 = cv::TruncToInt(static_cast<long double>(kMaxChannel - d) * r.blackGloss2 * kK);
  const int64_t dPrime = d - gloss2 < 0 ? 0 : d - gloss2;
  int64_t idx = a < b ? a : b;
  if (t.density1Table[ChannelIndex(a)] > idx) idx = t.density1Table[ChannelIndex(a)];
  if (t.density2Table[ChannelIndex(b)] > idx) idx = t.density2Table[ChannelIndex(b)];

  float n = cv::Stored(static_cast<long double>(dPrime) - r.blackGloss - t.matteDensityTable[ChannelIndex(idx)]);
  n = cv::Stored(static_cast<long double>(n) * r.shadowNoise);
  if (n < kMinNormalizer) n = kMinNormalizer;
  r.matteNormalizer = n;

  t.backingDominant = dPrime;
  // A backing whose dominant channel is gone (black, or eaten by Black Gloss 2)
  // has no ratio: no pixel gets a matte.
  t.matteValid = dPrime > 0;
  if (t.matteValid) t.backingRatio = cv::Stored(static_cast<long double>(n) / dPrime);

  const float screen[kChannelCount] = {r.screenRed, r.screenGreen, r.screenBlue};
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const int64_t x = ch == roles.dominant ? dPrime : backing[ch];
    slope[ch] = cv::Stored((static_cast<long double>(x) - screen[ch]) * kK);
  }
}

void BuildMatteTables(CompositorTables& t, const float slope[kChannelCount]) {
  for (int i = 0; i < kScreenTableSize; ++i) {
    for (int ch = 0; ch < kChannelCount; ++ch)
      t.screenTable[ch][i] = static_cast<int16_t>(ClampToByte(cv::TruncToInt(static_cast<long double>(slope[ch]) * i)));
    if (i < kTableSize)
      t.matteLimitTable[i] = SaturateToInt32(int64_t{cv::TruncToInt(static_cast<long double>(t.backingRatio) * i)} + 1);
  }
}

}  // namespace

const ChannelRoles& RolesFor(ScreenColor screenColor) { return kScreenRoles[screenColor]; }

void BuildCompositorTables(CntrlRecord& record, CompositorTables& tables) {
  BuildCleanUp(record, tables);
  BuildChannelTables(record, tables);
  float slope[kChannelCount];
  BuildBackingConstants(record, tables, slope);
  for (int ch = 0; ch < kChannelCount; ++ch) tables.screenSlope[ch] = slope[ch];
  BuildMatteTables(tables, slope);
}

}  // namespace corvaline
