// Veltrane's row routines, eight pixels per step in AVX2 lanes (8-bit samples;
// the 16-bit ones are in filter_deep_avx2.cpp).
#include "effects/veltrane/filter_kernels.h"
#include "effects/veltrane/filter_vector.h"

namespace veltrane {

void ClassifyRowAvx2(const GrainJob& job, int32_t row) { PixelGrainVector<8>::ClassifyRow(job, row); }
void FilterRowAvx2(const GrainJob& job, int32_t row) { PixelGrainVector<8>::FilterRow(job, row); }
void OpaqueRowAvx2(const GrainJob& job, int32_t row) { PixelGrainVector<8>::OpaqueRow(job, row); }
void RenderZoneAvx2(const GrainJob& job, int32_t firstRow, int32_t rowCount) {
  PixelGrainVector<8>::RenderZone(job, firstRow, rowCount);
}

}  // namespace veltrane
