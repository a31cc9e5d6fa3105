// Tessamar's row routine, eight pixels per step in AVX2 lanes.
#include "effects/tessamar/correct_kernels.h"
#include "effects/tessamar/correct_vector.h"

namespace tessamar {

void CorrectRowAvx2(const CorrectJob& job, int32_t row) { CorrectVector<8>::Row(job, row); }
void DeepCorrectRowAvx2(const DeepCorrectJob& job, int32_t row) { DeepCorrectVector<8>::Row(job, row); }

}  // namespace tessamar
