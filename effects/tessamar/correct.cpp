#include "effects/tessamar/correct.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "framework/black_matte_fit.h"
#include "framework/depth.h"
#include "framework/frame.h"
#include "framework/numeric.h"
#include "effects/tessamar/correct_kernels.h"

namespace tessamar {

namespace {

// ---- Context ---------------------------------------------------------------

constexpr float kCapFraction = 0.95f;     // caps coverage at 95 % of the backing's
constexpr long double kMinCapBase = 10.0L;
constexpr float kFullCoverage = 1.0f;
constexpr int32_t kCoverageFourth = 0;
// The opaque fourth sample and the coverage image's scale (trunc(k x 255) at
// 8 bits) are the depth's full level.

// ---- Pixel helpers ----------------------------------------------------------


// Truncation of a double product that is exact (a float times an integer
// below 2^29), through a plain conversion where it is in range.
inline int32_t TruncExactProduct(double v) {
  if (v > -2147483648.0 && v < 2147483648.0) return static_cast<int32_t>(v);
  return cv::TruncToInt(v);
}

// D - trunc(matteDensity x max(others)) - n, 0 where not above 0, else at
// most trunc(q x D). The two truncations are taken separately. Both products are a
// float times a sample (below 2^17), exact in double.
template <class S>
inline int64_t Coverage(const CorrectConstants& c, const S* px) {
  const int32_t dominant = px[c.dominantByte];
  const int32_t other = px[c.otherByteA] > px[c.otherByteB] ? px[c.otherByteA] : px[c.otherByteB];
  const int64_t m = int64_t{dominant} - TruncExactProduct(static_cast<double>(c.matteDensity) * other) - c.gloss;
  if (m <= 0) return 0;
  const int64_t cap = TruncExactProduct(static_cast<double>(c.capRatio) * dominant);
  return m < cap ? m : cap;
}

// The same with the two products taken from the tables.
inline int64_t CoverageTabulated(const CorrectConstants& c, const CorrectTables& t, const uint8_t* px) {
  const uint8_t dominant = px[c.dominantByte];
  const uint8_t a = px[c.otherByteA];
  const uint8_t b = px[c.otherByteB];
  const int64_t m = int64_t{dominant} - t.densityTerm[a > b ? a : b] - c.gloss;
  if (m <= 0) return 0;
  const int64_t cap = t.cap[dominant];
  return m < cap ? m : cap;
}

inline float CapAtFull(float k) { return k > kFullCoverage ? kFullCoverage : k; }

// k = mf / mr in single precision, at most 1; 0 where the reference shows no backing.
inline float CoverageRatio(int64_t foreground, int64_t reference) {
  if (reference == 0) return 0.0f;
  return CapAtFull(cv::Stored(static_cast<long double>(foreground) / reference));
}

// Integers below 2^24 are exact floats, and a single-precision quotient of two
// exact operands is what rounding the 64-bit quotient to float gives (64 bits
// are more than twice 24 + 2, so the double rounding is innocuous).
constexpr int64_t kExactFloatInteger = int64_t{1} << 24;

inline float CoverageRatioFast(int64_t foreground, int64_t reference) {
  if (reference == 0) return 0.0f;
  if (foreground > -kExactFloatInteger && foreground < kExactFloatInteger && reference > -kExactFloatInteger &&
      reference < kExactFloatInteger)
    return CapAtFull(static_cast<float>(foreground) / static_cast<float>(reference));
  return CoverageRatio(foreground, reference);
}


template <class S>
inline void CopyColour(const S* from, S* to) {
  to[cv::kBlue] = from[cv::kBlue];
  to[cv::kGreen] = from[cv::kGreen];
  to[cv::kRed] = from[cv::kRed];
}

// out = fg + trunc(k x (backing - ref)) per channel, clamped to 0..full
// level. The difference is below 2^17 in magnitude, so the double product is
// exact.
template <class D>
inline void ShiftTowardsBacking(const CorrectConstants& c, float k, const typename D::Sample* fg,
                                const typename D::Sample* ref, typename D::Sample* out) {
  for (int b : {cv::kBlue, cv::kGreen, cv::kRed}) {
    const int32_t difference = c.backing[b] - ref[b];
    out[b] = static_cast<typename D::Sample>(
        cv::ClampToMax<D>(int64_t{fg[b]} + TruncExactProduct(static_cast<double>(k) * difference)));
  }
}

// trunc(k x full level), exact in double.
template <class D>
inline int32_t CoverageLevel(float k) {
  return cv::ClampToMax<D>(TruncExactProduct(static_cast<double>(k) * D::kMax));
}

}  // namespace

// ---- Row routine ------------------------------------------------------------

namespace {

template <class J, class Ratio>
void CorrectRowWith(const J& job, int32_t row, Ratio ratio) {
  using D = typename J::Depth;
  using S = typename D::Sample;
  const int32_t width = job.width;
  const size_t rowOffset = cv::RowOffset(width, row);
  const S* const foreground = job.buffers.foreground + rowOffset;
  const S* const reference = job.buffers.reference ? job.buffers.reference + rowOffset : nullptr;
  const bool corrects = job.constants.hasCoverage && reference != nullptr;
  S* const output = job.buffers.output + rowOffset;
  S* const coverage = job.mode == CorrectMode::kPreview ? job.buffers.coverage + rowOffset : nullptr;

  for (int32_t x = 0; x < width; ++x) {
    const size_t at = static_cast<size_t>(x) * cv::kBytesPerPixel;
    const S* fg = foreground + at;
    float k = 0.0f;
    if (corrects) {
      const S* ref = reference + at;
      k = ratio(fg, ref);
      if (k != 0.0f) ShiftTowardsBacking<D>(job.constants, k, fg, ref, output + at);
    }
    if (k == 0.0f) CopyColour(fg, output + at);
    output[at + cv::kFourth] = static_cast<S>(D::kMax);
    if (coverage) {
      const S level = static_cast<S>(CoverageLevel<D>(k));
      coverage[at + cv::kBlue] = coverage[at + cv::kGreen] = coverage[at + cv::kRed] = level;
      coverage[at + cv::kFourth] = static_cast<S>(kCoverageFourth);
    }
  }
}

// The scalar routine: coverages from the tables where they hold (the vector
// kernels are forms of this path), else the extended-precision arithmetic.
void CorrectRowTabulated(const CorrectJob& job, int32_t row) {
  const CorrectConstants& c = job.constants;
  const CorrectTables& t = job.tables;
  CorrectRowWith(job, row, [&c, &t](const uint8_t* fg, const uint8_t* ref) {
    return CoverageRatioFast(CoverageTabulated(c, t, fg), CoverageTabulated(c, t, ref));
  });
}

void CorrectRowExact(const CorrectJob& job, int32_t row) {
  const CorrectConstants& c = job.constants;
  CorrectRowWith(job, row, [&c](const uint8_t* fg, const uint8_t* ref) {
    return CoverageRatio(Coverage(c, fg), Coverage(c, ref));
  });
}

}  // namespace

void CorrectRow(const void* job, int32_t row) { cv::CallRowRoutine<CorrectJob, &CorrectJob::row>(job, row); }
void DeepCorrectRow(const void* job, int32_t row) { cv::CallRowRoutine<DeepCorrectJob, &DeepCorrectJob::row>(job, row); }

namespace {
// 16-bit coverages are below 2^17, so the single-precision quotient is exact
// (CoverageRatioFast); the products are formed per pixel.
void DeepCorrectRowScalar(const DeepCorrectJob& job, int32_t row) {
  const CorrectConstants& c = job.constants;
  CorrectRowWith(job, row, [&c](const uint16_t* fg, const uint16_t* ref) {
    return CoverageRatioFast(Coverage(c, fg), Coverage(c, ref));
  });
}
}  // namespace

// ---- Set-up -----------------------------------------------------------------

namespace {

// Bounds under which the vector lanes hold every value exactly (see
// correct_vector.h and correct_avx2.cpp): |matteDensity x O| and |n| below
// 2^28, so D - both stays in int32; |q x D| below 2^23, so both coverages are
// exact floats; both settings below 2^24, so their multiply-and-shift forms
// shift right.
constexpr float kVectorDensityLimit = 1048576.0f;  // 2^20
constexpr int32_t kVectorGlossLimit = 1 << 28;
constexpr float kVectorCapRatioLimit = 32768.0f;   // 2^15

bool CorrectVectorExact(const CorrectJob& job) {
  const CorrectConstants& c = job.constants;
  return c.hasCoverage && job.buffers.reference != nullptr && std::fabs(c.matteDensity) < kVectorDensityLimit &&
         c.gloss > -kVectorGlossLimit && c.gloss < kVectorGlossLimit && std::fabs(c.capRatio) < kVectorCapRatioLimit;
}

}  // namespace

namespace {

// The constants of depth D: the record's levels in the depth's units.
template <class D>
void MakeCorrectConstants(const CntrlRecord& record, cv::ChannelOrder bufferOrder, CorrectConstants& c) {
  const cv::ChannelBytes order = cv::BytesOf(bufferOrder);
  cv::ChannelSplit bytes;
  cv::ChannelSplit backing;
  const bool named = cv::SplitByScreenColor(record.screenColor, order.red, order.green, order.blue, bytes) &&
                     cv::SplitByScreenColor(record.screenColor, record.backingRed * D::kLevelScale,
                                            record.backingGreen * D::kLevelScale,
                                            record.backingBlue * D::kLevelScale, backing);
  c.hasCoverage = named && backing.dominant != 0;
  if (c.hasCoverage) {
    c.dominantByte = static_cast<uint8_t>(bytes.dominant);
    c.otherByteA = static_cast<uint8_t>(bytes.otherA);
    c.otherByteB = static_cast<uint8_t>(bytes.otherB);
    const long double matteValue = static_cast<long double>(backing.dominant) - cv::Level<D>(record.blackGloss) -
                                   static_cast<long double>(record.matteDensity) * cv::MaxOther(backing);
    const long double capBase = kCapFraction * matteValue;
    const long double minCapBase = cv::Level<D>(kMinCapBase);
    c.capRatio = cv::Stored((capBase > minCapBase ? capBase : minCapBase) / backing.dominant);
  }
  c.matteDensity = record.matteDensity;
  c.gloss = cv::TruncToInt(cv::Level<D>(record.blackGloss));
  c.backing[order.blue] = record.backingBlue * D::kLevelScale;
  c.backing[order.green] = record.backingGreen * D::kLevelScale;
  c.backing[order.red] = record.backingRed * D::kLevelScale;
}

}  // namespace

// The AVX2 rows keep |backing - ref| within a sample (correct_avx2.cpp): the
// backing colour must be within the depth's range; otherwise SSE2 at most.
template <class D>
cv::Kernel VectorCap(const CorrectConstants& c, cv::Kernel kernel) {
  for (int32_t level : c.backing)
    if (level < 0 || level > D::kMax) return kernel > cv::Kernel::kSse2 ? cv::Kernel::kSse2 : kernel;
  return kernel;
}

void ChooseCorrectRow(CorrectJob& job, cv::Kernel kernel) {
  constexpr cv::KernelRows<CorrectJob> kRows = {
      {CorrectRowTabulated, CorrectRowSse2, CORVALINE_AVX2_ROW(CorrectRowAvx2)}};
  job.kernel = cv::Kernel::kScalar;
  job.row = job.tabulated ? cv::ChooseRow(kRows,
                                          CorrectVectorExact(job) ? VectorCap<cv::Depth8>(job.constants, kernel)
                                                                  : cv::Kernel::kScalar,
                                          job.kernel)
                          : CorrectRowExact;
}

ShortProduct ShortProductOf(const int32_t table[kByteValues]) {
  const auto entry = [table](int v) { return std::abs(int64_t{table[v]}); };
  constexpr int64_t kHalf = int64_t{1} << 16;  // the high half of a 16-bit product
  for (int shift : {0, 8}) {
    // The least multiplier whose products reach every entry: a larger one
    // only raises them, so where it overshoots an entry no multiplier fits.
    int64_t multiplier = 0;
    for (int v = 1; v < kByteValues; ++v) {
      const int64_t step = int64_t{v} << shift;
      multiplier = std::max(multiplier, (entry(v) * kHalf + step - 1) / step);
    }
    if (multiplier >= kHalf || entry(0) != 0) continue;
    bool every = true;
    for (int v = 1; v < kByteValues && every; ++v)
      every = ((int64_t{v} << shift) * multiplier) >> 16 == entry(v);
    if (every) return {true, static_cast<uint16_t>(multiplier), static_cast<uint8_t>(shift)};
  }
  return {};
}

CorrectJob MakeCorrectJob(const CntrlRecord& record, CorrectMode mode, const CorrectBuffers& buffers,
                          int32_t width, int32_t height, cv::Kernel kernel) {
  CorrectJob job{};
  CorrectConstants& c = job.constants;
  MakeCorrectConstants<cv::Depth8>(record, buffers.order, c);
  job.tabulated = c.hasCoverage;
  if (job.tabulated)
    for (int v = 0; v < kByteValues; ++v) {
      job.tables.densityTerm[v] = cv::TruncToInt(static_cast<long double>(c.matteDensity) * v);
      job.tables.cap[v] = cv::TruncToInt(static_cast<long double>(c.capRatio) * v);
    }
  if (job.tabulated) {
    job.shortDensity = ShortProductOf(job.tables.densityTerm);
    job.shortCap = ShortProductOf(job.tables.cap);
  }
  job.mode = mode;
  job.buffers = buffers;
  job.width = width;
  job.height = height;
  ChooseCorrectRow(job, kernel);
  return job;
}

// At 16 bits: |matteDensity x O| and |n| below 2^28 with O up to 65535;
// |q x D| below 2^23, so both coverages are exact floats; both settings below
// 2^16, so the AVX2 rows' split products shift right by s - 8 >= 0.
constexpr float kDeepVectorDensityLimit = 4096.0f;  // 2^12
constexpr float kDeepVectorCapRatioLimit = 128.0f;  // 2^7

DeepCorrectJob MakeDeepCorrectJob(const CntrlRecord& record, CorrectMode mode, const DeepCorrectBuffers& buffers,
                                  int32_t width, int32_t height, cv::Kernel kernel) {
  DeepCorrectJob job{};
  MakeCorrectConstants<cv::Depth16>(record, buffers.order, job.constants);
  job.mode = mode;
  job.buffers = buffers;
  job.width = width;
  job.height = height;
  const CorrectConstants& c = job.constants;
  const bool exact = c.hasCoverage && buffers.reference != nullptr &&
                     std::fabs(c.matteDensity) < kDeepVectorDensityLimit && c.gloss > -kVectorGlossLimit &&
                     c.gloss < kVectorGlossLimit && std::fabs(c.capRatio) < kDeepVectorCapRatioLimit;
  constexpr cv::KernelRows<DeepCorrectJob> kRows = {
      {DeepCorrectRowScalar, DeepCorrectRowSse2, CORVALINE_AVX2_ROW(DeepCorrectRowAvx2)}};
  job.row = cv::ChooseRow(kRows, exact ? VectorCap<cv::Depth16>(c, kernel) : cv::Kernel::kScalar, job.kernel);
  return job;
}

namespace {

template <class J>
int CorrectPassesOf(const J& job, void (*processRow)(const void*, int32_t), cv::ZonePass passes[cv::kMaxPasses]) {
  if (!cv::FrameSizeSupported(job.width, job.height) || !job.buffers.foreground || !job.buffers.output) return 0;
  if (job.mode == CorrectMode::kPreview && !job.buffers.coverage) return 0;
  passes[0] = cv::ZonePass{};
  passes[0].processRow = processRow;
  passes[0].job = &job;
  passes[0].height = job.height;
  return 1;
}

}  // namespace

int CorrectPasses(const CorrectJob& job, cv::ZonePass passes[cv::kMaxPasses]) {
  return CorrectPassesOf(job, CorrectRow, passes);
}
int CorrectPasses(const DeepCorrectJob& job, cv::ZonePass passes[cv::kMaxPasses]) {
  return CorrectPassesOf(job, DeepCorrectRow, passes);
}

}  // namespace tessamar
