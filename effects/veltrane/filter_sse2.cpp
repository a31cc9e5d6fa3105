// Veltrane's row routines, four pixels per step in SSE2 lanes (8-bit samples;
// the 16-bit ones are in filter_deep_sse2.cpp).
#include "effects/veltrane/filter_kernels.h"
#include "effects/veltrane/filter_vector.h"

namespace veltrane {

void ClassifyRowSse2(const GrainJob& job, int32_t row) { PixelGrainVector<4>::ClassifyRow(job, row); }
void FilterRowSse2(const GrainJob& job, int32_t row) { PixelGrainVector<4>::FilterRow(job, row); }
void OpaqueRowSse2(const GrainJob& job, int32_t row) { PixelGrainVector<4>::OpaqueRow(job, row); }
void RenderZoneSse2(const GrainJob& job, int32_t firstRow, int32_t rowCount) {
  PixelGrainVector<4>::RenderZone(job, firstRow, rowCount);
}

}  // namespace veltrane
