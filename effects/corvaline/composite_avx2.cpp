// Corvaline's row routine, eight pixels per step in AVX2 lanes.
#include "effects/corvaline/composite_kernels.h"
#include "effects/corvaline/composite_vector.h"

namespace corvaline {

void CompositeRowAvx2(const CompositeJob& job, int32_t row) { CompositeVector<8>::Row(job, row); }

}  // namespace corvaline
