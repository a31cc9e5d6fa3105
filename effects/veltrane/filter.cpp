#include "effects/veltrane/filter.h"

#include <cmath>
#include <cstring>

#include "framework/black_matte_fit.h"
#include "framework/frame.h"
#include "framework/numeric.h"
#include "effects/veltrane/filter_kernels.h"
#include "effects/veltrane/parameters.h"

namespace veltrane {

namespace {

// ---- Context ---------------------------------------------------------------

// The mask's "on" value, the opaque fourth sample and the matte level of a
// pixel showing full backing (also its cap) are the depth's full level.
constexpr int32_t kMaskOff = 0;

template <class J>
const typename J::Depth::Sample* MaskBuffer(const J& job) {
  return job.mode == GrainMode::kRender ? job.buffers.destination : job.buffers.filterArea;
}
template <class J>
typename J::Depth::Sample* OutputBuffer(const J& job) {
  return job.mode == GrainMode::kRender ? job.buffers.destination : job.buffers.filtered;
}

// ---- Pixel helpers: classification ------------------------------------------

// e: the pixel's matte value D - blackGloss - matteDensity x max(others)
// truncated toward zero, 0 where not above 0.
template <class S>
inline int32_t MatteInput(const GrainConstants& c, const S* px) {
  if (!c.hasDominant) return 0;
  const int32_t other = px[c.otherByteA] > px[c.otherByteB] ? px[c.otherByteA] : px[c.otherByteB];
  const int32_t e = cv::TruncToInt(static_cast<long double>(px[c.dominantByte]) - c.blackGlossLevel -
                                   static_cast<long double>(c.matteDensity) * other);
  return e > 0 ? e : 0;
}

// M = trunc(j x full level), at most the full level.
template <class D>
inline int32_t MatteLevel(long double j) {
  const int32_t m = cv::TruncToInt(j * static_cast<long double>(D::kMax));
  return m > D::kMax ? D::kMax : m;
}

// True when some channel keeps content that the scaled backing colour and the
// channel's threshold do not explain.
template <class S>
inline bool HasResidual(const GrainConstants& c, const S* px, long double j) {
  for (int ch = 0; ch < cv::kChannelCount; ++ch) {
    const int64_t explained =
        int64_t{cv::TruncToInt(static_cast<long double>(c.backing[ch]) * j)} + c.threshold[ch];
    if (int64_t{px[c.channelByte[ch]]} - explained > 0) return true;
  }
  return false;
}

struct PixelClass {
  int32_t matteLevel;
  bool inFilterArea;
};

// The classification by the arithmetic itself, for any record.
template <class D>
inline PixelClass ClassifyPixel(const GrainConstants& c, const typename D::Sample* px) {
  const int32_t e = MatteInput(c, px);
  if (e == 0) return {0, false};
  const long double j = static_cast<long double>(e) * c.inverseNormalizer;
  const int32_t level = MatteLevel<D>(j);
  const bool inArea = level != 0 && !HasResidual(c, px, j);
  return {level, inArea};
}

// The same through the per-frame tables. glossCeiling is never negative, so
// e is at most 255.
inline PixelClass ClassifyPixelTabulated(const GrainConstants& c, const GrainTables& t, const uint8_t* px) {
  const uint8_t a = px[c.otherByteA];
  const uint8_t b = px[c.otherByteB];
  const int32_t e = int32_t{px[c.dominantByte]} - t.glossCeiling[a > b ? a : b];
  if (e <= 0) return {0, false};
  const uint8_t level = t.matteLevel[e];
  const bool inArea = level != 0 && px[c.channelByte[cv::kRedChannel]] <= t.explained[cv::kRedChannel][e] &&
                      px[c.channelByte[cv::kGreenChannel]] <= t.explained[cv::kGreenChannel][e] &&
                      px[c.channelByte[cv::kBlueChannel]] <= t.explained[cv::kBlueChannel][e];
  return {level, inArea};
}

template <class S>
inline void Fill4(S* px, int32_t v) {
  px[0] = px[1] = px[2] = px[3] = static_cast<S>(v);
}

// ---- Pixel helpers: filtering -----------------------------------------------

// Neighbour positions along one axis, substituted at the buffer's edges: a
// position outside (and x - 2 at x = 1, x + 2 at the last but one) becomes
// the centre itself.
enum Tap { kMinus2, kMinus1, kCentre, kPlus1, kPlus2, kTapCount };

struct Taps {
  int32_t at[kTapCount];
};

inline Taps TapsAt(int32_t i, int32_t count) {
  Taps t;
  t.at[kMinus2] = i <= 1 ? i : i - 2;
  t.at[kMinus1] = i == 0 ? i : i - 1;
  t.at[kCentre] = i;
  t.at[kPlus1] = i == count - 1 ? i : i + 1;
  t.at[kPlus2] = i >= count - 2 ? i : i + 2;
  return t;
}

template <class S>
inline bool Masked(const S* maskRow, int32_t x) {
  return maskRow[static_cast<size_t>(x) * cv::kBytesPerPixel + cv::kFourth] != 0;
}

enum Kernel { kCopy, kRow3, kRow5, kBox3, kBox5, kKernelCount };

struct KernelShape {
  Tap firstRow, lastRow, firstColumn, lastColumn;
  int32_t divisor;
};

constexpr KernelShape kKernelShapes[kKernelCount] = {
    {kCentre, kCentre, kCentre, kCentre, 1},  // copy
    {kCentre, kCentre, kMinus1, kPlus1, 3},   // 1x3
    {kCentre, kCentre, kMinus2, kPlus2, 5},   // 1x5
    {kMinus1, kPlus1, kMinus1, kPlus1, 9},    // 3x3
    {kMinus2, kPlus2, kMinus2, kPlus2, 25},   // 5x5
};

// T0 and T1: the pixel and both horizontal neighbours.
template <class S>
inline bool PassesCentre(const S* const mask[kTapCount], const Taps& x) {
  return Masked(mask[kCentre], x.at[kCentre]) && Masked(mask[kCentre], x.at[kMinus1]) &&
         Masked(mask[kCentre], x.at[kPlus1]);
}
// T2: the horizontal neighbours two away.
template <class S>
inline bool PassesRow5(const S* const mask[kTapCount], const Taps& x) {
  return Masked(mask[kCentre], x.at[kMinus2]) && Masked(mask[kCentre], x.at[kPlus2]);
}
// T3: the rows above and below, columns x - 1 to x + 1.
template <class S>
inline bool PassesBox3(const S* const mask[kTapCount], const Taps& x) {
  for (Tap r : {kMinus1, kPlus1})
    for (Tap c : {kMinus1, kCentre, kPlus1})
      if (!Masked(mask[r], x.at[c])) return false;
  return true;
}
// T4: the ring between the 3x3 and the 5x5 box.
template <class S>
inline bool PassesBox5(const S* const mask[kTapCount], const Taps& x) {
  for (Tap r : {kMinus2, kPlus2})
    for (int c = kMinus2; c <= kPlus2; ++c)
      if (!Masked(mask[r], x.at[c])) return false;
  for (Tap r : {kMinus1, kPlus1})
    for (Tap c : {kMinus2, kPlus2})
      if (!Masked(mask[r], x.at[c])) return false;
  return true;
}

template <class S>
inline Kernel ChooseKernel(const S* const mask[kTapCount], const Taps& x) {
  if (!PassesCentre(mask, x)) return kCopy;
  if (!PassesRow5(mask, x)) return kRow3;
  if (!PassesBox3(mask, x)) return kRow5;
  if (!PassesBox5(mask, x)) return kBox3;
  return kBox5;
}

// Mean of the kernel's source pixels, per byte 0..2, truncated. Only bytes 0..2
// of the output pixel are written: in a render its byte 3 is the mask.
template <class S>
inline void WriteKernelMean(Kernel kernel, const S* const source[kTapCount], const Taps& x, S* out) {
  const KernelShape& shape = kKernelShapes[kernel];
  int32_t sum[3] = {0, 0, 0};
  for (int r = shape.firstRow; r <= shape.lastRow; ++r)
    for (int c = shape.firstColumn; c <= shape.lastColumn; ++c) {
      const S* px = source[r] + static_cast<size_t>(x.at[c]) * cv::kBytesPerPixel;
      sum[cv::kBlue] += px[cv::kBlue];
      sum[cv::kGreen] += px[cv::kGreen];
      sum[cv::kRed] += px[cv::kRed];
    }
  out[cv::kBlue] = static_cast<S>(sum[cv::kBlue] / shape.divisor);
  out[cv::kGreen] = static_cast<S>(sum[cv::kGreen] / shape.divisor);
  out[cv::kRed] = static_cast<S>(sum[cv::kRed] / shape.divisor);
}

}  // namespace

// ---- Row routines ---------------------------------------------------------

namespace {

template <class J, class Classify>
void ClassifyRowWith(const J& job, int32_t row, Classify classify) {
  using D = typename J::Depth;
  using S = typename D::Sample;
  const int32_t width = job.width;
  const size_t rowOffset = cv::RowOffset(width, row);
  const S* const source = job.buffers.source + rowOffset;

  if (job.mode == GrainMode::kRender) {
    // A stretch of masks first, then their stores: the source and the
    // destination are often the same distance from a 4 KiB boundary (frames
    // of whole pages), and a store of each pixel's mask would hold up the
    // next pixel's loads until it is done.
    constexpr int32_t kStretch = 64;
    S* const destination = job.buffers.destination + rowOffset;
    for (int32_t first = 0; first < width; first += kStretch) {
      const int32_t count = width - first < kStretch ? width - first : kStretch;
      bool inArea[kStretch];
      for (int32_t i = 0; i < count; ++i)
        inArea[i] = classify(source + static_cast<size_t>(first + i) * cv::kBytesPerPixel).inFilterArea;
      for (int32_t i = 0; i < count; ++i)
        destination[static_cast<size_t>(first + i) * cv::kBytesPerPixel + cv::kFourth] =
            static_cast<S>(inArea[i] ? D::kMax : kMaskOff);
    }
    return;
  }
  S* const matte = job.buffers.matte + rowOffset;
  S* const area = job.buffers.filterArea + rowOffset;
  for (int32_t x = 0; x < width; ++x) {
    const size_t at = static_cast<size_t>(x) * cv::kBytesPerPixel;
    const PixelClass pc = classify(source + at);
    Fill4(matte + at, pc.matteLevel);
    Fill4(area + at, pc.inFilterArea ? D::kMax : kMaskOff);
  }
}

// The scalar classification: from the tables where they hold, else the
// per-pixel arithmetic itself.
void ClassifyRowTabulated(const GrainJob& job, int32_t row) {
  const GrainConstants& c = job.constants;
  const GrainTables& t = job.tables;
  ClassifyRowWith(job, row, [&c, &t](const uint8_t* px) { return ClassifyPixelTabulated(c, t, px); });
}

void ClassifyRowExact(const GrainJob& job, int32_t row) {
  const GrainConstants& c = job.constants;
  ClassifyRowWith(job, row, [&c](const uint8_t* px) { return ClassifyPixel<cv::Depth8>(c, px); });
}

// At 16 bits every pixel goes through the arithmetic itself.
void DeepClassifyRowScalar(const DeepGrainJob& job, int32_t row) {
  const GrainConstants& c = job.constants;
  ClassifyRowWith(job, row, [&c](const uint16_t* px) { return ClassifyPixel<cv::Depth16>(c, px); });
}

template <class J, class S>
void FilterRowPointersOf(const J& job, int32_t row, const S* mask[5], const S* source[5], S** output) {
  const Taps rows = TapsAt(row, job.height);
  for (int t = 0; t < kTapCount; ++t) {
    mask[t] = MaskBuffer(job) + cv::RowOffset(job.width, rows.at[t]);
    source[t] = job.buffers.source + cv::RowOffset(job.width, rows.at[t]);
  }
  *output = OutputBuffer(job) + cv::RowOffset(job.width, row);
}

template <class J>
void FilterSpanOf(const J& job, int32_t row, int32_t firstColumn, int32_t endColumn) {
  using S = typename J::Depth::Sample;
  const S* mask[kTapCount];
  const S* source[kTapCount];
  S* output;
  FilterRowPointersOf(job, row, mask, source, &output);
  for (int32_t x = firstColumn; x < endColumn; ++x) {
    const Taps columns = TapsAt(x, job.width);
    WriteKernelMean(ChooseKernel(mask, columns), source, columns, output + static_cast<size_t>(x) * cv::kBytesPerPixel);
  }
}

template <class J>
void OpaqueRowOf(const J& job, int32_t row) {
  using D = typename J::Depth;
  using S = typename D::Sample;
  const int32_t width = job.width;
  S* const destination = job.buffers.destination + cv::RowOffset(width, row);
  for (int32_t x = 0; x < width; ++x)
    destination[static_cast<size_t>(x) * cv::kBytesPerPixel + cv::kFourth] = static_cast<S>(D::kMax);
}

// The render's one-pass form: the classification of a row as bits, and the
// filter of a span of columns from the kernel-test bits (bit x & 63 of word
// x >> 6 for column x) writing whole pixels, the fourth sample opaque.
template <class J, class Classify>
void ClassifyBitsWith(const J& job, int32_t row, uint64_t* bits, Classify classify) {
  const int32_t width = job.width;
  const auto* const source = job.buffers.source + cv::RowOffset(width, row);
  const int32_t words = KernelBitWords(width);
  for (int32_t w = 0; w < words; ++w) {
    uint64_t word = 0;
    const int32_t first = w * 64, end = first + 64 < width ? first + 64 : width;
    for (int32_t x = first; x < end; ++x)
      word |= uint64_t{classify(source + static_cast<size_t>(x) * cv::kBytesPerPixel).inFilterArea} << (x - first);
    bits[w] = word;
  }
}

inline bool BitAt(const uint64_t* words, int32_t x) { return (words[x >> 6] >> (x & 63)) & 1u; }

template <class J>
void FilterSpanByBitsOf(const J& job, int32_t row, int32_t firstColumn, int32_t endColumn, const KernelBits& bits) {
  using D = typename J::Depth;
  using S = typename D::Sample;
  const Taps rows = TapsAt(row, job.height);
  const S* source[kTapCount];
  for (int t = 0; t < kTapCount; ++t) source[t] = job.buffers.source + cv::RowOffset(job.width, rows.at[t]);
  S* const output = job.buffers.destination + cv::RowOffset(job.width, row);
  for (int32_t x = firstColumn; x < endColumn; ++x) {
    const Kernel kernel = BitAt(bits.box5, x)   ? kBox5
                          : BitAt(bits.box3, x) ? kBox3
                          : BitAt(bits.row5, x) ? kRow5
                          : BitAt(bits.centre, x) ? kRow3
                                                  : kCopy;
    S* const out = output + static_cast<size_t>(x) * cv::kBytesPerPixel;
    WriteKernelMean(kernel, source, TapsAt(x, job.width), out);
    out[cv::kFourth] = static_cast<S>(D::kMax);
  }
}

void FilterRowScalar(const GrainJob& job, int32_t row) { FilterSpanOf(job, row, 0, job.width); }
void OpaqueRowScalar(const GrainJob& job, int32_t row) { OpaqueRowOf(job, row); }
void DeepFilterRowScalar(const DeepGrainJob& job, int32_t row) { FilterSpanOf(job, row, 0, job.width); }
void DeepOpaqueRowScalar(const DeepGrainJob& job, int32_t row) { OpaqueRowOf(job, row); }

}  // namespace

void FilterRowPointers(const GrainJob& job, int32_t row, const uint8_t* mask[5], const uint8_t* source[5],
                       uint8_t** output) {
  FilterRowPointersOf(job, row, mask, source, output);
}

void FilterRowPointers(const DeepGrainJob& job, int32_t row, const uint16_t* mask[5], const uint16_t* source[5],
                       uint16_t** output) {
  FilterRowPointersOf(job, row, mask, source, output);
}

void FilterSpan(const GrainJob& job, int32_t row, int32_t firstColumn, int32_t endColumn) {
  FilterSpanOf(job, row, firstColumn, endColumn);
}
void FilterSpan(const DeepGrainJob& job, int32_t row, int32_t firstColumn, int32_t endColumn) {
  FilterSpanOf(job, row, firstColumn, endColumn);
}

void ClassifyBitsScalar(const GrainJob& job, int32_t row, uint64_t* bits) {
  const GrainConstants& c = job.constants;
  if (job.tabulated) {
    const GrainTables& t = job.tables;
    ClassifyBitsWith(job, row, bits, [&c, &t](const uint8_t* px) { return ClassifyPixelTabulated(c, t, px); });
  } else {
    ClassifyBitsWith(job, row, bits, [&c](const uint8_t* px) { return ClassifyPixel<cv::Depth8>(c, px); });
  }
}
void ClassifyBitsScalar(const DeepGrainJob& job, int32_t row, uint64_t* bits) {
  const GrainConstants& c = job.constants;
  ClassifyBitsWith(job, row, bits, [&c](const uint16_t* px) { return ClassifyPixel<cv::Depth16>(c, px); });
}

void FilterSpanByBits(const GrainJob& job, int32_t row, int32_t firstColumn, int32_t endColumn,
                      const KernelBits& bits) {
  FilterSpanByBitsOf(job, row, firstColumn, endColumn, bits);
}
void FilterSpanByBits(const DeepGrainJob& job, int32_t row, int32_t firstColumn, int32_t endColumn,
                      const KernelBits& bits) {
  FilterSpanByBitsOf(job, row, firstColumn, endColumn, bits);
}

int32_t DeepMatteLevel(const GrainConstants& c, int32_t e) {
  return e == 0 ? 0 : MatteLevel<cv::Depth16>(static_cast<long double>(e) * c.inverseNormalizer);
}

void ClassifyRow(const void* job, int32_t row) { cv::CallRowRoutine<GrainJob, &GrainJob::classifyRow>(job, row); }
void FilterRow(const void* job, int32_t row) { cv::CallRowRoutine<GrainJob, &GrainJob::filterRow>(job, row); }
void OpaqueRow(const void* job, int32_t row) { cv::CallRowRoutine<GrainJob, &GrainJob::opaqueRow>(job, row); }
void DeepClassifyRow(const void* job, int32_t row) { cv::CallRowRoutine<DeepGrainJob, &DeepGrainJob::classifyRow>(job, row); }
void DeepFilterRow(const void* job, int32_t row) { cv::CallRowRoutine<DeepGrainJob, &DeepGrainJob::filterRow>(job, row); }
void DeepOpaqueRow(const void* job, int32_t row) { cv::CallRowRoutine<DeepGrainJob, &DeepGrainJob::opaqueRow>(job, row); }
void RenderZone(const void* job, int32_t firstRow, int32_t rowCount) {
  const GrainJob& held = *static_cast<const GrainJob*>(job);
  held.renderZone(held, firstRow, rowCount);
}
void DeepRenderZone(const void* job, int32_t firstRow, int32_t rowCount) {
  const DeepGrainJob& held = *static_cast<const DeepGrainJob*>(job);
  held.renderZone(held, firstRow, rowCount);
}

// ---- Set-up -----------------------------------------------------------------

namespace {

// A setting on this grid keeps the matte value exact in extended precision:
// finite, 0 <= v < 2^20 and a multiple of 2^-30. Then D - blackGloss -
// matteDensity x O (D, O <= 255) is a multiple of 2^-30 below 2^29 in
// magnitude, 59 bits, which the 64-bit significand holds exactly.
constexpr float kGridLimit = 1048576.0f;  // 2^20
constexpr int kGridFractionBits = 30;

bool OnExactGrid(float v) {
  if (!(v >= 0.0f && v < kGridLimit)) return false;
  const long double scaled = std::ldexp(static_cast<long double>(v), kGridFractionBits);
  return scaled == std::floor(scaled);
}

// With the matte value exact, e = trunc(D - c) with c = blackGloss +
// matteDensity x O >= 0 (and 0 where not above 0) equals max(0, D - ceil(c)):
// for D - c > 0 truncation is the floor, floor(D - c) = D - ceil(c), and where
// D - ceil(c) <= 0 the value D - c is below 1. M and the explained levels are
// functions of e alone, tabulated with the very expressions of the per-pixel
// path.
// The classification tables of the vector kernels, per e: the matte level
// with a bit that says whether the pixel can lie in the filter area at all
// (level not 0, no explained level negative), and the explained levels
// clamped to 0..255 in the bytes of their channels, all 0 where the pixel
// cannot lie in the area (a pixel of e >= 1 has a dominant byte of at least
// 1, above such a limit); for e <= 0 nothing.
// A fixed-point factor of `slope` with `shift` fraction bits (slope x 2^shift
// rounded down or up, whichever gives the table) such that
// ((e x factor) >> shift) + threshold is explained[e] for every e from
// `first` to 255, with 255 x factor below `bound`; false where neither does.
bool LimitFactor(long double slope, int shift, long double bound, const int64_t (&explained)[kByteValues],
                 int32_t threshold, int first, int64_t& factor) {
  const long double scaled = std::ldexp(slope, shift);
  for (const long double candidate : {std::floor(scaled), std::ceil(scaled)}) {
    if (!(candidate >= 0.0L && candidate * 255.0L < bound)) continue;
    factor = static_cast<int64_t>(candidate);
    bool fits = true;
    for (int e = first; e < kByteValues && fits; ++e) fits = ((e * factor) >> shift) + threshold == explained[e];
    if (fits) return true;
  }
  factor = 0;
  return false;
}

// The explained levels as products: trunc(backing_c x e x s) is a line
// through 0 in e, so a factor of backing_c x s in fixed point with enough
// fraction bits gives it for every e from the area's lower bound to 255
// (checked against the table, as that bound is). Thresholds within +-2^24 keep the
// lanes' v - threshold exact.
void BuildLinearLimits(const GrainConstants& c, const GrainTables& t, GrainVectorTables& v) {
  v.limitsLinear = false;
  int first = 1;
  while (first < kByteValues && !(v.levelAndPossible[first] & kVectorPossibleBit)) ++first;
  for (int e = first; e < kByteValues; ++e)
    if (!(v.levelAndPossible[e] & kVectorPossibleBit)) return;
  v.firstPossible = first;
  for (int ch = 0; ch < cv::kChannelCount; ++ch) {
    if (c.backing[ch] < 0 || c.threshold[ch] <= -(1 << 24) || c.threshold[ch] >= (1 << 24)) return;
    const long double slope = static_cast<long double>(c.backing[ch]) * c.inverseNormalizer;
    if (!(slope * 255.0L < 8388608.0L)) return;  // e x factor within int32 at 2^23 of fraction
  }
  for (int shift = 23; shift >= 0; --shift) {
    bool fits = true;
    for (int ch = 0; ch < cv::kChannelCount && fits; ++ch) {
      const long double slope = static_cast<long double>(c.backing[ch]) * c.inverseNormalizer;
      int64_t factor;
      fits = LimitFactor(slope, shift, 2147483648.0L, t.explained[ch], c.threshold[ch], first, factor);
      v.limitFactor[c.channelByte[ch]] = static_cast<int32_t>(factor);
      v.limitThreshold[c.channelByte[ch]] = c.threshold[ch];
    }
    if (fits) {
      v.limitShift = shift;
      v.limitsLinear = true;
      return;
    }
  }
}

// The lines of BuildLinearLimits with 16 fraction bits in 16-bit lanes:
// e x whole + ((e x fraction) >> 16) is (e x factor) >> 16 for e <= 255,
// and with whole below 128 every sum and v - threshold stays within int16.
void BuildShortLimits(const GrainConstants& c, const GrainTables& t, GrainVectorTables& v) {
  v.limitsShort = false;
  if (!v.limitsLinear) return;
  uint32_t whole[4] = {0, 0, 0, 0}, fraction[4] = {0, 0, 0, 0}, threshold[4] = {255, 255, 255, 255};
  for (int ch = 0; ch < cv::kChannelCount; ++ch) {
    const long double slope = static_cast<long double>(c.backing[ch]) * c.inverseNormalizer;
    int64_t factor;
    if (c.threshold[ch] < -32000 || c.threshold[ch] > 32000 ||
        !LimitFactor(slope, 16, 255.0L * 128.0L * 65536.0L, t.explained[ch], c.threshold[ch], v.firstPossible, factor))
      return;
    const int byte = c.channelByte[ch];
    whole[byte] = static_cast<uint32_t>(factor >> 16);
    fraction[byte] = static_cast<uint32_t>(factor & 0xFFFF);
    threshold[byte] = static_cast<uint16_t>(static_cast<int16_t>(c.threshold[ch]));
  }
  for (int k = 0; k < 2; ++k) {  // bytes k and k + 2
    v.shortWhole[k] = whole[k] | whole[k + 2] << 16;
    v.shortFraction[k] = fraction[k] | fraction[k + 2] << 16;
    v.shortThreshold[k] = threshold[k] | threshold[k + 2] << 16;
  }
  v.limitsShort = true;
}

void BuildVectorClassifyTables(const GrainConstants& c, const GrainTables& t, GrainVectorTables& v) {
  for (int e = 0; e < kByteValues; ++e) {
    bool possible = e > 0 && t.matteLevel[e] != 0;
    uint32_t limits = 0;
    for (int ch = 0; ch < cv::kChannelCount; ++ch) {
      const int64_t explained = t.explained[ch][e];
      possible = possible && explained >= 0;
      limits |= static_cast<uint32_t>(cv::ClampToByte(explained)) << (8 * c.channelByte[ch]);
    }
    v.levelAndPossible[e] = (e > 0 ? t.matteLevel[e] : 0) | (possible ? kVectorPossibleBit : 0);
    v.limits[e] = possible ? static_cast<int32_t>(limits) : 0;
  }
  v.glossCeilingLinear = true;
  for (int o = 0; o < kByteValues; ++o)
    v.glossCeilingLinear = v.glossCeilingLinear && int64_t{t.glossCeiling[o]} == int64_t{o} + t.glossCeiling[0];
  BuildLinearLimits(c, t, v);
  BuildShortLimits(c, t, v);
}

void BuildGrainTables(const GrainConstants& c, GrainTables& t) {
  for (int o = 0; o < kByteValues; ++o)
    t.glossCeiling[o] = cv::TruncToInt(
        std::ceil(static_cast<long double>(c.blackGloss) + static_cast<long double>(c.matteDensity) * o));
  for (int e = 0; e < kByteValues; ++e) {
    const long double j = static_cast<long double>(e) * c.inverseNormalizer;
    t.matteLevel[e] = static_cast<uint8_t>(MatteLevel<cv::Depth8>(j));
    for (int ch = 0; ch < cv::kChannelCount; ++ch)
      t.explained[ch][e] = int64_t{cv::TruncToInt(static_cast<long double>(c.backing[ch]) * j)} + c.threshold[ch];
  }
}

}  // namespace

namespace {

// The constants of depth D: the record's levels in the depth's units.
template <class D>
void MakeGrainConstants(const CntrlRecord& record, cv::ChannelOrder bufferOrder, GrainConstants& c) {
  const cv::ChannelBytes order = cv::BytesOf(bufferOrder);
  c.channelByte[cv::kRedChannel] = order.red;
  c.channelByte[cv::kGreenChannel] = order.green;
  c.channelByte[cv::kBlueChannel] = order.blue;
  cv::ChannelSplit bytes;
  c.hasDominant = cv::SplitByScreenColor(record.screenColor, order.red, order.green, order.blue, bytes);
  if (c.hasDominant) {
    c.dominantByte = static_cast<uint8_t>(bytes.dominant);
    c.otherByteA = static_cast<uint8_t>(bytes.otherA);
    c.otherByteB = static_cast<uint8_t>(bytes.otherB);
  }
  c.matteDensity = record.matteDensity;
  c.blackGloss = record.blackGloss;
  c.blackGlossLevel = cv::Level<D>(record.blackGloss);
  c.normalizer = D::kIsDeep ? DeepBackingNormalizer(record) : BackingNormalizer(record);
  c.inverseNormalizer = cv::Stored(1.0L / c.normalizer);
  c.backing[cv::kRedChannel] = record.backingRed * D::kLevelScale;
  c.backing[cv::kGreenChannel] = record.backingGreen * D::kLevelScale;
  c.backing[cv::kBlueChannel] = record.backingBlue * D::kLevelScale;
  const long double master = record.masterOffset;
  c.threshold[cv::kRedChannel] = cv::TruncToInt(cv::Level<D>(master + record.redOffset));
  c.threshold[cv::kGreenChannel] = cv::TruncToInt(cv::Level<D>(master + record.greenOffset));
  c.threshold[cv::kBlueChannel] = cv::TruncToInt(cv::Level<D>(master + record.blueOffset));
}

}  // namespace

namespace {

// The one-pass render of a vector kernel (the classification in it takes
// the vector form where the job's does).
template <class J>
auto RenderZoneOf(cv::Kernel kernel, void (*sse2)(const J&, int32_t, int32_t), void (*avx2)(const J&, int32_t, int32_t))
    -> void (*)(const J&, int32_t, int32_t) {
  switch (kernel) {
    case cv::Kernel::kSse2: return sse2;
    case cv::Kernel::kAvx2: return avx2;
    default: return nullptr;
  }
}

}  // namespace

void ChooseGrainRows(GrainJob& job, cv::Kernel kernel) {
  // Filtering and the opaque pass are integer sums and copies, exact for any
  // record; the classification takes the vector form where it is tabulated
  // (the vector forms are forms of the tabulated path).
  constexpr cv::KernelRows<GrainJob> kClassifyRows = {
      {ClassifyRowTabulated, ClassifyRowSse2, CORVALINE_AVX2_ROW(ClassifyRowAvx2)}};
  constexpr cv::KernelRows<GrainJob> kFilterRows = {{FilterRowScalar, FilterRowSse2, CORVALINE_AVX2_ROW(FilterRowAvx2)}};
  constexpr cv::KernelRows<GrainJob> kOpaqueRows = {{OpaqueRowScalar, OpaqueRowSse2, CORVALINE_AVX2_ROW(OpaqueRowAvx2)}};
  job.filterRow = cv::ChooseRow(kFilterRows, kernel, job.kernel);
  job.opaqueRow = cv::ChooseRow(kOpaqueRows, job.kernel, job.kernel);
  cv::Kernel classifyKernel;
  job.classifyRow = job.tabulated ? cv::ChooseRow(kClassifyRows, job.kernel, classifyKernel) : ClassifyRowExact;
  job.renderZone = RenderZoneOf<GrainJob>(job.kernel, RenderZoneSse2, CORVALINE_AVX2_ROW(RenderZoneAvx2));
}

GrainJob MakeGrainJob(const CntrlRecord& record, GrainMode mode, const GrainBuffers& buffers, int32_t width,
                      int32_t height, cv::Kernel kernel) {
  GrainJob job{};
  GrainConstants& c = job.constants;
  MakeGrainConstants<cv::Depth8>(record, buffers.order, c);
  job.tabulated = c.hasDominant && OnExactGrid(record.blackGloss) && OnExactGrid(record.matteDensity);
  if (job.tabulated) {
    BuildGrainTables(c, job.tables);
    BuildVectorClassifyTables(c, job.tables, job.vectorTables);
  }
  job.mode = mode;
  job.buffers = buffers;
  job.width = width;
  job.height = height;
  ChooseGrainRows(job, kernel);
  return job;
}

namespace {

// True when ldexp(v, fractionBits) is an integer.
bool MultipleOfPowerOfTwo(long double v, int fractionBits) {
  const long double scaled = std::ldexp(v, fractionBits);
  return scaled == std::floor(scaled);
}

// The constants of the 16-bit vector classification, false where a step of
// it would not be exact in double precision (the rows are then scalar):
//  - the matte value D - blackGloss x 257 - matteDensity x O passes through
//    values below 2^h in magnitude (D, O <= 65535); where both settings are
//    finite, not negative, below 2^20 and multiples of 2^(h - 53), every one
//    of them is a double, so the double lanes and the extended precision of
//    the scalar rows compute the same exact value;
//  - e x s x backing (e < 2^16, backing x 257 < 2^23, s single precision)
//    has up to 63 bits, exact in extended precision; in the lanes
//    backing x 257 x s (47 bits at most) is split into its leading 37 bits
//    and the rest, each product with e exact in double;
//  - the backing colour is not negative, so that truncation is the floor.
bool MakeDeepGrainLanes(const CntrlRecord& record, const GrainConstants& c, DeepGrainLanes& l) {
  if (!c.hasDominant) return false;
  const float gloss = record.blackGloss, density = record.matteDensity;
  if (!(gloss >= 0.0f && gloss < kGridLimit && density >= 0.0f && density < kGridLimit)) return false;
  const long double bound = 65536.0L + c.blackGlossLevel + static_cast<long double>(density) * 65535.0L;
  const int fractionBits = 53 - (std::ilogb(bound) + 1);
  if (!MultipleOfPowerOfTwo(gloss, fractionBits) || !MultipleOfPowerOfTwo(density, fractionBits)) return false;
  const float s = c.inverseNormalizer;
  if (!(s > 0.0f && s <= 1.0f)) return false;
  for (int ch = 0; ch < cv::kChannelCount; ++ch)
    if (c.backing[ch] < 0) return false;

  l.densityOne = density == 1.0f;
  l.glossLevel = static_cast<double>(c.blackGlossLevel);
  l.glossCeiling = cv::TruncToInt(std::ceil(c.blackGlossLevel));
  l.density = density;
  l.firstLevelInput = cv::Depth16::kMax + 1;
  for (int32_t e = 1; e <= cv::Depth16::kMax; ++e)
    if (DeepMatteLevel(c, e) != 0) {
      l.firstLevelInput = e;
      break;
    }
  l.productsExact = true;
  l.screened = true;
  for (int ch = 0; ch < cv::kChannelCount; ++ch) {
    const int sample = c.channelByte[ch];
    const double product = static_cast<double>(c.backing[ch]) * static_cast<double>(s);
    uint64_t bits;
    std::memcpy(&bits, &product, sizeof bits);
    bits &= ~uint64_t{0xFFFF};  // 52 - 16 fraction bits and the leading one
    double high;
    std::memcpy(&high, &bits, sizeof high);
    l.backingHigh[sample] = high;
    l.backingLow[sample] = product - high;
    l.productsExact = l.productsExact && l.backingLow[sample] == 0.0;
    l.threshold[sample] = c.threshold[ch];
    // The screen's bound: e x product below 2^21, so that its single-
    // precision value (two roundings of 2^-24) is within 0.25 of it, and
    // v - threshold exact in single precision.
    l.backingSingle[sample] = static_cast<float>(product);
    l.thresholdLevel[sample] = c.threshold[ch];
    l.screened = l.screened && product * cv::Depth16::kMax < 2097152.0 && c.threshold[ch] > -8388608 &&
                 c.threshold[ch] < 8388608;
  }
  return true;
}

}  // namespace

DeepGrainJob MakeDeepGrainJob(const CntrlRecord& record, GrainMode mode, const DeepGrainBuffers& buffers,
                              int32_t width, int32_t height, cv::Kernel kernel) {
  DeepGrainJob job{};
  MakeGrainConstants<cv::Depth16>(record, buffers.order, job.constants);
  job.inLanes = MakeDeepGrainLanes(record, job.constants, job.lanes);
  job.mode = mode;
  job.buffers = buffers;
  job.width = width;
  job.height = height;
  // As at 8 bits: filtering and the opaque pass are exact in any form, the
  // classification takes the vector form where its lanes are exact.
  constexpr cv::KernelRows<DeepGrainJob> kClassifyRows = {
      {DeepClassifyRowScalar, DeepClassifyRowSse2, CORVALINE_AVX2_ROW(DeepClassifyRowAvx2)}};
  constexpr cv::KernelRows<DeepGrainJob> kFilterRows = {
      {DeepFilterRowScalar, DeepFilterRowSse2, CORVALINE_AVX2_ROW(DeepFilterRowAvx2)}};
  constexpr cv::KernelRows<DeepGrainJob> kOpaqueRows = {
      {DeepOpaqueRowScalar, DeepOpaqueRowSse2, CORVALINE_AVX2_ROW(DeepOpaqueRowAvx2)}};
  job.filterRow = cv::ChooseRow(kFilterRows, kernel, job.kernel);
  job.opaqueRow = cv::ChooseRow(kOpaqueRows, job.kernel, job.kernel);
  cv::Kernel classifyKernel;
  job.classifyRow = job.inLanes ? cv::ChooseRow(kClassifyRows, job.kernel, classifyKernel) : DeepClassifyRowScalar;
  job.renderZone = RenderZoneOf<DeepGrainJob>(job.kernel, DeepRenderZoneSse2, CORVALINE_AVX2_ROW(DeepRenderZoneAvx2));
  return job;
}

namespace {

using PassRoutine = void (*)(const void*, int32_t);

using ZoneRoutine = void (*)(const void*, int32_t, int32_t);

template <class J>
int GrainPassesOf(const J& job, const PassRoutine (&routines)[cv::kMaxPasses], ZoneRoutine renderZone,
                  cv::ZonePass passes[cv::kMaxPasses]) {
  if (!cv::FrameSizeSupported(job.width, job.height) || !job.buffers.source) return 0;
  const bool render = job.mode == GrainMode::kRender;
  if (render ? !job.buffers.destination
             : (!job.buffers.filtered || !job.buffers.filterArea || !job.buffers.matte))
    return 0;
  const int count = render ? 3 : 2;
  for (int p = 0; p < count; ++p) {
    passes[p] = cv::ZonePass{};
    passes[p].processRow = routines[p];
    passes[p].job = &job;
    passes[p].height = job.height;
    passes[p].hostCalls = p != 2;  // the opaque pass makes no host calls
  }
  if (render && job.renderZone) {
    passes[0].processZone = renderZone;
    passes[0].zoneCovers = 2;
  }
  return count;
}

}  // namespace

int GrainPasses(const GrainJob& job, cv::ZonePass passes[cv::kMaxPasses]) {
  static constexpr PassRoutine kRoutines[cv::kMaxPasses] = {ClassifyRow, FilterRow, OpaqueRow};
  return GrainPassesOf(job, kRoutines, RenderZone, passes);
}

int GrainPasses(const DeepGrainJob& job, cv::ZonePass passes[cv::kMaxPasses]) {
  static constexpr PassRoutine kRoutines[cv::kMaxPasses] = {DeepClassifyRow, DeepFilterRow, DeepOpaqueRow};
  return GrainPassesOf(job, kRoutines, DeepRenderZone, passes);
}

}  // namespace veltrane
