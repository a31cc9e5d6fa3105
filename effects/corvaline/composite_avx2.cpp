// Corvaline's row routines, eight pixels per step in AVX2 lanes, at 8 and at
// 16 bits.
#include "effects/corvaline/composite_kernels.h"
#include "effects/corvaline/composite_vector.h"

namespace corvaline {

void CompositeRowAvx2(const CompositeJob& job, int32_t row) { CompositeVector<8, cv::Depth8>::Row(job, row); }
void DeepCompositeRowAvx2(const DeepCompositeJob& job, int32_t row) { CompositeVector<8, cv::Depth16>::Row(job, row); }

}  // namespace corvaline
