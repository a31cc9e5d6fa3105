// Each effect's run, job and buffers at the sample depth of the pictures I
// (cv::Image: 8 bits, cv::DeepImage: 16), for the programs that render any
// of the three effects at either depth through one template: the render
// commands (tools/corvaline) and the setup page (hosts/web).
#pragma once

#include "effects/corvaline/composite.h"
#include "effects/corvaline/shared_tables.h"
#include "effects/tessamar/correct.h"
#include "effects/veltrane/filter.h"
#include "framework/image.h"

namespace effects {

template <class I>
struct Pipelines;

template <>
struct Pipelines<cv::Image> {
  using CompositorRun = corvaline::CompositorRun;
  static constexpr cv::PreparePasses kPrepareCompositor = corvaline::PrepareCompositorPasses;
  using GrainBuffers = veltrane::GrainBuffers;
  using GrainJob = veltrane::GrainJob;
  static GrainJob MakeGrainJob(const veltrane::CntrlRecord& r, veltrane::GrainMode m, const GrainBuffers& b, int w,
                               int h) {
    return veltrane::MakeGrainJob(r, m, b, w, h);
  }
  using CorrectBuffers = tessamar::CorrectBuffers;
  using CorrectJob = tessamar::CorrectJob;
  static CorrectJob MakeCorrectJob(const tessamar::CntrlRecord& r, tessamar::CorrectMode m, const CorrectBuffers& b,
                                   int w, int h) {
    return tessamar::MakeCorrectJob(r, m, b, w, h);
  }
};

// At 16 bits the compositor's tables (65536 entries each) are shared between
// the renders of one record.
template <>
struct Pipelines<cv::DeepImage> {
  using CompositorRun = corvaline::SharedDeepCompositorRun;
  static constexpr cv::PreparePasses kPrepareCompositor = corvaline::PrepareSharedDeepCompositorPasses;
  using GrainBuffers = veltrane::DeepGrainBuffers;
  using GrainJob = veltrane::DeepGrainJob;
  static GrainJob MakeGrainJob(const veltrane::CntrlRecord& r, veltrane::GrainMode m, const GrainBuffers& b, int w,
                               int h) {
    return veltrane::MakeDeepGrainJob(r, m, b, w, h);
  }
  using CorrectBuffers = tessamar::DeepCorrectBuffers;
  using CorrectJob = tessamar::DeepCorrectJob;
  static CorrectJob MakeCorrectJob(const tessamar::CntrlRecord& r, tessamar::CorrectMode m, const CorrectBuffers& b,
                                   int w, int h) {
    return tessamar::MakeDeepCorrectJob(r, m, b, w, h);
  }
};

}  // namespace effects
