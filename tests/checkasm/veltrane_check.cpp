// Veltrane: the three passes through every vector kernel against the scalar
// routines, all passes in order over all rows, every output byte compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "effects/veltrane/filter.h"
#include "effects/veltrane/filter_kernels.h"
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

// The kernel of a job's classification (the vector classification holds
// for some records only).
cv::Kernel ClassificationKernel(const veltrane::GrainJob& job) { return job.tabulated ? job.kernel : cv::Kernel::kScalar; }
cv::Kernel ClassificationKernel(const veltrane::DeepGrainJob& job) {
  return job.inLanes ? job.kernel : cv::Kernel::kScalar;
}

// Renders all passes in order over all rows with the job `makeJob` makes of
// the buffers (MakeGrainJob, MakeDeepGrainJob): the outputs as images of
// bytes (twice as wide at 16 bits), `used` the kernel of the classification.
// With zoneCount > 0, a render whose job has the one-pass zone routine runs
// that routine over each zone of that split instead.
template <class Buffers, class Sample, class MakeJob>
Outputs RenderWith(GrainMode mode, const Sample* source, int32_t w, int32_t h, cv::Kernel& used, MakeJob makeJob,
                   int32_t zoneCount = 0) {
  const int32_t bytesWide = w * int32_t(sizeof(Sample));
  Outputs out{checkasm::Garbage(1, bytesWide, h), checkasm::Garbage(2, bytesWide, h),
              checkasm::Garbage(3, bytesWide, h), checkasm::Garbage(4, bytesWide, h)};
  auto samples = [&out](int i) { return reinterpret_cast<Sample*>(out[size_t(i)].pixels.data()); };
  Buffers buffers;
  buffers.source = source;
  if (mode == GrainMode::kRender) {
    buffers.destination = samples(0);
  } else {
    buffers.filtered = samples(1);
    buffers.filterArea = samples(2);
    buffers.matte = samples(3);
  }
  const auto job = makeJob(buffers);
  used = ClassificationKernel(job);
  cv::ZonePass passes[cv::kMaxPasses];
  const int count = veltrane::GrainPasses(job, passes);
  if (zoneCount > 0 && count > 0 && passes[0].processZone) {
    for (int32_t z = 0; z < zoneCount; ++z) {
      const cv::ZoneRange zone = cv::ZoneRows(h, zoneCount, z);
      if (zone.rowCount > 0) passes[0].processZone(passes[0].job, zone.firstRow, zone.rowCount);
    }
    return out;
  }
  for (int p = 0; p < count; ++p)
    for (int32_t row = 0; row < h; ++row) passes[p].processRow(passes[p].job, row);
  return out;
}

Outputs Render(const CntrlRecord& r, GrainMode mode, const cv::Image& source, cv::Kernel kernel, cv::Kernel& used,
               int32_t zoneCount = 0) {
  return RenderWith<veltrane::GrainBuffers>(
      mode, source.pixels.data(), source.width, source.height, used,
      [&](const veltrane::GrainBuffers& b) {
        return veltrane::MakeGrainJob(r, mode, b, source.width, source.height, kernel);
      },
      zoneCount);
}

// Black pixels among them (no matte value; the vector rows tell them from
// pixels of the area by the matte value, not by their limits).
cv::Image WithBlackPixels(checkasm::Rng& rng, cv::Image image) {
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x)
      if (rng.OneIn(40)) std::memset(image.At(x, y), 0, 3);
  return image;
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
    const cv::Image source = WithBlackPixels(rng, checkasm::MixedFrame(rng, width, height, backing, rng.OneIn(2) ? 3 : 12));
    // Factory-based records take the vector classification.
    ASSERT_NO_FATAL_FAILURE(checkasm::CompareWithScalar(
        kernels, kind, checkasm::FrameName(width, height), kind == RecordKind::kFactoryBased, tally,
        [&](cv::Kernel kernel, cv::Kernel& used) { return Render(r, mode, source, kernel, used); }));
  }
  std::printf("classification paths (filtering is vector for every record): %s\n", tally.Text().c_str());
}

// The 16-bit rows: frames of the same kind with every sample moved off the
// multiples of 257 (half of them, so that the widened levels stay too); the
// outputs compared as bytes (an image of twice the width holds a 16-bit
// frame's bytes).
cv::DeepImage DeepFrame(checkasm::Rng& rng, const cv::Image& frame) {
  cv::DeepImage deep = cv::Widened(frame);
  const bool exact = rng.OneIn(2);
  for (uint16_t& v : deep.samples)
    if (!exact) v = static_cast<uint16_t>(std::min(65535, std::max(0, int(v) + rng.Below(257) - 128)));
  return deep;
}

Outputs DeepRender(const CntrlRecord& r, GrainMode mode, const cv::DeepImage& source, cv::Kernel kernel,
                   cv::Kernel& used, int32_t zoneCount = 0) {
  return RenderWith<veltrane::DeepGrainBuffers>(
      mode, source.samples.data(), source.width, source.height, used,
      [&](const veltrane::DeepGrainBuffers& b) {
        return veltrane::MakeDeepGrainJob(r, mode, b, source.width, source.height, kernel);
      },
      zoneCount);
}

TEST_P(GrainKernels, EveryDeepKernelGivesTheScalarBytes) {
  const std::vector<cv::Kernel> kernels = checkasm::VectorKernels();
  if (kernels.empty()) GTEST_SKIP() << "no vector kernel on this CPU";
  const GrainMode mode = GetParam();
  checkasm::Rng rng{mode == GrainMode::kPreview ? 23u : 24u};
  checkasm::PathTally tally;
  int trial = 0;
  for (int32_t width : checkasm::Widths()) {
    const RecordKind kind = checkasm::KindOf(trial++);
    CntrlRecord r = RandomRecord(rng, kind);
    // A backing channel of 0 (explained levels that are exact integers, met
    // by the widened frames) or levels beyond 8 bits (the matte level 0 for
    // the smallest matte values, met by dark pixels under a high offset).
    if (rng.OneIn(3)) (rng.OneIn(2) ? r.backingRed : r.backingGreen) = 0;
    if (rng.OneIn(6)) {
      r.backingRed = r.backingGreen = r.backingBlue = static_cast<int16_t>(rng.Between(256, 32767));
      r.masterOffset = float(rng.Between(30, 60));  // dark pixels without residuals
    }
    const int32_t height = rng.Between(1, width > 100 ? 6 : 9);
    const int backing[3] = {r.backingRed, r.backingGreen, r.backingBlue};
    const cv::DeepImage source =
        DeepFrame(rng, WithBlackPixels(rng, checkasm::MixedFrame(rng, width, height, backing, rng.OneIn(2) ? 3 : 12)));
    ASSERT_NO_FATAL_FAILURE(checkasm::CompareWithScalar(
        kernels, kind, checkasm::FrameName(width, height), kind == RecordKind::kFactoryBased, tally,
        [&](cv::Kernel kernel, cv::Kernel& used) { return DeepRender(r, mode, source, kernel, used); }));
  }
  // The smallest matte values of a backing beyond 8 bits (L = 30000 x 257):
  // a sweep of the dominant channel over them, with nothing in the others.
  CntrlRecord r = RandomRecord(rng, RecordKind::kFactoryBased);
  r.backingRed = r.backingGreen = r.backingBlue = 0;
  (r.screenColor == cv::kRedScreen ? r.backingRed : r.screenColor == cv::kGreenScreen ? r.backingGreen : r.backingBlue) = 30000;
  r.matteDensity = r.blackGloss = r.masterOffset = r.redOffset = r.greenOffset = r.blueOffset = 0.0f;
  cv::DeepImage sweep(300, 3);
  const int dominant = r.screenColor == cv::kRedScreen ? cv::kRed : r.screenColor == cv::kGreenScreen ? cv::kGreen : cv::kBlue;
  for (int32_t y = 0; y < sweep.height; ++y)
    for (int32_t x = 0; x < sweep.width; ++x) sweep.At(x, y)[dominant] = uint16_t(x);
  ASSERT_NO_FATAL_FAILURE(checkasm::CompareWithScalar(
      kernels, RecordKind::kFactoryBased, "sweep of small matte values", true, tally,
      [&](cv::Kernel kernel, cv::Kernel& used) { return DeepRender(r, mode, sweep, kernel, used); }));
  std::printf("16-bit classification paths (filtering is vector for every record): %s\n", tally.Text().c_str());
}

// Mostly backing with a little grain, the rest as MixedFrame's pixels: wide
// stretches of the filter area, where the 5 x 5 boxes and their edges are.
cv::Image BackingFrame(checkasm::Rng& rng, int32_t width, int32_t height, const int backing[3]) {
  cv::Image image = checkasm::MixedFrame(rng, width, height, backing, 3);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (!rng.OneIn(12))
        image.Set(x, y, checkasm::Byte(backing[0] + rng.Between(-1, 1)), checkasm::Byte(backing[1] + rng.Between(-1, 1)),
                  checkasm::Byte(backing[2] + rng.Between(-1, 1)), rng.Below(256));
  return image;
}

// The render's one-pass zone routine (each zone classifies the rows around
// it again) against the scalar rows, at 8 and 16 bits, for zone splits with
// empty zones, one-row zones and zones of several rows, on frames of every
// width up to 67 and a few wide ones (most of them mostly backing), records
// of every kind.
TEST(GrainRenderZones, EveryZoneSplitGivesTheScalarRowsBytes) {
  const std::vector<cv::Kernel> kernels = checkasm::VectorKernels();
  if (kernels.empty()) GTEST_SKIP() << "no vector kernel on this CPU";
  checkasm::Rng rng{25u};
  checkasm::PathTally tally, deepTally;
  int trial = 0;
  for (int32_t width : checkasm::Widths()) {
    const RecordKind kind = checkasm::KindOf(trial++);
    const CntrlRecord r = RandomRecord(rng, kind);
    const int32_t height = rng.Between(1, width > 100 ? 9 : 14);
    const int backing[3] = {r.backingRed, r.backingGreen, r.backingBlue};
    const cv::Image source = WithBlackPixels(rng, rng.OneIn(3) ? checkasm::MixedFrame(rng, width, height, backing, 3)
                                                             : BackingFrame(rng, width, height, backing));
    const cv::DeepImage deep = DeepFrame(rng, source);
    for (int32_t zones : {1, 2, 3, 5, height, height + 3}) {
      const std::string frame = checkasm::FrameName(width, height) + ", " + std::to_string(zones) + " zones";
      ASSERT_NO_FATAL_FAILURE(checkasm::CompareWithScalar(
          kernels, kind, frame, kind == RecordKind::kFactoryBased, tally, [&](cv::Kernel kernel, cv::Kernel& used) {
            return Render(r, GrainMode::kRender, source, kernel, used, zones);
          }));
      ASSERT_NO_FATAL_FAILURE(checkasm::CompareWithScalar(
          kernels, kind, "16-bit, " + frame, kind == RecordKind::kFactoryBased, deepTally,
          [&](cv::Kernel kernel, cv::Kernel& used) {
            return DeepRender(r, GrainMode::kRender, deep, kernel, used, zones);
          }));
    }
  }
  std::printf("classification paths: 8-bit %s; 16-bit %s\n", tally.Text().c_str(), deepTally.Text().c_str());
}

// The 16-bit kernel means in single precision equal the integer quotient for
// every sum a kernel of 16-bit samples can give.
TEST(GrainKernels, DeepMeansAreTheQuotientForEverySum) {
  for (int divisor : {3, 5, 9, 25}) {
    int32_t wrong = 0;
    for (int32_t sum = 0; sum <= divisor * 65535; ++sum) wrong += veltrane::DeepMean(sum, divisor) != sum / divisor;
    EXPECT_EQ(wrong, 0) << "divisor " << divisor;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, GrainKernels, testing::Values(GrainMode::kPreview, GrainMode::kRender),
                         [](const testing::TestParamInfo<GrainMode>& info) {
                           return info.param == GrainMode::kPreview ? "Preview" : "Render";
                         });

}  // namespace
