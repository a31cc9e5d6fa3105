// Veltrane's 16-bit row routines, eight pixels per step in AVX2 lanes.
#include "effects/veltrane/filter_kernels.h"
#include "effects/veltrane/filter_vector.h"

namespace veltrane {

void DeepClassifyRowAvx2(const DeepGrainJob& job, int32_t row) { DeepGrainVector<8>::ClassifyRow(job, row); }
void DeepFilterRowAvx2(const DeepGrainJob& job, int32_t row) { DeepGrainVector<8>::FilterRow(job, row); }
void DeepOpaqueRowAvx2(const DeepGrainJob& job, int32_t row) { DeepGrainVector<8>::OpaqueRow(job, row); }
void DeepRenderZoneAvx2(const DeepGrainJob& job, int32_t firstRow, int32_t rowCount) {
  DeepGrainVector<8>::RenderZone(job, firstRow, rowCount);
}

}  // namespace veltrane
