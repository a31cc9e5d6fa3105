// Veltrane's 16-bit row routines, four pixels per step in SSE2 lanes.
#include "effects/veltrane/filter_kernels.h"
#include "effects/veltrane/filter_vector.h"

namespace veltrane {

void DeepClassifyRowSse2(const DeepGrainJob& job, int32_t row) { DeepGrainVector<4>::ClassifyRow(job, row); }
void DeepFilterRowSse2(const DeepGrainJob& job, int32_t row) { DeepGrainVector<4>::FilterRow(job, row); }
void DeepOpaqueRowSse2(const DeepGrainJob& job, int32_t row) { DeepGrainVector<4>::OpaqueRow(job, row); }
void DeepRenderZoneSse2(const DeepGrainJob& job, int32_t firstRow, int32_t rowCount) {
  DeepGrainVector<4>::RenderZone(job, firstRow, rowCount);
}

}  // namespace veltrane
