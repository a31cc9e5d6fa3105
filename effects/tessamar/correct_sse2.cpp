// Tessamar's row routine, four pixels per step in SSE2 lanes, for both
// sample depths.
#include "effects/tessamar/correct_kernels.h"
#include "effects/tessamar/correct_vector.h"

namespace tessamar {

void CorrectRowSse2(const CorrectJob& job, int32_t row) { CorrectVector<CorrectJob, 4>::Row(job, row); }
void DeepCorrectRowSse2(const DeepCorrectJob& job, int32_t row) { CorrectVector<DeepCorrectJob, 4>::Row(job, row); }

}  // namespace tessamar
