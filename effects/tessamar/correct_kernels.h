// The vector forms of Tessamar's row routine (correct_sse2.cpp,
// correct_avx2.cpp); MakeCorrectJob chooses one per job.
#pragma once

#include <cstdint>

#include "effects/tessamar/correct.h"

namespace tessamar {

void CorrectRowSse2(const CorrectJob& job, int32_t row);
#if CORVALINE_HAVE_AVX2
void CorrectRowAvx2(const CorrectJob& job, int32_t row);
#endif
// The 16-bit rows.
void DeepCorrectRowSse2(const DeepCorrectJob& job, int32_t row);
#if CORVALINE_HAVE_AVX2
void DeepCorrectRowAvx2(const DeepCorrectJob& job, int32_t row);
#endif

}  // namespace tessamar
