// The matte equation shared by the grain reducer and the screen corrector, and
// the "Black Matte" fit that both run on a sampled colour.
//
// For a colour split by `screenColor` into the dominant channel D and the two
// others, the matte value is  m = D - blackGloss - matteDensity x max(others),
// formed in extended precision.
//
// The fit finds matteDensity and blackGloss such that two opaque foreground
// colours, a bright and a dark one retained from earlier samples, both get a
// matte value of zero. The two dominance ratios are single-precision
// quotients; the running density h stays in extended precision until it is
// stored as matteDensity, and the gloss g is an integer.
//
// Header only: both plug-ins' cores use it and neither links the other.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "framework/backing.h"
#include "framework/numeric.h"

namespace cv {

// A colour's channels split by screenColor.
struct ChannelSplit {
  int32_t dominant;
  int32_t otherA;
  int32_t otherB;
};

inline int32_t MaxOther(const ChannelSplit& s) { return s.otherA > s.otherB ? s.otherA : s.otherB; }
inline int32_t MinOther(const ChannelSplit& s) { return s.otherA < s.otherB ? s.otherA : s.otherB; }

// False for a screenColor outside 0..2 (a foreign record): there is no
// dominant channel, and `split` is left as it was.
inline bool SplitByScreenColor(int32_t screenColor, int32_t red, int32_t green, int32_t blue,
                               ChannelSplit& split) {
  switch (screenColor) {
    case kRedScreen: split = {red, green, blue}; return true;
    case kGreenScreen: split = {green, red, blue}; return true;
    case kBlueScreen: split = {blue, red, green}; return true;
    default: return false;
  }
}

// m = D - blackGloss - matteDensity x max(others), not truncated.
inline long double MatteValue(const ChannelSplit& s, float matteDensity, float blackGloss) {
  return static_cast<long double>(s.dominant) - blackGloss - static_cast<long double>(matteDensity) * MaxOther(s);
}

// A retained reference sample: (dominant value, the two other values).
struct ReferenceSample {
  int32_t dominant;
  int32_t otherA;
  int32_t otherB;
  bool operator==(const ReferenceSample& o) const {
    return dominant == o.dominant && otherA == o.otherA && otherB == o.otherB;
  }
};

constexpr ReferenceSample kBrightSampleStart{255, 255, 255};
constexpr ReferenceSample kDarkSampleStart{0, 0, 0};

// The fit's retained samples, kept by the setup dialog for one setup run.
struct FitReferences {
  ReferenceSample gBrightSample = kBrightSampleStart;
  ReferenceSample gDarkSample = kDarkSampleStart;
};

inline void ResetBrightSample(FitReferences& r) { r.gBrightSample = kBrightSampleStart; }
inline void ResetDarkSample(FitReferences& r) { r.gDarkSample = kDarkSampleStart; }
inline void ResetFitReferences(FitReferences& r) {
  ResetBrightSample(r);
  ResetDarkSample(r);
}

// A sample is bright when either non-dominant channel exceeds this.
constexpr int32_t kBrightOtherThreshold = 125;
constexpr float kFitDensityCap = 2.0f;
constexpr float kFitDensityFloor = 1.0f;  // the stored matteDensity is at least this
constexpr int32_t kFitGlossCap = 50;
constexpr int kBlackMatteRounds = 25;

namespace detail {

inline ReferenceSample AsReference(const ChannelSplit& s) { return {s.dominant, s.otherA, s.otherB}; }
inline ChannelSplit AsSplit(const ReferenceSample& r) { return {r.dominant, r.otherA, r.otherB}; }

// How far the dominant channel leads the larger other one.
inline int64_t DominantLead(const ChannelSplit& s) { return int64_t{s.dominant} - MaxOther(s); }

// D / min(others) in single precision; infinite when the smaller other is 0.
inline float DominanceRatio(const ChannelSplit& s) {
  const int32_t smaller = MinOther(s);
  if (smaller == 0) return std::numeric_limits<float>::infinity();
  return static_cast<float>(s.dominant) / static_cast<float>(smaller);
}

inline bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace detail

// Runs the fit on the sample (red, green, blue) and writes matteDensity and
// blackGloss; the references are updated as the fit retains the sample.
// Changes nothing (and returns false) when the sample's dominant channel does
// not exceed both others, when screenColor names no channel, or when the bright
// reference would divide by zero. Returns whether anything was changed.
inline bool FitBlackMatteValues(float& matteDensity, float& blackGloss, int32_t screenColor, int32_t red,
                                int32_t green, int32_t blue, FitReferences& references) {
  ChannelSplit sample;
  if (!SplitByScreenColor(screenColor, red, green, blue, sample)) return false;
  const int64_t lead = detail::DominantLead(sample);
  if (lead <= 0) return false;

  FitReferences next = references;
  long double h;
  if (sample.otherA > kBrightOtherThreshold || sample.otherB > kBrightOtherThreshold) {
    const float sampleRatio = detail::DominanceRatio(sample);
    const float storedRatio = detail::DominanceRatio(detail::AsSplit(next.gBrightSample));
    if (sampleRatio > storedRatio) {
      next.gBrightSample = detail::AsReference(sample);
      h = sampleRatio;
    } else {
      h = storedRatio;
    }
    if (h > kFitDensityCap) h = kFitDensityCap;
  } else {
    if (lead > detail::DominantLead(detail::AsSplit(next.gDarkSample)))
      next.gDarkSample = detail::AsReference(sample);
    h = 1.0L;
  }

  const ChannelSplit dark = detail::AsSplit(next.gDarkSample);
  const ChannelSplit bright = detail::AsSplit(next.gBrightSample);
  const int32_t darkOther = MaxOther(dark);
  const int32_t brightOther = MaxOther(bright);
  if (brightOther == 0) return false;

  float g = 0.0f;
  for (int round = 0; round < kBlackMatteRounds; ++round) {
    int64_t gloss = int64_t{dark.dominant} - TruncToInt(h * darkOther);
    if (gloss < 0) gloss = 0;
    if (gloss > kFitGlossCap) gloss = kFitGlossCap;
    g = static_cast<float>(gloss);
    h = (static_cast<long double>(bright.dominant) - g) / brightOther;
    if (h < 0.0L) h = 0.0L;
    if (h > kFitDensityCap) h = kFitDensityCap;
  }

  const float newDensity = h < kFitDensityFloor ? kFitDensityFloor : Stored(h);
  const bool changed = !detail::SameBits(newDensity, matteDensity) || !detail::SameBits(g, blackGloss) ||
                       !(next.gBrightSample == references.gBrightSample) ||
                       !(next.gDarkSample == references.gDarkSample);
  matteDensity = newDensity;
  blackGloss = g;
  references = next;
  return changed;
}

}  // namespace cv
