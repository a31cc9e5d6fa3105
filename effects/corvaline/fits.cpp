#include "effects/corvaline/fits.h"

#include <cstring>

#include "effects/corvaline/composite.h"
#include "effects/corvaline/composite_pixel.h"
#include "framework/numeric.h"

namespace corvaline {

namespace {

using pixel::ChannelIndex;
using pixel::Floor0;
using pixel::Max;
using pixel::Min;

// Black Matte: the start density of a dark sample (the bright threshold, the
// density cap and floor, the gloss cap and the 25 rounds are the same as the
// grain and screen plug-ins' fit).
constexpr float kDarkStartDensity = 1.0f;
constexpr float kMinLoopDensity = 0.0f;

// White Matte: a sample's matte fraction h = (f - 3) / matteNormalizer; the
// background gain at balance 50 is bgLevelBalance + 3 x cleanUp, so cleanUp =
// (1/h - 1) x 1/3 lifts that fraction to full transparency.
constexpr long double kWhiteMatteMargin = 3.0;
constexpr float kOneThird = 1.0f / 3.0f;
constexpr float kMaxFittedCleanUp = 3.0f;
constexpr float kFittedCleanUpBalance = 50.0f;  // both halves of Clean Up act fully
constexpr float kMinFraction = 0.0f;
constexpr float kMaxFraction = 1.0f;

// Colour match: 100 rounds of unit steps on the slider ranges.
constexpr int kMatchRounds = 100;
constexpr float kBlackStep = 1.0f;
constexpr float kGammaStep = 4.0f;
constexpr float kLevelStep = 0.0125f;
constexpr float kBlackLimit = 50.0f;   // black -50..50
constexpr float kGammaLimit = 200.0f;  // gamma -200..200
constexpr float kMinLevel = 0.0f;
constexpr float kMaxLevel = 1.25f;
constexpr long double kFullScale = 255.0L;                 // black lifts by (255 - x) x black / 255
constexpr long double kGammaScale = 255.0L * 255.0L;       // gamma bends by (255 - y) x y x gamma / 255^2

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

long double Limit(long double v, long double low, long double high) { return v < low ? low : (v > high ? high : v); }

// ---- Black Matte and White Matte: samples split by screenColor --------------

// (D, A, B''): the dominant channel, the channel of density1 and that of
// density2. False for a screenColor outside 0..2, which names no dominant channel.
bool SplitSample(const CntrlRecord& record, const ColorSample& sample, cv::ReferenceSample& split) {
  if (record.screenColor < kRedScreen || record.screenColor > kBlueScreen) return false;
  const ChannelRoles& roles = RolesFor(static_cast<ScreenColor>(record.screenColor));
  split = {sample.c[roles.dominant], sample.c[roles.density1], sample.c[roles.density2]};
  return true;
}

// The pipeline's matte index through the current density tables; channel values
// outside 0..255 count as 0 or 255.
int64_t MatteIndexOf(const CompositorTables& tables, const cv::ReferenceSample& s) {
  return pixel::MatteIndex(tables, ChannelIndex(s.otherA), ChannelIndex(s.otherB));
}

// How far the dominant channel exceeds the matte index.
int64_t MatteLead(const CompositorTables& tables, const cv::ReferenceSample& s) {
  return int64_t{s.dominant} - MatteIndexOf(tables, s);
}

bool IsDarkSample(const cv::ReferenceSample& s) {
  return s.otherA <= cv::kBrightOtherThreshold && s.otherB <= cv::kBrightOtherThreshold;
}

// D / idx: the sample's ratio is a float; the retained sample's is formed
// in extended precision.
long double DensityRatio(const cv::ReferenceSample& s, int64_t matteIndex) {
  return static_cast<long double>(s.dominant) / matteIndex;
}

// ---- Colour match ------------------------------------------------------------

// One side's three references.
struct SideReferences {
  ColorSample* level;
  ColorSample* gamma;
  ColorSample* black;
};

SideReferences ForegroundReferences(CompositorFitReferences& r) {
  return {&r.gFgLevelRef, &r.gFgGammaRef, &r.gFgBlackRef};
}
SideReferences BackgroundReferences(CompositorFitReferences& r) {
  return {&r.gBgLevelRef, &r.gBgGammaRef, &r.gBgBlackRef};
}

ColorSample& PanelReference(const SideReferences& side, MatchPanel panel) {
  return panel == MatchPanel::kLevel ? *side.level : (panel == MatchPanel::kGamma ? *side.gamma : *side.black);
}

bool HasZeroChannel(const ColorSample& s) {
  return s.c[kRedChannel] == 0 || s.c[kGreenChannel] == 0 || s.c[kBlueChannel] == 0;
}

ColorSample ThroughTables(const uint8_t (&table)[kChannelCount][kTableSize], const ColorSample& s) {
  ColorSample out;
  for (int ch = 0; ch < kChannelCount; ++ch) out.c[ch] = table[ch][ChannelIndex(s.c[ch])];
  return out;
}

// Luma (0.299, 0.587, 0.114 single precision) of a colour, formed exactly.
long double LumaOf(const ColorSample& s) {
  return static_cast<long double>(s.c[kRedChannel]) * pixel::kLumaRed +
         static_cast<long double>(s.c[kGreenChannel]) * pixel::kLumaGreen +
         static_cast<long double>(s.c[kBlueChannel]) * pixel::kLumaBlue;
}

// The target's hue at the own reference's brightness: of the three colours
// that keep one channel of `own` and scale the others by the target's ratios,
// the one whose luma is nearest own's; keep-red, then keep-green must be
// strictly nearer than both others, else keep-blue. Every target channel is
// non-zero (the caller checks).
ColorSample HueAtOwnBrightness(const ColorSample& own, const ColorSample& target) {
  ColorSample candidate[kChannelCount];
  int64_t distance[kChannelCount];
  const long double ownLuma = LumaOf(own);
  for (int keep = 0; keep < kChannelCount; ++keep) {
    for (int ch = 0; ch < kChannelCount; ++ch)
      candidate[keep].c[ch] =
          ch == keep ? own.c[keep]
                     : cv::TruncToInt(static_cast<long double>(own.c[keep]) * target.c[ch] / target.c[keep]);
    const int64_t d = cv::TruncToInt(ownLuma - LumaOf(candidate[keep]));
    distance[keep] = d < 0 ? -d : d;
  }
  const int64_t dr = distance[kRedChannel], dg = distance[kGreenChannel], db = distance[kBlueChannel];
  if (dr < dg && dr < db) return candidate[kRedChannel];
  if (dg < dr && dg < db) return candidate[kGreenChannel];
  return candidate[kBlueChannel];
}

// The nine values of one side, solved channel by channel. They are running
// values of the solve, held in extended precision until they are stored.
struct ColorCorrection {
  long double black[kChannelCount];
  long double gamma[kChannelCount];
  long double level[kChannelCount];
};

// The colour tables' model of one channel value x: black lift, gamma parabola,
// level, capped at 255.
int64_t ModelChannel(int64_t x, long double black, long double gamma, long double level) {
  const int64_t y = Floor0(cv::TruncToInt(x + static_cast<long double>(kMaxChannel - x) * black / kFullScale));
  const int64_t z = y + cv::TruncToInt(static_cast<long double>((kMaxChannel - y) * y) * gamma / kGammaScale);
  return Min(cv::TruncToInt(level * z), kMaxChannel);
}

// One step towards the target: down where the model is above it, up where below.
long double StepTowards(long double value, int64_t model, int64_t target, float step) {
  if (model > target) return value - step;
  if (model < target) return value + step;
  return value;
}


ColorCorrection SolveCorrection(const SideReferences& own, const SideReferences& target) {
  const ColorSample levelTarget = HueAtOwnBrightness(*own.level, *target.level);
  const ColorSample gammaTarget = HueAtOwnBrightness(*own.gamma, *target.gamma);
  const ColorSample& blackTarget = *target.black;
  const ColorSample& ownLevel = *own.level;
  const ColorSample& ownGamma = *own.gamma;
  const ColorSample& ownBlack = *own.black;

  ColorCorrection v;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    v.black[ch] = static_cast<long double>(int64_t{blackTarget.c[ch]} - ownBlack.c[ch]);
    v.gamma[ch] = 0.0L;
    v.level[ch] = static_cast<long double>(target.level->c[ch]) / ownLevel.c[ch];
  }
  for (int round = 0; round < kMatchRounds; ++round) {
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const int64_t m = ModelChannel(ownBlack.c[ch], v.black[ch], v.gamma[ch], v.level[ch]);
      v.black[ch] = Limit(StepTowards(v.black[ch], m, blackTarget.c[ch], kBlackStep), -kBlackLimit, kBlackLimit);
    }
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const int64_t m = ModelChannel(ownGamma.c[ch], v.black[ch], v.gamma[ch], v.level[ch]);
      v.gamma[ch] = Limit(StepTowards(v.gamma[ch], m, gammaTarget.c[ch], kGammaStep), -kGammaLimit, kGammaLimit);
    }
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const int64_t m = ModelChannel(ownLevel.c[ch], v.black[ch], v.gamma[ch], v.level[ch]);
      v.level[ch] = StepTowards(v.level[ch], m, levelTarget.c[ch], kLevelStep);
      if (v.level[ch] < kMinLevel) v.level[ch] = kMinLevel;
    }
    for (long double& level : v.level)
      if (level > kMaxLevel) level = kMaxLevel;
  }
  return v;
}

// Stores `value` into `field`; true where the bits change.
bool StoreGroup(float (&field)[kChannelCount], const long double (&value)[kChannelCount]) {
  bool changed = false;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const float stored = cv::Stored(value[ch]);
    changed = changed || !SameBits(field[ch], stored);
    field[ch] = stored;
  }
  return changed;
}

void SetReferenceChannel(ColorSample& reference, const SliderRow& row) {
  if (row.referenceChannel == kAllReferenceChannels) {
    for (int32_t& c : reference.c) c = row.referenceValue;
  } else if (row.referenceChannel >= kRedChannel && row.referenceChannel <= kBlueChannel) {
    reference.c[row.referenceChannel] = row.referenceValue;
  }
}

}  // namespace

// ---- References ----------------------------------------------------------------

bool CompositorFitReferences::operator==(const CompositorFitReferences& o) const {
  return gBrightSample == o.gBrightSample && gDarkSample == o.gDarkSample && gFgLevelRef == o.gFgLevelRef &&
         gBgLevelRef == o.gBgLevelRef && gFgGammaRef == o.gFgGammaRef && gBgGammaRef == o.gBgGammaRef &&
         gFgBlackRef == o.gFgBlackRef && gBgBlackRef == o.gBgBlackRef;
}

void ResetFitReferences(CompositorFitReferences& references) { references = CompositorFitReferences{}; }

void ResetFitReference(CompositorFitReferences& references, const SliderRow& row) {
  cv::ResetMatteReference(references, row);
  switch (row.reference) {
    case ReferenceReset::kNone:
    case ReferenceReset::kBrightSample:
    case ReferenceReset::kDarkSample: break;
    case ReferenceReset::kFgLevelRef: SetReferenceChannel(references.gFgLevelRef, row); break;
    case ReferenceReset::kFgGammaRef: SetReferenceChannel(references.gFgGammaRef, row); break;
    case ReferenceReset::kFgBlackRef: SetReferenceChannel(references.gFgBlackRef, row); break;
    case ReferenceReset::kBgLevelRef: SetReferenceChannel(references.gBgLevelRef, row); break;
    case ReferenceReset::kBgGammaRef: SetReferenceChannel(references.gBgGammaRef, row); break;
    case ReferenceReset::kBgBlackRef: SetReferenceChannel(references.gBgBlackRef, row); break;
  }
}

// ---- Black Matte -----------------------------------------------------------------
//
// The dark reference is the retained dark sample with the largest matte, which
// the gloss cancels; the bright reference the one that needs the largest
// density, which the density cancels; 25 alternations settle both together.

bool FitBlackMatte(CntrlRecord& record, const CompositorTables& tables, const ColorSample& sample,
                   CompositorFitReferences& references) {
  cv::ReferenceSample s;
  if (!SplitSample(record, sample, s)) return false;
  const int64_t idx = MatteIndexOf(tables, s);
  const int64_t lead = int64_t{s.dominant} - idx;
  if (lead <= 0) return false;  // no backing-tinted colour

  cv::ReferenceSample bright = references.gBrightSample;
  cv::ReferenceSample dark = references.gDarkSample;
  // The density l is a running value in extended precision until stored.
  long double density;
  if (IsDarkSample(s)) {
    if (lead > MatteLead(tables, dark)) dark = s;
    density = kDarkStartDensity;
  } else {
    const int64_t brightIdx = MatteIndexOf(tables, bright);
    if (idx == 0 || brightIdx == 0) return false;  // the ratio would divide by zero
    const float ratio = cv::Stored(DensityRatio(s, idx));
    const long double retained = DensityRatio(bright, brightIdx);
    if (ratio > retained) {
      bright = s;
      density = ratio;
    } else {
      density = retained;
    }
    if (density > cv::kFitDensityCap) density = cv::kFitDensityCap;
  }

  const int64_t darkIdx = MatteIndexOf(tables, dark);
  const int64_t brightIdx = MatteIndexOf(tables, bright);
  if (brightIdx == 0) return false;  // the density would divide by zero
  int64_t gloss = 0;
  for (int round = 0; round < cv::kBlackMatteRounds; ++round) {
    gloss = int64_t{dark.dominant} - cv::TruncToInt(static_cast<long double>(density) * darkIdx);
    gloss = Min(Max(gloss, 0), cv::kFitGlossCap);
    density = static_cast<long double>(int64_t{bright.dominant} - gloss) / brightIdx;
    density = Limit(density, kMinLoopDensity, cv::kFitDensityCap);
  }

  const float newDensity = density < cv::kFitDensityFloor ? cv::kFitDensityFloor : cv::Stored(density);
  const float newGloss = static_cast<float>(gloss);
  const bool changed = !SameBits(newDensity, record.matteDensity) || !SameBits(newGloss, record.blackGloss) ||
                       !(bright == references.gBrightSample) || !(dark == references.gDarkSample);
  record.matteDensity = newDensity;
  record.blackGloss = newGloss;
  references.gBrightSample = bright;
  references.gDarkSample = dark;
  return changed;
}

// ---- White Matte -----------------------------------------------------------------

bool FitWhiteMatte(CntrlRecord& record, const CompositorTables& tables, const ColorSample& sample) {
  cv::ReferenceSample s;
  if (!SplitSample(record, sample, s)) return false;
  const int64_t idx = MatteIndexOf(tables, s);

  // The sample's matte value, the gloss not truncated, at most the limit of its
  // dominant channel.
  float f = cv::Stored(static_cast<long double>(s.dominant) - record.blackGloss -
                       tables.matteDensityTable[ChannelIndex(idx)]);
  const int32_t limit = tables.matteLimitTable[ChannelIndex(s.dominant)];
  if (f > 0.0f && static_cast<long double>(f) >= limit) f = cv::Stored(limit);

  // The fraction h and (1/h - 1) x 1/3 stay in extended precision: only
  // cleanUp is stored.
  long double h = (f - kWhiteMatteMargin) / record.matteNormalizer;
  if (h < kMinFraction) h = kMinFraction;
  if (h > kMaxFraction) h = kMaxFraction;
  float cleanUp = kMaxFittedCleanUp;
  if (h != kMinFraction) {
    cleanUp = cv::Stored((1.0L / h - 1.0L) * kOneThird);
    if (cleanUp > kMaxFittedCleanUp) cleanUp = kMaxFittedCleanUp;
  }

  const bool changed = !SameBits(cleanUp, record.cleanUp) || !SameBits(kFittedCleanUpBalance, record.cleanUpBalance);
  record.cleanUp = cleanUp;
  record.cleanUpBalance = kFittedCleanUpBalance;
  return changed;
}

// ---- Colour match ------------------------------------------------------------------

ColorSample KeyForegroundSample(const CntrlRecord& record, const CompositorTables& tables, const ColorSample& sample,
                                MatchSide adjusted) {
  using namespace pixel;
  CompositeSettings job;
  PrepareCompositeSettings(record, tables, CompositeMode::kPreview, 0, job);
  Color color{{sample.c[kRedChannel], sample.c[kGreenChannel], sample.c[kBlueChannel]}};
  int64_t raw = 0;
  if (job.screenColorValid && job.matteValid)
    raw = RawMatte(job, color.c[job.dominant], ChannelIndex(color.c[job.density1]),
                   ChannelIndex(color.c[job.density2]));
  const int64_t m = Min(FixedPointMatte(job, raw), kMaxChannel);
  RemoveBacking(job, m, color);
  if (job.screenColorValid) SuppressFlare(job, color);
  if (adjusted == MatchSide::kBackground) CorrectForeground(job, color);
  return {{cv::SaturateToInt32(color.c[kRedChannel]), cv::SaturateToInt32(color.c[kGreenChannel]),
           cv::SaturateToInt32(color.c[kBlueChannel])}};
}

bool MatchColors(CntrlRecord& record, const CompositorTables& tables, MatchSide adjusted, MatchPanel panel,
                 const ColorSample& fgSample, const ColorSample& bgSample, CompositorFitReferences& references) {
  if (panel == MatchPanel::kOther) return false;
  const bool adjustForeground = adjusted == MatchSide::kForeground;

  // The foreground as keyed (and corrected, when it is the target), the
  // background corrected when it is the target, else raw.
  const ColorSample fgPrepared = KeyForegroundSample(record, tables, fgSample, adjusted);
  const ColorSample bgPrepared = adjustForeground ? ThroughTables(tables.bgColorTable, bgSample) : bgSample;

  CompositorFitReferences next = references;
  const SideReferences fg = ForegroundReferences(next);
  const SideReferences bg = BackgroundReferences(next);
  PanelReference(fg, panel) = fgPrepared;
  PanelReference(bg, panel) = bgPrepared;
  const SideReferences& own = adjustForeground ? fg : bg;
  const SideReferences& target = adjustForeground ? bg : fg;
  // The level start values divide by the own level reference, the hue
  // candidates by the target's level and gamma references.
  if (HasZeroChannel(*own.level) || HasZeroChannel(*target.level) || HasZeroChannel(*target.gamma)) return false;

  const ColorCorrection solved = SolveCorrection(own, target);
  bool changed = !(next == references);
  changed = StoreGroup(adjustForeground ? record.fgBlack : record.bgBlack, solved.black) || changed;
  changed = StoreGroup(adjustForeground ? record.fgGamma : record.bgGamma, solved.gamma) || changed;
  changed = StoreGroup(adjustForeground ? record.fgLevel : record.bgLevel, solved.level) || changed;
  references = next;
  return changed;
}

}  // namespace corvaline
