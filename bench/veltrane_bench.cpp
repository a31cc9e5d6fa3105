// Veltrane's render passes (classify, filter, opaque) on a grainy blue
// backing with a foreground figure in the middle.
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench.h"
#include "framework/depth.h"
#include "framework/frame.h"
#include "framework/zones.h"
#include "effects/veltrane/filter.h"
#include "effects/veltrane/record.h"

namespace {

// Owns the frames that the job's buffer pointers refer to, so both vectors must keep their storage
// once the job is made.
struct DegrainCase {
  std::vector<uint8_t> source, destination;
  veltrane::GrainJob job;
};

// Restores the case type from the untyped pointer given to RunZones and passes on the result of
// GrainPasses; the cast must match the type behind c.get() below.
int PrepareDegrain(void* plugin, cv::EngineState&, cv::ZonePass* passes) {
  return veltrane::GrainPasses(static_cast<DegrainCase*>(plugin)->job, passes);
}

// Factory backing (50, 100, 200) with up to +-4 of grain per channel; an
// ellipse of skin-coloured foreground covers about a fifth of the frame.
void FillGrainyShot(std::vector<uint8_t>& frame) {
  // The fixed seed restarts the sequence on each call, so the 8-bit and the 16-bit case get the
  // same picture, whichever kernel runs.
  uint32_t seed = 12345;
  auto grain = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    // The remainder 0..8 is shifted to -4..4: a top byte of 255 gives 255 % 9 = 3, hence -1.
    return int((seed >> 24) % 9) - 4;
  };
  for (int y = 0; y < bench::kHeight; ++y)
    for (int x = 0; x < bench::kWidth; ++x) {
      uint8_t* px = frame.data() + cv::RowOffset(bench::kWidth, y) + size_t(x) * cv::kBytesPerPixel;
      const double dx = (x - bench::kWidth / 2) / 500.0, dy = (y - bench::kHeight / 2) / 400.0;
      const bool figure = dx * dx + dy * dy < 1.0;
      // Three separate draws make the grain independent per channel, and their order is part of
      // the picture. The results stay between 50 - 4 = 46 and 210 + 4 = 214, so the byte casts
      // need no clamping.
      px[cv::kRed] = uint8_t((figure ? 210 : 50) + grain());
      px[cv::kGreen] = uint8_t((figure ? 160 : 100) + grain());
      px[cv::kBlue] = uint8_t((figure ? 130 : 200) + grain());
      px[cv::kFourth] = 255;
    }
}

// The factory record with a master offset of 4 (the grain's reach).
veltrane::CntrlRecord BenchRecord() {
  veltrane::CntrlRecord record;
  std::memset(&record, 0, sizeof record);
  veltrane::SetGrainDefaults(record);
  // Set after the defaults, which could otherwise overwrite it.
  record.masterOffset = 4.0f;
  return record;
}

// The setup lambda draws the shot and builds the job once for the given kernel; the routine it
// returns holds the case through a shared pointer and does nothing but run the zones.
bench::KernelRegistration degrainCase("veltrane", "render passes, grainy backing + figure", [](cv::Kernel kernel) {
  auto c = std::make_shared<DegrainCase>();
  c->source.resize(cv::FrameBytes(bench::kWidth, bench::kHeight));
  c->destination.resize(c->source.size());
  FillGrainyShot(c->source);
  bench::ShareFrame("veltrane-source", c->source);
  veltrane::GrainBuffers buffers;
  buffers.source = c->source.data();
  buffers.destination = c->destination.data();
  // The record is a temporary that ends with this statement, so the job must take what it needs
  // from it during the call.
  c->job = veltrane::MakeGrainJob(BenchRecord(), veltrane::GrainMode::kRender, buffers, bench::kWidth, bench::kHeight, kernel);
  return [c](int zoneCount) {
    cv::EngineState state;
    state.zoneCount = zoneCount;
    cv::RunZones(state, PrepareDegrain, c.get(), cv::ZoneHostCalls{}, cv::NativeZonePlatform());
  };
});

// The same shot widened to 16 bits through the 16-bit passes (the
// classification by formula), per kernel.
struct DeepDegrainCase {
  // One uint16_t per channel value, so these vectors have as many elements as the 8-bit frame has
  // bytes.
  std::vector<uint16_t> source, destination;
  veltrane::DeepGrainJob job;
};
int PrepareDeepDegrain(void* plugin, cv::EngineState&, cv::ZonePass* passes) {
  return veltrane::GrainPasses(static_cast<DeepDegrainCase*>(plugin)->job, passes);
}

bench::KernelRegistration deepDegrainCase("veltrane", "16-bit, render passes, grainy backing + figure",
                                          [](cv::Kernel kernel) {
  auto c = std::make_shared<DeepDegrainCase>();
  std::vector<uint8_t> shot(cv::FrameBytes(bench::kWidth, bench::kHeight));
  FillGrainyShot(shot);
  c->source.resize(shot.size());
  // All four channels are widened alike, the fourth included, so the deep source keeps the channel
  // order of the 8-bit shot.
  for (size_t i = 0; i < shot.size(); ++i) c->source[i] = cv::Widen8To16(shot[i]);
  c->destination.resize(shot.size());
  veltrane::DeepGrainBuffers buffers;
  // Taken after both vectors have been resized, because resizing may move their storage.
  buffers.source = c->source.data();
  buffers.destination = c->destination.data();
  c->job = veltrane::MakeDeepGrainJob(BenchRecord(), veltrane::GrainMode::kRender, buffers, bench::kWidth,
                                      bench::kHeight, kernel);
  // The 8-bit shot is not captured and is freed when the setup returns; later runs need only the
  // deep frames and the job.
  return bench::FrameRoutine([c](int zoneCount) {
    cv::EngineState state;
    state.zoneCount = zoneCount;
    cv::RunZones(state, PrepareDeepDegrain, c.get(), cv::ZoneHostCalls{}, cv::NativeZonePlatform());
  });
});

}  // namespace
