// The vector forms of Veltrane's row routines (filter_sse2.cpp,
// filter_avx2.cpp) and the scalar pieces they share with filter.cpp.
// MakeGrainJob chooses the routines of each job.
#pragma once

#include <cstdint>

#include "effects/veltrane/filter.h"

namespace veltrane {

void ClassifyRowSse2(const GrainJob& job, int32_t row);
void FilterRowSse2(const GrainJob& job, int32_t row);
void OpaqueRowSse2(const GrainJob& job, int32_t row);
#if CORVALINE_HAVE_AVX2
void ClassifyRowAvx2(const GrainJob& job, int32_t row);
void FilterRowAvx2(const GrainJob& job, int32_t row);
void OpaqueRowAvx2(const GrainJob& job, int32_t row);
#endif

// Rows y - 2 .. y + 2 of the mask and the source (substituted at the
// buffer's first and last rows) and the output row of `row`.
void FilterRowPointers(const GrainJob& job, int32_t row, const uint8_t* mask[5], const uint8_t* source[5],
                       uint8_t** output);

// The scalar filter for columns firstColumn .. endColumn - 1 of one row.
void FilterSpan(const GrainJob& job, int32_t row, int32_t firstColumn, int32_t endColumn);

}  // namespace veltrane
