// Corvaline's row routines by kernel: the scalar one (composite.cpp) and the
// vector forms (composite_sse2.cpp, composite_avx2.cpp), and the scalar span
// the vector forms fall back on. PrepareCompositeJob chooses one per job.
#pragma once

#include <cstdint>

#include "effects/corvaline/composite.h"

namespace corvaline {

void CompositeRowScalar(const CompositeJob& job, int32_t row);
void CompositeRowSse2(const CompositeJob& job, int32_t row);
#if CORVALINE_HAVE_AVX2
void CompositeRowAvx2(const CompositeJob& job, int32_t row);
// Sixteen pixels per step in 16-bit lanes, for the records of
// CompositeSimpleForms (job.simpleForms.valid).
void CompositeRowAvx2Simple(const CompositeJob& job, int32_t row);
#endif

// The same at 16 bits.
void DeepCompositeRowScalar(const DeepCompositeJob& job, int32_t row);
void DeepCompositeRowSse2(const DeepCompositeJob& job, int32_t row);
#if CORVALINE_HAVE_AVX2
void DeepCompositeRowAvx2(const DeepCompositeJob& job, int32_t row);
#endif

// The scalar routine for pixels first .. end - 1 of one row (Sizing's
// neighbours outside the span are read as the whole row would read them).
void CompositeSpan(const CompositeJob& job, int32_t row, int32_t first, int32_t end);
void CompositeSpan(const DeepCompositeJob& job, int32_t row, int32_t first, int32_t end);

}  // namespace corvaline
