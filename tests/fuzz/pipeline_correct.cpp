// Tessamar's backing correction on a random record and tiny random frames
// (with or without a screen reference): the bytes do not depend on the zone
// count, and the output's fourth byte is always 255.
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const tessamar::CntrlRecord record = fuzz::FuzzedRecord(in, tessamar::SetScreenDefaults, tessamar::ScreenFieldTable());
  const bool preview = in.ConsumeBool();
  const bool withReference = in.ConsumeIntegralInRange(0, 7) != 0;
  const int32_t zones = in.ConsumeIntegralInRange<int32_t>(2, cv::kMaxZoneThreads);
  fuzz::Frames frames;
  frames.width = in.ConsumeIntegralInRange<int32_t>(1, 19);
  frames.height = in.ConsumeIntegralInRange<int32_t>(1, 19);
  const std::vector<uint8_t> fg = fuzz::FuzzedFrame(in, frames.width, frames.height);
  const std::vector<uint8_t> ref = fuzz::FuzzedFrame(in, frames.width, frames.height);
  frames.first = fg.data();
  frames.second = withReference ? ref.data() : nullptr;

  const fuzz::Outputs one = fuzz::RunCorrect(record, frames, preview, 1);
  const fuzz::Outputs many = fuzz::RunCorrect(record, frames, preview, zones);
  FUZZ_CHECK(one == many);
  FUZZ_CHECK(fuzz::Opaque(one[0]));
  return 0;
}
