// Veltrane: the three passes through every vector kernel against the scalar
// routines, all passes in order over all rows, every output byte compared.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/veltrane/filter.h"
#include "effects/veltrane/parameters.h"
#include "effects/veltrane/record.h"
#include "tests/checkasm/checkasm.h"

namespace {

using checkasm::RecordKind;
using veltrane::CntrlRecord;
using veltrane::GrainMode;

CntrlRecord RandomRecord(checkasm::Rng& rng, RecordKind kind) {
  CntrlRecord r;
  std::memset(&r, 0, sizeof r);
  veltrane::SetGrainDefaults(r);
  veltrane::ApplyBackingColor(r, rng.Between(20, 220), rng.Between(20, 220), rng.Between(20, 220));
  // Slider steps, or the Black Matte fit's quotients.
  r.matteDensity = rng.OneIn(2) ? 0.02f * rng.Below(101) : float(200 + rng.Below(55)) / float(126 + rng.Below(129));
  if (rng.OneIn(4)) r.matteDensity = 1.0f;  // the factory value, which the kernels compute apart
  r.blackGloss = rng.OneIn(2) ? float(rng.Below(51)) : 0.25f * rng.Below(200);
  r.masterOffset = float(rng.Below(30));
  r.redOffset = float(rng.Below(20) - 10);
  r.greenOffset = rng.Uniform(-10.0f, 10.0f);
  r.blueOffset = float(rng.Below(20) - 10);
  // Every float field of the record takes typed, foreign and non-finite values.
  static const std::vector<uint16_t> floats = checkasm::FloatFields(veltrane::GrainFieldTable());
  switch (kind) {
    case RecordKind::kFactoryBased: break;
    case RecordKind::kTyped: checkasm::SetAnyFloatField(rng, floats, r, checkasm::Typed(rng)); break;
    case RecordKind::kForeign:
      checkasm::SetAnyFloatField(rng, floats, r, checkasm::AnyFloat(rng));
      if (rng.OneIn(2)) r.backingGreen = checkasm::AnyInt16(rng);
      if (rng.OneIn(3)) r.screenColor = static_cast<int16_t>(rng.Between(-1, 4));
      break;
    default: checkasm::SetAnyFloatField(rng, floats, r, checkasm::NonFinite(rng)); break;
  }
  return r;
}

// The destination (render), or the filtered image, the filter area and the
// matte (preview).
using Outputs = std::vector<cv::Image>;

Outputs Render(const CntrlRecord& r, GrainMode mode, const cv::Image& source, cv::Kernel kernel, cv::Kernel& used) {
  const int32_t w = source.width, h = source.height;
  Outputs out{checkasm::Garbage(1, w, h), checkasm::Garbage(2, w, h), checkasm::Garbage(3, w, h),
              checkasm::Garbage(4, w, h)};
  veltrane::GrainBuffers buffers;
  buffers.source = source.pixels.data();
  if (mode == GrainMode::kRender) {
    buffers.destination = out[0].pixels.data();
  } else {
    buffers.filtered = out[1].pixels.data();
    buffers.filterArea = out[2].pixels.data();
    buffers.matte = out[3].pixels.data();
  }
  const veltrane::GrainJob job = veltrane::MakeGrainJob(r, mode, buffers, w, h, kernel);
  used = job.tabulated ? job.kernel : cv::Kernel::kScalar;
  cv::ZonePass passes[cv::kMaxPasses];
  const int count = veltrane::GrainPasses(job, passes);
  for (int p = 0; p < count; ++p)
    for (int32_t row = 0; row < h; ++row) passes[p].processRow(passes[p].job, row);
  return out;
}

class GrainKernels : public testing::TestWithParam<GrainMode> {};

TEST_P(GrainKernels, EveryKernelGivesTheScalarBytes) {
  const std::vector<cv::Kernel> kernels = checkasm::VectorKernels();
  if (kernels.empty()) GTEST_SKIP() << "no vector kernel on this CPU";
  const GrainMode mode = GetParam();
  checkasm::Rng rng{mode == GrainMode::kPreview ? 21u : 22u};
  checkasm::PathTally tally;
  int trial = 0;
  for (int32_t width : checkasm::Widths()) {
    const RecordKind kind = checkasm::KindOf(trial++);
    const CntrlRecord r = RandomRecord(rng, kind);
    const int32_t height = rng.Between(1, width > 100 ? 6 : 9);
    const int backing[3] = {r.backingRed, r.backingGreen, r.backingBlue};
    const cv::Image source = checkasm::MixedFrame(rng, width, height, backing, rng.OneIn(2) ? 3 : 12);
    // Factory-based records take the vector classification.
    ASSERT_NO_FATAL_FAILURE(checkasm::CompareWithScalar(
        kernels, kind, checkasm::FrameName(width, height), kind == RecordKind::kFactoryBased, tally,
        [&](cv::Kernel kernel, cv::Kernel& used) { return Render(r, mode, source, kernel, used); }));
  }
  std::printf("classification paths (filtering is vector for every record): %s\n", tally.Text().c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, GrainKernels, testing::Values(GrainMode::kPreview, GrainMode::kRender),
                         [](const testing::TestParamInfo<GrainMode>& info) {
                           return info.param == GrainMode::kPreview ? "Preview" : "Render";
                         });

}  // namespace
