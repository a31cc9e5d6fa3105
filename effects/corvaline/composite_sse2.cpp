// Corvaline's row routines, four pixels per step in SSE2 lanes, at 8 and at
// 16 bits.
#include "effects/corvaline/composite_kernels.h"
#include "effects/corvaline/composite_vector.h"

namespace corvaline {

void CompositeRowSse2(const CompositeJob& job, int32_t row) { CompositeVector<4, cv::Depth8>::Row(job, row); }
void DeepCompositeRowSse2(const DeepCompositeJob& job, int32_t row) { CompositeVector<4, cv::Depth16>::Row(job, row); }

}  // namespace corvaline
