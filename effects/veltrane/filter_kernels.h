// The vector forms of Veltrane's row routines (filter_sse2.cpp,
// filter_avx2.cpp) and the scalar pieces they share with filter.cpp.
// MakeGrainJob and MakeDeepGrainJob choose the routines of each job.
#pragma once

#include <cstdint>

#include "effects/veltrane/filter.h"

namespace veltrane {

void ClassifyRowSse2(const GrainJob& job, int32_t row);
void FilterRowSse2(const GrainJob& job, int32_t row);
void OpaqueRowSse2(const GrainJob& job, int32_t row);
void DeepClassifyRowSse2(const DeepGrainJob& job, int32_t row);
void DeepFilterRowSse2(const DeepGrainJob& job, int32_t row);
void DeepOpaqueRowSse2(const DeepGrainJob& job, int32_t row);
// The render's three passes in one call per zone (cv::ZonePass::processZone):
// a ring of the last five rows' classification as bits, the rows around the
// zone classified from the source again, every output pixel written once.
void RenderZoneSse2(const GrainJob& job, int32_t firstRow, int32_t rowCount);
void DeepRenderZoneSse2(const DeepGrainJob& job, int32_t firstRow, int32_t rowCount);
#if CORVALINE_HAVE_AVX2
void RenderZoneAvx2(const GrainJob& job, int32_t firstRow, int32_t rowCount);
void DeepRenderZoneAvx2(const DeepGrainJob& job, int32_t firstRow, int32_t rowCount);
void ClassifyRowAvx2(const GrainJob& job, int32_t row);
void FilterRowAvx2(const GrainJob& job, int32_t row);
void OpaqueRowAvx2(const GrainJob& job, int32_t row);
void DeepClassifyRowAvx2(const DeepGrainJob& job, int32_t row);
void DeepFilterRowAvx2(const DeepGrainJob& job, int32_t row);
void DeepOpaqueRowAvx2(const DeepGrainJob& job, int32_t row);
#endif

// Rows y - 2 .. y + 2 of the mask and the source (substituted at the
// buffer's first and last rows) and the output row of `row`.
void FilterRowPointers(const GrainJob& job, int32_t row, const uint8_t* mask[5], const uint8_t* source[5],
                       uint8_t** output);
void FilterRowPointers(const DeepGrainJob& job, int32_t row, const uint16_t* mask[5], const uint16_t* source[5],
                       uint16_t** output);

// The scalar filter for columns firstColumn .. endColumn - 1 of one row.
void FilterSpan(const GrainJob& job, int32_t row, int32_t firstColumn, int32_t endColumn);
void FilterSpan(const DeepGrainJob& job, int32_t row, int32_t firstColumn, int32_t endColumn);

// Rows as bits for the one-pass render: bit x & 63 of word x >> 6 is
// column x.
constexpr int32_t KernelBitWords(int32_t width) { return (width + 63) / 64; }
constexpr int32_t kMaxKernelBitWords = KernelBitWords(cv::kMaxFrameSide);

// The filter area of a row as bits, by the scalar classification (the
// tables or the arithmetic, as the scalar rows; bits past the row's end 0).
void ClassifyBitsScalar(const GrainJob& job, int32_t row, uint64_t* bits);
void ClassifyBitsScalar(const DeepGrainJob& job, int32_t row, uint64_t* bits);

// The kernel tests of one row's pixels as bits: T0 and T1 pass (centre),
// and T2 (row5), and T3 (box3), and T4 (box5); each set within the one
// before.
struct KernelBits {
  const uint64_t* centre;
  const uint64_t* row5;
  const uint64_t* box3;
  const uint64_t* box5;
};

// The render's filter for columns firstColumn .. endColumn - 1 of one row by
// the kernels the bits name: whole pixels, the fourth sample opaque.
void FilterSpanByBits(const GrainJob& job, int32_t row, int32_t firstColumn, int32_t endColumn,
                      const KernelBits& bits);
void FilterSpanByBits(const DeepGrainJob& job, int32_t row, int32_t firstColumn, int32_t endColumn,
                      const KernelBits& bits);

// The 16-bit matte level of a pixel whose matte value is e (0 for e = 0),
// as the scalar classification forms it.
int32_t DeepMatteLevel(const GrainConstants& c, int32_t e);

// The 16-bit kernel means in single precision: sum / d truncated is
// trunc((sum + 0.5) x DeepMeanInverse(d)) for every sum up to d x 65535 (the
// half keeps the rounded product of an exact quotient q on q's side; checked
// for every sum in tests/checkasm/).
constexpr float DeepMeanInverse(int divisor) { return 1.0f / static_cast<float>(divisor); }
// The product of a sum and an inverse, for a float or lanes of floats.
template <class Float>
inline Float DeepMeanProduct(Float sum, Float inverse) {
  return (sum + 0.5f) * inverse;
}
inline int32_t DeepMean(int32_t sum, int divisor) {
  return static_cast<int32_t>(DeepMeanProduct(static_cast<float>(sum), DeepMeanInverse(divisor)));
}

}  // namespace veltrane
