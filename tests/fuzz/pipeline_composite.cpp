// Corvaline's composite on a random record and tiny random frames: the bytes
// do not depend on the zone count, and the written matte stays a matte.
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const corvaline::CntrlRecord record =
      fuzz::FuzzedRecord(in, corvaline::SetCompositorDefaults, corvaline::CompositorFieldTable());
  const bool preview = in.ConsumeBool();
  const bool withMatte = in.ConsumeBool();
  const int32_t zones = in.ConsumeIntegralInRange<int32_t>(2, cv::kMaxZoneThreads);
  fuzz::Frames frames;
  frames.width = in.ConsumeIntegralInRange<int32_t>(1, 19);
  frames.height = in.ConsumeIntegralInRange<int32_t>(1, 19);
  const std::vector<uint8_t> fg = fuzz::FuzzedFrame(in, frames.width, frames.height);
  const std::vector<uint8_t> bg = fuzz::FuzzedFrame(in, frames.width, frames.height);
  frames.first = fg.data();
  frames.second = bg.data();

  const fuzz::Outputs one = fuzz::RunComposite(record, frames, preview, withMatte, 1);
  const fuzz::Outputs many = fuzz::RunComposite(record, frames, preview, withMatte, zones);
  FUZZ_CHECK(one == many);
  // The matte image holds the same value in its three colour bytes.
  if (preview)
    for (size_t i = 0; i < one[1].size(); i += cv::kBytesPerPixel)
      FUZZ_CHECK(one[1][i] == one[1][i + 1] && one[1][i] == one[1][i + 2]);
  return 0;
}
