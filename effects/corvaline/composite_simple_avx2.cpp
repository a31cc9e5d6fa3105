// Corvaline's AVX2 row in 16-bit lanes, sixteen pixels per step, for the
// records of CompositeSimpleForms (a file of its own: in the file of the
// other AVX2 rows it changes how the compiler inlines those).
//
// The records of CompositeSimpleForms take every step as integer arithmetic
// on values below 2^16 (channel values, raw mattes, m0 up to 255 x 256, the
// removal index up to 511), so sixteen pixels go through each step in one
// register of 16-bit lanes:
//  - every linear table and m0 is i x whole + ((i x fraction) >> 16), the
//    FixedScale checked against every entry (composite.cpp);
//  - the flare limit of the factory gates is P + max(P - Q, 0), and the
//    dominant channel is held to it;
//  - trunc(x x k) = x / 255 = ((x x 32897) >> 16) >> 7 for x = background x
//    bgT, as in the 32-bit lanes.
// A row's last width mod 16 pixels go through the scalar routine.
#include <immintrin.h>

#include "effects/corvaline/composite_kernels.h"
#include "framework/frame.h"

namespace corvaline {
namespace {

constexpr int kDiv255Factor = 32897;  // x / 255 = (x x 32897) >> 23 for x up to 65025

struct SimpleLanes {
  __m256i whole, fraction;
};

inline SimpleLanes LanesOf(const FixedScale& s) {
  return {_mm256_set1_epi16(static_cast<short>(s.whole)), _mm256_set1_epi16(static_cast<short>(s.fraction))};
}
inline __m256i Scale(const SimpleLanes& s, __m256i i) {
  return _mm256_add_epi16(_mm256_mullo_epi16(i, s.whole), _mm256_mulhi_epu16(i, s.fraction));
}

// Sample `byte` of sixteen pixels (two registers of eight) as 16-bit lanes,
// in the lane order of _mm256_packus_epi32 (undone by the unpacks on output).
inline __m256i SampleOf(__m256i low, __m256i high, int byte) {
  const __m256i mask = _mm256_set1_epi32(0xFF);
  return _mm256_packus_epi32(_mm256_and_si256(_mm256_srli_epi32(low, 8 * byte), mask),
                             _mm256_and_si256(_mm256_srli_epi32(high, 8 * byte), mask));
}
// Byte `byte` of sample lanes packed back: (lane & 0xFF) << 8 x byte in 32-bit
// pixels, the low and the high eight.
inline void PlaceSample(__m256i v, int byte, __m256i& low, __m256i& high) {
  const __m256i zero = _mm256_setzero_si256();
  const __m128i shift = _mm_cvtsi32_si128(8 * byte);
  low = _mm256_or_si256(low, _mm256_sll_epi32(_mm256_unpacklo_epi16(v, zero), shift));
  high = _mm256_or_si256(high, _mm256_sll_epi32(_mm256_unpackhi_epi16(v, zero), shift));
}

template <int kScreen, cv::ChannelOrder O>
void SimpleWalk(const CompositeJob& job, int32_t row) {
  constexpr ChannelRoles kRoles = kScreenRoles[kScreen];
  constexpr cv::ChannelBytes kBytes = cv::BytesOf(O);
  constexpr int kByteOf[kChannelCount] = {kBytes.red, kBytes.green, kBytes.blue};
  const CompositeSimpleForms& f = job.simpleForms;
  const SimpleLanes density1 = LanesOf(f.density1), density2 = LanesOf(f.density2),
                    matteDensity = LanesOf(f.matteDensity), matteLimit = LanesOf(f.matteLimit), gain = LanesOf(f.gain);
  SimpleLanes screen[kChannelCount];
  for (int ch = 0; ch < kChannelCount; ++ch) screen[ch] = LanesOf(f.screen[ch]);
  const __m256i maxChannel = _mm256_set1_epi16(kMaxChannel);
  const __m256i maxScreen = _mm256_set1_epi16(kMaxScreenIndex);
  const __m256i gloss = _mm256_set1_epi16(static_cast<short>(job.blackGloss));
  const __m256i limitOffset = _mm256_set1_epi16(static_cast<short>(job.vectorTables.matteLimitFormula.offset));
  const __m256i div255 = _mm256_set1_epi16(static_cast<short>(kDiv255Factor));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i opaque = _mm256_set1_epi16(kMaxChannel);
  const int32_t width = job.images.width;
  const size_t offset = cv::RowOffset(width, row);
  const uint8_t* const fgRow = job.images.foreground + offset;
  const uint8_t* const bgRow = job.images.background + offset;
  uint8_t* const outRow = job.images.output + offset;
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const size_t at = static_cast<size_t>(x) * 4;
    const __m256i fgLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fgRow + at));
    const __m256i fgHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fgRow + at + 32));
    __m256i color[kChannelCount];
    for (int ch = 0; ch < kChannelCount; ++ch) color[ch] = SampleOf(fgLow, fgHigh, kByteOf[ch]);

    // 1, 2: the raw matte and m0.
    const __m256i dominant = color[kRoles.dominant];
    const __m256i a = color[kRoles.density1], b = color[kRoles.density2];
    const __m256i idx = _mm256_max_epi16(_mm256_min_epi16(a, b),
                                         _mm256_max_epi16(_mm256_min_epi16(Scale(density1, a), maxChannel),
                                                          _mm256_min_epi16(Scale(density2, b), maxChannel)));
    const __m256i raw = _mm256_sub_epi16(_mm256_sub_epi16(dominant, _mm256_min_epi16(Scale(matteDensity, idx), maxChannel)), gloss);
    const __m256i limit = _mm256_add_epi16(Scale(matteLimit, dominant), limitOffset);
    const __m256i held = _mm256_min_epi16(_mm256_max_epi16(raw, zero), limit);
    const __m256i t = Scale(gain, held);  // unsigned: up to 255 x 256

    // 5: backing removal.
    const __m256i screenIndex = _mm256_min_epu16(t, maxScreen);
    for (int ch = 0; ch < kChannelCount; ++ch)
      color[ch] = _mm256_subs_epu16(color[ch], _mm256_min_epi16(Scale(screen[ch], screenIndex), maxChannel));

    // 6: flare, factory gates: limit P + max(P - Q, 0).
    const __m256i p = color[kRoles.flareP], q = color[kRoles.flareQ];
    color[kRoles.dominant] = _mm256_min_epi16(color[kRoles.dominant], _mm256_add_epi16(p, _mm256_subs_epu16(p, q)));

    // 10, 11: bgT = min(t, 255) (bgGain 1), the background in proportion.
    const __m256i bgT = _mm256_min_epu16(t, maxChannel);
    const __m256i bgLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgRow + at));
    const __m256i bgHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgRow + at + 32));
    __m256i outLow = zero, outHigh = zero;
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const __m256i product = _mm256_mullo_epi16(SampleOf(bgLow, bgHigh, kByteOf[ch]), bgT);
      const __m256i added = _mm256_add_epi16(color[ch], _mm256_srli_epi16(_mm256_mulhi_epu16(product, div255), 7));
      PlaceSample(_mm256_min_epi16(added, maxChannel), kByteOf[ch], outLow, outHigh);
    }

    // 12: the fourth sample.
    const __m256i written = job.matteOutInvert ? _mm256_sub_epi16(maxChannel, bgT) : bgT;
    if (job.matteOnly) {
      outLow = outHigh = zero;
      for (int byte = 0; byte < 4; ++byte) PlaceSample(written, byte, outLow, outHigh);
    } else {
      PlaceSample(job.matteOutEnable ? written : opaque, cv::kFourth, outLow, outHigh);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(outRow + at), outLow);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(outRow + at + 32), outHigh);
  }
  if (x < width) CompositeSpan(job, row, x, width);
}

}  // namespace

void CompositeRowAvx2Simple(const CompositeJob& job, int32_t row) {
  const bool rgba = job.images.order == cv::ChannelOrder::kRgba;
  switch (job.dominant) {
    case kRedChannel: return rgba ? SimpleWalk<kRedScreen, cv::ChannelOrder::kRgba>(job, row) : SimpleWalk<kRedScreen, cv::ChannelOrder::kBgra>(job, row);
    case kGreenChannel: return rgba ? SimpleWalk<kGreenScreen, cv::ChannelOrder::kRgba>(job, row) : SimpleWalk<kGreenScreen, cv::ChannelOrder::kBgra>(job, row);
    default: return rgba ? SimpleWalk<kBlueScreen, cv::ChannelOrder::kRgba>(job, row) : SimpleWalk<kBlueScreen, cv::ChannelOrder::kBgra>(job, row);
  }
}

}  // namespace corvaline
