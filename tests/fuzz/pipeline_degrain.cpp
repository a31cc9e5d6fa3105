// Veltrane's grain filter on a random record and tiny random frames: the
// bytes do not depend on the zone count, and a render's output is opaque.
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const veltrane::CntrlRecord record = fuzz::FuzzedRecord(in, veltrane::SetGrainDefaults, veltrane::GrainFieldTable());
  const bool preview = in.ConsumeBool();
  const int32_t zones = in.ConsumeIntegralInRange<int32_t>(2, cv::kMaxZoneThreads);
  fuzz::Frames frames;
  frames.width = in.ConsumeIntegralInRange<int32_t>(1, 19);
  frames.height = in.ConsumeIntegralInRange<int32_t>(1, 19);
  const std::vector<uint8_t> source = fuzz::FuzzedFrame(in, frames.width, frames.height);
  frames.first = source.data();

  const fuzz::Outputs one = fuzz::RunDegrain(record, frames, preview, 1);
  const fuzz::Outputs many = fuzz::RunDegrain(record, frames, preview, zones);
  FUZZ_CHECK(one == many);
  if (!preview) FUZZ_CHECK(fuzz::Opaque(one[0]));
  return 0;
}
