#include "effects/corvaline/tables.h"

#include <cstdint>
#include <limits>

#include "framework/depth.h"

#include "framework/numeric.h"

namespace corvaline {

namespace {

// Clean Up: the foreground half weighs 4, the background half 3; the balance
// fades one half out over the other half of its 0..100 range (x 1/50).
constexpr float kFgCleanUpWeight = 4.0f;
constexpr float kBgCleanUpWeight = 3.0f;
constexpr float kBalanceCentre = 50.0f;
constexpr float kBalanceFull = 100.0f;
constexpr float kBalanceStep = 0.02f;

constexpr float kMinNormalizer = 1.0f;  // a level: one step of the 8-bit scale

using cv::Level;
using cv::SaturateToInt32;


// Every builder below is written once for both depths: D::kMax is the full
// level (255 or 65535), kK<D> its single-precision inverse (k), Level<D> a
// record level in the depth's units, and D::kTableSize the table length.
template <class D>
constexpr long double kK = D::kInvMax;  // promoted

template <class D>
int ChannelIndex(int64_t v) {
  return cv::ClampToMax<D>(v);
}

void BuildCleanUp(const CntrlRecord& r, float& fgCleanUp, float& bgCleanUp) {
  const long double cleanUp = r.cleanUp;
  fgCleanUp = cv::Stored(cleanUp * kFgCleanUpWeight);
  if (r.cleanUpBalance > kBalanceCentre)
    fgCleanUp = cv::Stored((kBalanceFull - static_cast<long double>(r.cleanUpBalance)) * cleanUp *
                           kFgCleanUpWeight * kBalanceStep);
  bgCleanUp = cv::Stored(cleanUp * kBgCleanUpWeight);
  if (r.cleanUpBalance < kBalanceCentre)
    bgCleanUp = cv::Stored(cleanUp * kBgCleanUpWeight * r.cleanUpBalance * kBalanceStep);
}

// Q = i + trunc(blackBalance x o x k); M = Q + trunc((max - Q) x g x Q);
// entry = trunc(whiteBalance x M).
template <class D>
int32_t FlareCurveEntry(const CntrlRecord& r, float g, float white, int i) {
  const int o = D::kMax - i;
  const int64_t q = i + int64_t{TruncEntry(Level<D>(r.blackBalance) * o * kK<D>)};
  const int64_t m = q + int64_t{TruncEntry(static_cast<long double>(D::kMax - q) * g * q)};
  return cv::ClampToMax<D>(TruncEntry(white * static_cast<long double>(m)));
}

// level x (i + trunc(gamma' x o x i)), gamma' = fgGamma x k x k stored.
template <class D>
int32_t FgColorEntry(float level, float gamma, int i) {
  const int o = D::kMax - i;
  const float e = cv::Stored(static_cast<long double>(o) * i);
  const int64_t y = i + int64_t{TruncEntry(static_cast<long double>(gamma) * e)};
  return cv::ClampToMax<D>(TruncEntry(level * static_cast<long double>(y)));
}

// J = floor0(trunc(black x o x k + i)); level x (J + trunc((max - J) x beta x J)).
template <class D>
int32_t BgColorEntry(float black, float level, float beta, int i) {
  const int o = D::kMax - i;
  const int64_t j = cv::Floor0(TruncEntry(Level<D>(black) * o * kK<D> + i));
  const int64_t y = j + int64_t{TruncEntry(static_cast<long double>(D::kMax - j) * beta * j)};
  return cv::ClampToMax<D>(TruncEntry(level * static_cast<long double>(y)));
}

// gamma x k x k, stored: the parabola's weight per unit of o x i.
template <class D>
float GammaWeight(float gamma) {
  return cv::Stored(Level<D>(gamma) * kK<D> * kK<D>);
}

// Whether a bulge (Gray Balance, a gamma) changes no entry of the 8-bit
// tables: its term trunc((255 - j) x w x j), and the foreground's trunc(w x E),
// is 0 for every channel value.
bool BulgeVanishesAtEightBits(float value) {
  const float w = GammaWeight<cv::Depth8>(value);
  for (int i = 0; i <= cv::Depth8::kMax; ++i) {
    const float e = cv::Stored(static_cast<long double>(cv::Depth8::kMax - i) * i);
    if (TruncEntry(static_cast<long double>(w) * e) != 0 ||
        TruncEntry(static_cast<long double>(cv::Depth8::kMax - i) * w * i) != 0)
      return false;
  }
  return true;
}

// Whether a gain (White Balance, a level) changes no 8-bit value: trunc(gain x y) = y for every y.
bool GainVanishesAtEightBits(float gain) {
  for (int y = 0; y <= cv::Depth8::kMax; ++y)
    if (TruncEntry(gain * static_cast<long double>(y)) != y) return false;
  return true;
}

// The bulge weight and the gain the curve tables of depth D use: the
// record's, except that at 16 bits a bulge or a gain that changes no 8-bit
// value is left out (weight 0, gain 1). The factory Gray Balance 0.5 and
// White Balance 1.001 and the gammas of 1.0 are such: a quarter of a level at
// most, which the 8-bit tables truncate away (their factory curves are the
// identity), so a setting that keeps every 8-bit value keeps every 16-bit one.
template <class D>
float CurveBulge(float value) {
  if (D::kIsDeep && BulgeVanishesAtEightBits(value)) return 0.0f;
  return GammaWeight<D>(value);
}
template <class D>
float CurveGain(float gain) {
  if (D::kIsDeep && GainVanishesAtEightBits(gain)) return 1.0f;
  return gain;
}

template <class D>
void BuildChannelTables(const CntrlRecord& r, CompositorTablesOf<D>& t) {
  using Entry = typename CompositorTablesOf<D>::Entry;
  const float g = CurveBulge<D>(r.grayBalance);
  const float white = CurveGain<D>(r.whiteBalance);
  float fgGamma[kChannelCount], bgGamma[kChannelCount], fgLevel[kChannelCount], bgLevel[kChannelCount];
  for (int ch = 0; ch < kChannelCount; ++ch) {
    fgGamma[ch] = CurveBulge<D>(r.fgGamma[ch]);
    bgGamma[ch] = CurveBulge<D>(r.bgGamma[ch]);
    fgLevel[ch] = CurveGain<D>(r.fgLevel[ch]);
    bgLevel[ch] = CurveGain<D>(r.bgLevel[ch]);
  }
  const long double rest13 = 1.0L - r.gate13;
  for (int i = 0; i < D::kTableSize; ++i) {
    const int o = D::kMax - i;
    t.matteDensityTable[i] = static_cast<Entry>(cv::ClampToMax<D>(TruncEntry(r.matteDensity * static_cast<long double>(i))));
    t.density1Table[i] = static_cast<Entry>(cv::ClampToMax<D>(TruncEntry(r.density1 * static_cast<long double>(i))));
    t.density2Table[i] = static_cast<Entry>(cv::ClampToMax<D>(TruncEntry(r.density2 * static_cast<long double>(i))));
    t.flareCurveTable[i] = static_cast<Entry>(FlareCurveEntry<D>(r, g, white, i));
    t.gate13Table[i] = TruncEntry(static_cast<long double>(i) * r.gate13);
    t.gate13RestTable[i] = TruncEntry(rest13 * i);
    t.gate2Table[i] = TruncEntry(r.gate2 * static_cast<long double>(i));
    for (int ch = 0; ch < kChannelCount; ++ch) {
      t.fgBlackTable[ch][i] = TruncEntry(Level<D>(r.fgBlack[ch]) * o * kK<D>);
      t.fgColorTable[ch][i] = static_cast<Entry>(FgColorEntry<D>(fgLevel[ch], fgGamma[ch], i));
      t.bgColorTable[ch][i] = static_cast<Entry>(BgColorEntry<D>(r.bgBlack[ch], bgLevel[ch], bgGamma[ch], i));
    }
  }
}

// D', matteNormalizer, the ratio and the per-channel removal slopes of the
// backing (the record's 0..255 backing colour in the depth's units).
template <class D>
void BuildBackingConstants(const CntrlRecord& r, CompositorTablesOf<D>& t) {
  for (int ch = 0; ch < kChannelCount; ++ch) t.screenSlope[ch] = 0.0f;
  t.backingRatio = 0.0f;
  t.backingDominant = 0;
  t.screenColorValid = r.screenColor >= kRedScreen && r.screenColor <= kBlueScreen;
  t.matteValid = false;
  if (!t.screenColorValid) {
    t.matteNormalizer = static_cast<float>(D::kMax);
    return;
  }

  const ChannelRoles& roles = RolesFor(static_cast<ScreenColor>(r.screenColor));
  const int64_t backing[kChannelCount] = {int64_t{r.backingRed} * D::kLevelScale,
                                          int64_t{r.backingGreen} * D::kLevelScale,
                                          int64_t{r.backingBlue} * D::kLevelScale};
  const int64_t d = backing[roles.dominant];
  const int64_t a = backing[roles.density1];
  const int64_t b = backing[roles.density2];

  const int64_t gloss2 = TruncEntry(static_cast<long double>(D::kMax - d) * Level<D>(r.blackGloss2) * kK<D>);
  const int64_t dPrime = d - gloss2 < 0 ? 0 : d - gloss2;
  int64_t idx = a < b ? a : b;
  if (t.density1Table[ChannelIndex<D>(a)] > idx) idx = t.density1Table[ChannelIndex<D>(a)];
  if (t.density2Table[ChannelIndex<D>(b)] > idx) idx = t.density2Table[ChannelIndex<D>(b)];

  float n = cv::Stored(static_cast<long double>(dPrime) - Level<D>(r.blackGloss) -
                       t.matteDensityTable[ChannelIndex<D>(idx)]);
  n = cv::Stored(static_cast<long double>(n) * r.shadowNoise);
  const float minNormalizer = cv::Stored(Level<D>(kMinNormalizer));
  if (n < minNormalizer) n = minNormalizer;
  t.matteNormalizer = n;

  t.backingDominant = dPrime;
  // A backing whose dominant channel is gone (black, or eaten by Black Gloss 2)
  // has no ratio: no pixel gets a matte.
  t.matteValid = dPrime > 0;
  if (t.matteValid) t.backingRatio = cv::Stored(static_cast<long double>(n) / dPrime);

  const float screen[kChannelCount] = {r.screenRed, r.screenGreen, r.screenBlue};
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const int64_t x = ch == roles.dominant ? dPrime : backing[ch];
    t.screenSlope[ch] = cv::Stored((static_cast<long double>(x) - Level<D>(screen[ch])) * kK<D>);
  }
}

template <class D>
void BuildMatteTables(CompositorTablesOf<D>& t) {
  using ScreenEntry = typename CompositorTablesOf<D>::ScreenEntry;
  for (int i = 0; i < CompositorTablesOf<D>::kScreenSize; ++i) {
    for (int ch = 0; ch < kChannelCount; ++ch)
      t.screenTable[ch][i] = static_cast<ScreenEntry>(
          cv::ClampToMax<D>(TruncEntry(static_cast<long double>(t.screenSlope[ch]) * i)));
    if (i < D::kTableSize)
      t.matteLimitTable[i] = SaturateToInt32(int64_t{TruncEntry(static_cast<long double>(t.backingRatio) * i)} + 1);
  }
}

template <class D>
void BuildTables(const CntrlRecord& record, CompositorTablesOf<D>& tables) {
  BuildCleanUp(record, tables.fgCleanUp, tables.bgCleanUp);
  BuildChannelTables(record, tables);
  BuildBackingConstants(record, tables);
  BuildMatteTables(tables);
}

}  // namespace

const ChannelRoles& RolesFor(ScreenColor screenColor) { return kScreenRoles[screenColor]; }

void BuildCompositorTables(CntrlRecord& record, CompositorTables& tables) {
  BuildTables(record, tables);
  record.matteNormalizer = tables.matteNormalizer;
}

void BuildCompositorTables(const CntrlRecord& record, DeepCompositorTables& tables) {
  BuildTables(record, tables);
  BuildVectorForms(record, tables, tables.vectorForms);
}

}  // namespace corvaline
