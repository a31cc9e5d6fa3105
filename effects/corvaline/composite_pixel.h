// The steps of Corvaline's per-pixel composite, one small function each, in
// pipeline order, over the job's settings. CompositeSpan (composite.cpp)
// strings them together; they are in a header of their own so that a fit can
// key one sample with them (KeyForegroundSample) and tests can check a step's
// intermediate values (raw matte, m0, the grown matte) directly.
//
// Channel values are held in 64-bit integers: typed and foreign record values
// (a negative Black Gloss 2, huge gates or black values) push intermediate
// values far beyond 16 bits, and saturated 32-bit table entries are summed.
// Every table is indexed with a clamped index.
//
// Each step is written once for both sample depths: J is the settings type
// (CompositeSettings or DeepCompositeSettings, or a job), J::Depth gives the full level D::kMax
// (255 or 65535) and the table sizes, and the images hold J::Sample.
#pragma once

#include <cstdint>

#include "effects/corvaline/composite.h"
#include "framework/depth.h"
#include "framework/frame.h"
#include "framework/numeric.h"

namespace corvaline {
namespace pixel {

// Sizing's neighbour mattes carry 8 fractional bits, rounded up by 2^8 - 1
// (fixed-point constants, not levels: the same at every depth).
constexpr int64_t kFixedPointRound = 255;
constexpr int kFixedPointShift = 8;
constexpr float kLumaRed = 0.299f;
constexpr float kLumaGreen = 0.587f;
constexpr float kLumaBlue = 0.114f;

// Byte of a channel (red, green, blue by channel index) within a pixel of
// channel order O. The row routine is instantiated once per order, so the
// byte positions are constants of the loop.
template <cv::ChannelOrder O>
struct PixelLayout {
  static constexpr cv::ChannelBytes kBytes = cv::BytesOf(O);
  static constexpr int kByteOf[kChannelCount] = {kBytes.red, kBytes.green, kBytes.blue};
};

// |x| below this: x times a float is exact in double (24 + 29 bits).
constexpr int64_t kDoubleExactLimit = int64_t{1} << 29;

// trunc(x x c), the product formed exactly (beyond the double range in
// extended precision).
inline int32_t TruncScaled(int64_t x, float c) {
  if (x < kDoubleExactLimit && x > -kDoubleExactLimit) return cv::TruncToInt(static_cast<double>(x) * c);
  return cv::TruncToInt(static_cast<long double>(x) * c);
}

using cv::Floor0;
using cv::SaturateToInt32;
// v held to 0..full level: a sample, and the index into a per-value table.
template <class D>
constexpr int ChannelIndex(int64_t v) {
  return cv::ClampToMax<D>(v);
}
template <class D>
constexpr int32_t ClampToMax(int64_t v) {
  return cv::ClampToMax<D>(v);
}
constexpr int ChannelIndex(int64_t v) { return cv::ChannelIndex(v); }
template <class D>
inline int ScreenIndex(int64_t t) {
  constexpr int64_t kLast = CompositorTablesOf<D>::kScreenSize - 1;
  return static_cast<int>(t < 0 ? 0 : (t > kLast ? kLast : t));
}
inline int64_t Max(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t Min(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

// Foreground channels of a pixel, by channel index.
struct Color {
  int64_t c[kChannelCount];
};
template <cv::ChannelOrder O, class S>
inline Color ReadColor(const S* p) {
  using L = PixelLayout<O>;
  return {{p[L::kBytes.red], p[L::kBytes.green], p[L::kBytes.blue]}};
}

// Step 1.1: the dominant channel darkened by Black Gloss 2 (not floored).
template <class J>
inline int64_t DarkenDominant(const J& job, int d) {
  return int64_t{d} - job.gloss2Drop[ChannelIndex<typename J::Depth>(d)];
}

// Step 1.2: the largest of the density-weighted other channels and their
// minimum; a and b are channel values (0..full level).
template <class T>
inline int MatteIndex(const T& t, int a, int b) {
  int idx = a < b ? a : b;
  if (t.density1Table[a] > idx) idx = t.density1Table[a];
  if (t.density2Table[b] > idx) idx = t.density2Table[b];
  return idx;
}

// Steps 1.3 and 1.4: raw = D' - matteDensityTable[idx] - trunc(blackGloss),
// 0 where not positive, else at most matteLimitTable[D'].
template <class J>
inline int64_t RawMatte(const J& job, int64_t dominant, int a, int b) {
  const auto& t = *job.tables;
  const int64_t raw = dominant - t.matteDensityTable[MatteIndex(t, a, b)] - job.blackGloss;
  if (raw <= 0) return 0;
  return Min(raw, t.matteLimitTable[ChannelIndex<typename J::Depth>(dominant)]);
}

// The raw matte of a neighbour for Sizing: its own channels, no Black Gloss 2.
template <cv::ChannelOrder O, class J>
inline int64_t NeighbourRawMatte(const J& job, const typename J::Sample* p) {
  using L = PixelLayout<O>;
  return RawMatte(job, p[L::kByteOf[job.dominant]], p[L::kByteOf[job.density1]], p[L::kByteOf[job.density2]]);
}

// Step 2: m0 = trunc(raw x gain); about the full level for a pixel like the backing.
template <class J>
inline int64_t ScaleMatte(const J& job, int64_t raw) {
  return TruncScaled(raw, job.gain);
}

// Step 3: Sizing raises the matte by the larger step to a neighbour's
// fixed-point matte, times the strength. The result is kept in the int32 range
// (it leaves it only for records the pre-frame pass never produces), which
// bounds every later product.
template <class J>
inline int64_t FixedPointMatte(const J& job, int64_t raw) {
  return (raw * job.g256 + kFixedPointRound) >> kFixedPointShift;
}
template <class J>
inline int64_t GrowMatte(const J& job, int64_t m0, int64_t rawLeft, int64_t rawRight) {
  const int64_t d = Max(Abs(m0 - FixedPointMatte(job, rawLeft)), Abs(m0 - FixedPointMatte(job, rawRight)));
  return SaturateToInt32(m0 + TruncScaled(d, job.sf));
}

// An external matte: the fourth sample of the named input, optionally inverted.
template <class D, class S>
inline int64_t ExternalMatte(int source, bool invert, const S* fg, const S* bg) {
  const int64_t s = source == kMatteFgImage ? fg[cv::kFourth] : bg[cv::kFourth];
  return invert ? D::kMax - s : s;
}

// Step 4: the foreground external matte limits the matte.
template <class J>
inline int64_t LimitByForegroundMatte(const J& job, int64_t t, const typename J::Sample* fg,
                                      const typename J::Sample* bg) {
  if (job.fgMatteSource == kMatteNone) return t;
  return Min(t, ExternalMatte<typename J::Depth>(job.fgMatteSource, job.fgMatteInvert, fg, bg));
}

// Step 5: remove the (offset) backing colour in proportion to the matte.
template <class J>
inline void RemoveBacking(const J& job, int64_t t, Color& color) {
  const int idx = ScreenIndex<typename J::Depth>(t);
  for (int ch = 0; ch < kChannelCount; ++ch) color.c[ch] = Floor0(color.c[ch] - job.tables->screenTable[ch][idx]);
}

// Step 6: the dominant channel S is limited through the flare curve by the
// gated mix of P and Q (2P - Q where P > Q, P elsewhere, with factory gates).
template <class J>
inline void SuppressFlare(const J& job, Color& color) {
  using D = typename J::Depth;
  const auto& t = *job.tables;
  const int p = ChannelIndex<D>(color.c[job.flareP]);
  const int q = ChannelIndex<D>(color.c[job.flareQ]);
  const int64_t x = p > q ? int64_t{t.gate13Table[p]} + t.gate13RestTable[q] + t.gate13Table[p - q]
                          : int64_t{t.gate13Table[p]} + t.gate13RestTable[p] + t.gate2Table[q - p];
  int64_t& s = color.c[job.dominant];
  s = Floor0(s - Floor0(t.flareCurveTable[ChannelIndex<D>(s)] - x));
}

// trunc(a + b) of two exactly formed products, where their sum is exact in
// double (TwoSum leaves no rounding error); false otherwise, and the caller
// forms the sum in extended precision.
inline bool TruncExactSum(double a, double b, int32_t& result) {
  const double s = a + b;
  const double bPart = s - a;
  const double error = (a - (s - bPart)) + (b - bPart);
  if (error != 0.0) return false;  // also NaN and infinities
  result = cv::TruncToInt(s);
  return true;
}

// Below this every channel product with a luma weight and their sum are exact
// in double: the weights are multiples of 2^-27, so the sum spans at most 49 bits.
constexpr int64_t kLumaDoubleLimit = int64_t{1} << 20;

// Steps 7 and 11: luma (stored) and each active channel pulled towards it.
inline float Luma(const Color& color) {
  const int64_t r = color.c[kRedChannel], g = color.c[kGreenChannel], b = color.c[kBlueChannel];
  if (r < kLumaDoubleLimit && g < kLumaDoubleLimit && b < kLumaDoubleLimit)
    return static_cast<float>(static_cast<double>(r) * kLumaRed + static_cast<double>(g) * kLumaGreen +
                              static_cast<double>(b) * kLumaBlue);
  return cv::Stored(static_cast<long double>(r) * kLumaRed + static_cast<long double>(g) * kLumaGreen +
                    static_cast<long double>(b) * kLumaBlue);
}
inline int32_t SaturatedChannel(int64_t value, float saturation, float rest, float luma) {
  int32_t result;
  if (value < kDoubleExactLimit && value > -kDoubleExactLimit &&
      TruncExactSum(static_cast<double>(value) * saturation, static_cast<double>(rest) * luma, result))
    return result;
  return cv::TruncToInt(static_cast<long double>(value) * saturation + static_cast<long double>(rest) * luma);
}
template <class D>
inline void Saturate(const float saturation[], const float rest[], const bool active[], Color& color) {
  const float luma = Luma(color);
  for (int ch = 0; ch < kChannelCount; ++ch)
    if (active[ch]) color.c[ch] = ClampToMax<D>(SaturatedChannel(color.c[ch], saturation[ch], rest[ch], luma));
}

// Step 8: foreground black, weighted by (max - t) x k (0 where negative).
template <class J>
inline void ApplyForegroundBlack(const J& job, int64_t t, Color& color) {
  using D = typename J::Depth;
  const int64_t weight = D::kMax - t;
  if (weight <= 0) return;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (!job.fgBlackActive[ch]) continue;
    const int64_t lift = job.tables->fgBlackTable[ch][ChannelIndex<D>(color.c[ch])];
    color.c[ch] = Floor0(color.c[ch] + TruncScaled(lift * weight, D::kInvMax));
  }
}

// Step 9: foreground gamma and level; a channel beyond the full level is capped first.
template <class J>
inline void CorrectForeground(const J& job, Color& color) {
  for (int ch = 0; ch < kChannelCount; ++ch)
    color.c[ch] = job.tables->fgColorTable[ch][ChannelIndex<typename J::Depth>(color.c[ch])];
}

// The level-balanced matte: 0 where t is 0, else trunc(t x bgGain) in 0..full level.
template <class J>
inline int64_t BalancedMatte(const J& job, int64_t t) {
  return t == 0 ? 0 : ClampToMax<typename J::Depth>(TruncScaled(t, job.bgGain));
}

constexpr int64_t kCleanUpDoubleLimit = int64_t{1} << 20;

// Step 10: Clean Up darkens the foreground where the matte is high; returns
// bgT, the matte written out. The factor 1 - t x fgClean and its products with
// 8-bit channels are exact in double for 0 <= t < 2^20 when fgClean is in
// [2^-22, 1] (see fgCleanInDouble); elsewhere (and for 16-bit channels) they
// are formed in extended precision.
template <class J>
inline int64_t CleanUp(const J& job, int64_t t, const typename J::Sample* fg, const typename J::Sample* bg,
                       Color& color) {
  using D = typename J::Depth;
  if (job.bgMatteSource == kMatteNone) {
    if (job.fgCleanInDouble && t >= 0 && t < kCleanUpDoubleLimit) {
      const double v = static_cast<double>(t) * job.fgClean;
      const double keep = v > 1 ? 0.0 : 1.0 - v;
      for (int ch = 0; ch < kChannelCount; ++ch) color.c[ch] = cv::TruncToInt(color.c[ch] * keep);
    } else if (job.fgClean != 0.0f) {
      const long double v = static_cast<long double>(t) * job.fgClean;
      const long double keep = v > 1 ? 0.0L : 1.0L - v;
      for (int ch = 0; ch < kChannelCount; ++ch) color.c[ch] = cv::TruncToInt(color.c[ch] * keep);
    }
    return BalancedMatte(job, t);
  }
  const int64_t s = ExternalMatte<D>(job.bgMatteSource, job.bgMatteInvert, fg, bg);
  const int64_t u = Max(TruncScaled(t, job.fgCleanUp), s);
  const int64_t keep = Floor0(D::kMax - u);
  for (int ch = 0; ch < kChannelCount; ++ch) color.c[ch] = TruncScaled(color.c[ch] * keep, D::kInvMax);
  return Max(s, BalancedMatte(job, t));
}

// Step 11: the corrected background (or the test colour) in proportion to bgT.
template <cv::ChannelOrder O, class J>
inline void AddBackground(const J& job, int64_t bgT, const typename J::Sample* bg, Color& color) {
  using D = typename J::Depth;
  if (bgT == 0) return;
  Color back;
  if (job.bgTestEnable) {
    for (int ch = 0; ch < kChannelCount; ++ch) back.c[ch] = job.bgTestColor[ch];
  } else {
    back = ReadColor<O>(bg);
    if (job.anyBgSaturation) Saturate<D>(job.bgSaturation, job.bgRest, job.bgSaturationActive, back);
    for (int ch = 0; ch < kChannelCount; ++ch)
      back.c[ch] = job.tables->bgColorTable[ch][ChannelIndex<D>(back.c[ch])];
  }
  for (int ch = 0; ch < kChannelCount; ++ch) color.c[ch] += TruncScaled(back.c[ch] * bgT, D::kInvMax);
}

// Step 12.
template <class D, cv::ChannelOrder O, class S>
inline void WritePicture(const Color& color, S* out) {
  using L = PixelLayout<O>;
  out[L::kBytes.blue] = static_cast<S>(ClampToMax<D>(color.c[kBlueChannel]));
  out[L::kBytes.green] = static_cast<S>(ClampToMax<D>(color.c[kGreenChannel]));
  out[L::kBytes.red] = static_cast<S>(ClampToMax<D>(color.c[kRedChannel]));
}
template <class D, cv::ChannelOrder O, class S>
inline void WritePreview(const Color& color, int64_t bgT, S* out, S* matte) {
  WritePicture<D, O>(color, out);
  if (!matte) return;
  const S m = static_cast<S>(ClampToMax<D>(bgT));
  matte[0] = m;
  matte[1] = m;
  matte[2] = m;
}
// The fourth sample of a picture without matte output is opaque: the full level.
template <cv::ChannelOrder O, class J>
inline void WriteRender(const J& job, const Color& color, int64_t bgT, typename J::Sample* out) {
  using D = typename J::Depth;
  using S = typename J::Sample;
  const S v = static_cast<S>(ClampToMax<D>(job.matteOutInvert ? D::kMax - bgT : bgT));
  if (job.matteOnly) {
    out[0] = out[1] = out[2] = out[cv::kFourth] = v;
    return;
  }
  WritePicture<D, O>(color, out);
  out[cv::kFourth] = job.matteOutEnable ? v : static_cast<S>(D::kMax);
}

}  // namespace pixel
}  // namespace corvaline
