// Corvaline's row routine, four pixels per step in SSE2 lanes.
#include "effects/corvaline/composite_kernels.h"
#include "effects/corvaline/composite_vector.h"

namespace corvaline {

void CompositeRowSse2(const CompositeJob& job, int32_t row) { CompositeVector<4>::Row(job, row); }

}  // namespace corvaline
