// Tessamar's correction pass: a foreground shot against an uneven blue
// backing, corrected against a reference frame of the same uneven backing.
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench.h"
#include "framework/depth.h"
#include "framework/frame.h"
#include "framework/zones.h"
#include "effects/tessamar/correct.h"
#include "effects/tessamar/record.h"

namespace {

// The job is built from raw pointers into these three vectors, so they get their final size before
// it is made and must not be resized or reassigned afterwards.
struct CorrectCase {
  std::vector<uint8_t> foreground, reference, output;
  tessamar::CorrectJob job;
};

// RunZones hands the case back as an untyped pointer, so the cast here has to name the same type
// as the c.get() passed in the run lambda; nothing checks that the two agree.
int PrepareCorrect(void* plugin, cv::EngineState&, cv::ZonePass* passes) {
  return tessamar::CorrectPasses(static_cast<CorrectCase*>(plugin)->job, passes);
}

// The backing darkens towards the corners (a vignette of up to 30 %); the
// foreground frame shows the same backing with a figure in the middle.
void FillShots(std::vector<uint8_t>& foreground, std::vector<uint8_t>& reference) {
  // Both frames must already have their full size, because the pixels are written through data()
  // without a bounds check.
  for (int y = 0; y < bench::kHeight; ++y)
    for (int x = 0; x < bench::kWidth; ++x) {
      const size_t at = cv::RowOffset(bench::kWidth, y) + size_t(x) * cv::kBytesPerPixel;
      const double dx = (x - bench::kWidth / 2) / double(bench::kWidth),
                   dy = (y - bench::kHeight / 2) / double(bench::kHeight);
      // The offsets run from -0.5 to just under 0.5, so the centre gets 1.0, the middle of an edge
      // 0.85 and a corner 1 - 0.6 * (0.25 + 0.25) = 0.7. Backing blue thus falls from 200 to about
      // 140, and no channel can leave the byte range.
      const double light = 1.0 - 0.6 * (dx * dx + dy * dy);
      uint8_t* ref = reference.data() + at;
      ref[cv::kRed] = uint8_t(50 * light);
      ref[cv::kGreen] = uint8_t(100 * light);
      ref[cv::kBlue] = uint8_t(200 * light);
      ref[cv::kFourth] = 255;
      uint8_t* fg = foreground.data() + at;
      // Copying the finished reference pixel makes the two shots identical byte for byte outside
      // the figure, fourth byte included.
      std::memcpy(fg, ref, cv::kBytesPerPixel);
      // The figure is an ellipse with half axes of 450 and 380 pixels; a pixel exactly 450 to the
      // right of the centre gives 1.0 and still belongs to the backing.
      const double fx = (x - bench::kWidth / 2) / 450.0, fy = (y - bench::kHeight / 2) / 380.0;
      if (fx * fx + fy * fy < 1.0) {
        // The figure has one flat colour without the vignette; its fourth byte stays 255 from the
        // copy above.
        fg[cv::kRed] = 200;
        fg[cv::kGreen] = 150;
        fg[cv::kBlue] = 120;
      }
    }
}

// Allocation, drawing and job building happen once in the outer lambda, and the returned routine
// contains only the zone run. It captures the shared pointer by value, which keeps the frames
// behind the job's pointers alive.
bench::KernelRegistration correctCase("tessamar", "foreground + uneven reference", [](cv::Kernel kernel) {
  auto c = std::make_shared<CorrectCase>();
  const size_t bytes = cv::FrameBytes(bench::kWidth, bench::kHeight);
  c->foreground.resize(bytes);
  c->reference.resize(bytes);
  c->output.resize(bytes);
  FillShots(c->foreground, c->reference);
  bench::ShareFrame("tessamar-foreground", c->foreground);
  bench::ShareFrame("tessamar-reference", c->reference);
  tessamar::CntrlRecord record;
  // The record is an uninitialised local, so it is cleared first; a byte that SetScreenDefaults
  // does not write is then 0 instead of stack garbage.
  std::memset(&record, 0, sizeof record);
  tessamar::SetScreenDefaults(record);
  tessamar::CorrectBuffers buffers;
  buffers.foreground = c->foreground.data();
  buffers.reference = c->reference.data();
  buffers.output = c->output.data();
  c->job = tessamar::MakeCorrectJob(record, tessamar::CorrectMode::kRender, buffers, bench::kWidth, bench::kHeight,
                                   kernel);
  return [c](int zoneCount) {
    // A new engine state for each run keeps one run from inheriting anything from the run before;
    // the job and the frames are reused.
    cv::EngineState state;
    state.zoneCount = zoneCount;
    cv::RunZones(state, PrepareCorrect, c.get(), cv::ZoneHostCalls{}, cv::NativeZonePlatform());
  };
});

// The same shots widened to 16 bits through the 16-bit pass (coverages by
// formula), per kernel.
struct DeepCorrectCase {
  std::vector<uint16_t> foreground, reference, output;
  tessamar::DeepCorrectJob job;
};
int PrepareDeepCorrect(void* plugin, cv::EngineState&, cv::ZonePass* passes) {
  return tessamar::CorrectPasses(static_cast<DeepCorrectCase*>(plugin)->job, passes);
}

bench::KernelRegistration deepCorrectCase("tessamar", "16-bit, foreground + uneven reference", [](cv::Kernel kernel) {
  auto c = std::make_shared<DeepCorrectCase>();
  // This byte count of an 8-bit frame also serves as the element count of the deep frames, which
  // hold one uint16_t per channel value and so take twice the memory.
  const size_t bytes = cv::FrameBytes(bench::kWidth, bench::kHeight);
  std::vector<uint8_t> foreground(bytes), reference(bytes);
  FillShots(foreground, reference);
  const auto widen = [](const std::vector<uint8_t>& frame) {
    std::vector<uint16_t> deep(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) deep[i] = cv::Widen8To16(frame[i]);
    return deep;
  };
  c->foreground = widen(foreground);
  c->reference = widen(reference);
  c->output.resize(bytes);
  tessamar::CntrlRecord record;
  std::memset(&record, 0, sizeof record);
  tessamar::SetScreenDefaults(record);
  tessamar::DeepCorrectBuffers buffers;
  // The pointers are read only after the assignments above, since assigning a widened vector can
  // replace the storage behind data().
  buffers.foreground = c->foreground.data();
  buffers.reference = c->reference.data();
  buffers.output = c->output.data();
  c->job = tessamar::MakeDeepCorrectJob(record, tessamar::CorrectMode::kRender, buffers, bench::kWidth, bench::kHeight,
                                       kernel);
  // Only the deep case is captured; the 8-bit frames were needed for widening alone and are freed
  // when the setup returns.
  return bench::FrameRoutine([c](int zoneCount) {
    cv::EngineState state;
    state.zoneCount = zoneCount;
    cv::RunZones(state, PrepareDeepCorrect, c.get(), cv::ZoneHostCalls{}, cv::NativeZonePlatform());
  });
});

}  // namespace
