// Veltrane's row routines, eight pixels per step in AVX2 lanes.
#include "effects/veltrane/filter_kernels.h"
#include "effects/veltrane/filter_vector.h"

namespace veltrane {

void ClassifyRowAvx2(const GrainJob& job, int32_t row) { GrainVector<8>::ClassifyRow(job, row); }
void FilterRowAvx2(const GrainJob& job, int32_t row) { GrainVector<8>::FilterRow(job, row); }
void OpaqueRowAvx2(const GrainJob& job, int32_t row) { GrainVector<8>::OpaqueRow(job, row); }

}  // namespace veltrane
