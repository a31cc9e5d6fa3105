// Runs the three pipelines at 8 and at 16 bits on the same pictures: 8-bit
// inputs widened exactly (v x 257) for the 16-bit run, whose output is then
// narrowed by round(x / 257) for comparison.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "effects/corvaline/composite.h"
#include "effects/tessamar/correct.h"
#include "effects/veltrane/filter.h"
#include "framework/depth.h"
#include "framework/image.h"
#include "framework/zones.h"
#include "tests/unit/veltrane/zone_run.h"

namespace deep_run {

using cv::DeepImage;
// An 8-bit sample survives the round trip through both helpers: 200 widens to 200 x 257 = 51400,
// and 51400 / 257 narrows back to 200. The ends map to the ends, 0 to 0 and 255 to 65535.
inline DeepImage Widen(const cv::Image& image) { return cv::Widened(image); }
inline cv::Image Narrow(const DeepImage& deep) { return cv::Narrowed(deep); }

// Nothing here ties `Run` to `prepare`, so each caller must pair a run type with the prepare
// function of the same depth.
template <class Run, class Prepare>
void RunWith(Run& run, Prepare prepare, void* controls) {
  cv::EngineState state;
  // Both depths use the same single zone, so a difference between their outputs cannot come from a
  // different split.
  state.zoneCount = 1;
  state.controls = controls;
  // The state is local here and the callers read their output right afterwards, so the zones have
  // to be finished when this returns.
  cv::RunZones(state, prepare, &run, cv::ZoneHostCalls{}, cv::NativeZonePlatform());
}

// Corvaline in render mode (matte in the fourth sample where the record asks).
inline cv::Image Composite8(corvaline::CntrlRecord record, const cv::Image& fg, const cv::Image& bg) {
  cv::Image out(fg.width, fg.height);
  auto run = std::make_unique<corvaline::CompositorRun>();
  // The run borrows these pointers, so all three pictures must outlive it. The size comes from
  // `fg` alone; `bg` needs the same dimensions.
  run->images = {fg.pixels.data(), bg.pixels.data(), out.pixels.data(), nullptr, fg.width, fg.height};
  // `record` is a by-value copy, so its address fits the non-const `void*` and the caller's record
  // cannot be changed through it.
  RunWith(*run, corvaline::PrepareCompositorPasses, &record);
  return out;
}
inline DeepImage Composite16(corvaline::CntrlRecord record, const DeepImage& fg, const DeepImage& bg) {
  DeepImage out(fg.width, fg.height);
  auto run = std::make_unique<corvaline::DeepCompositorRun>();
  run->images = {fg.samples.data(), bg.samples.data(), out.samples.data(), nullptr, fg.width, fg.height};
  RunWith(*run, corvaline::PrepareDeepCompositorPasses, &record);
  return out;
}

// Veltrane and Tessamar in render mode.
// `keepMask`: Veltrane's render without its last pass, so the destination's
// fourth sample keeps the filter-area mask.
template <class Job>
void RunPassesOf(const Job& job, int (*passesOf)(const Job&, cv::ZonePass*), bool keepMask = false) {
  cv::ZonePass passes[cv::kMaxPasses];
  const int count = passesOf(job, passes);
  // Only the entries `passesOf` filled are run. With a count of 4, `keepMask` runs the first 3 and
  // leaves out the fourth.
  zone_run::RunPasses(passes, keepMask ? count - 1 : count, 1);
}
inline cv::Image Degrain8(const veltrane::CntrlRecord& record, const cv::Image& source, bool keepMask = false) {
  cv::Image out(source.width, source.height);
  veltrane::GrainBuffers buffers;
  buffers.source = source.pixels.data();
  buffers.destination = out.pixels.data();
  const auto job = veltrane::MakeGrainJob(record, veltrane::GrainMode::kRender, buffers, source.width, source.height);
  // The explicit job type fixes the function pointer's signature and so selects the `GrainPasses`
  // for this depth; `Degrain16` passes the same name with its deep job.
  RunPassesOf<veltrane::GrainJob>(job, veltrane::GrainPasses, keepMask);
  return out;
}
inline DeepImage Degrain16(const veltrane::CntrlRecord& record, const DeepImage& source, bool keepMask = false) {
  DeepImage out(source.width, source.height);
  veltrane::DeepGrainBuffers buffers;
  buffers.source = source.samples.data();
  buffers.destination = out.samples.data();
  const auto job =
      veltrane::MakeDeepGrainJob(record, veltrane::GrainMode::kRender, buffers, source.width, source.height);
  RunPassesOf<veltrane::DeepGrainJob>(job, veltrane::GrainPasses, keepMask);
  return out;
}
// `coverage`: a preview run that also writes the coverage image there.
inline cv::Image Correct8(const tessamar::CntrlRecord& record, const cv::Image& fg, const cv::Image& reference,
                          cv::Image* coverage = nullptr) {
  cv::Image out(fg.width, fg.height);
  tessamar::CorrectBuffers buffers;
  buffers.foreground = fg.pixels.data();
  buffers.reference = reference.pixels.data();
  buffers.output = out.pixels.data();
  // The assignment replaces the caller's image, so it must come before `data()` is taken below, or
  // the job would hold a pointer to the old pixels.
  if (coverage) *coverage = cv::Image(fg.width, fg.height);
  buffers.coverage = coverage ? coverage->pixels.data() : nullptr;
  // Asking for coverage also changes the mode, so the returned picture is then the preview's
  // output, not the render's.
  const auto mode = coverage ? tessamar::CorrectMode::kPreview : tessamar::CorrectMode::kRender;
  const auto job = tessamar::MakeCorrectJob(record, mode, buffers, fg.width, fg.height);
  RunPassesOf<tessamar::CorrectJob>(job, tessamar::CorrectPasses);
  return out;
}
inline DeepImage Correct16(const tessamar::CntrlRecord& record, const DeepImage& fg, const DeepImage& reference,
                           DeepImage* coverage = nullptr) {
  DeepImage out(fg.width, fg.height);
  tessamar::DeepCorrectBuffers buffers;
  buffers.foreground = fg.samples.data();
  buffers.reference = reference.samples.data();
  buffers.output = out.samples.data();
  if (coverage) *coverage = DeepImage(fg.width, fg.height);
  buffers.coverage = coverage ? coverage->samples.data() : nullptr;
  // This is the same choice as in `Correct8`: pass `coverage` at both depths or at neither, or a
  // preview gets compared with a render.
  const auto mode = coverage ? tessamar::CorrectMode::kPreview : tessamar::CorrectMode::kRender;
  const auto job = tessamar::MakeDeepCorrectJob(record, mode, buffers, fg.width, fg.height);
  RunPassesOf<tessamar::DeepCorrectJob>(job, tessamar::CorrectPasses);
  return out;
}

}  // namespace deep_run
