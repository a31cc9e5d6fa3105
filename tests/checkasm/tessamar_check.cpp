// Tessamar: CorrectRow through every vector kernel against the scalar routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "framework/backing.h"
#include "framework/depth.h"
#include "framework/image.h"
#include "effects/tessamar/correct.h"
#include "effects/tessamar/record.h"
#include "tests/checkasm/checkasm.h"

namespace {

using checkasm::RecordKind;
using tessamar::CntrlRecord;
using tessamar::CorrectMode;

CntrlRecord RandomRecord(checkasm::Rng& rng, RecordKind kind) {
  CntrlRecord r;
  std::memset(&r, 0, sizeof r);
  tessamar::SetScreenDefaults(r);
  r.matteDensity = rng.OneIn(3) ? 0.02f * rng.Below(101) : rng.Uniform(0.0f, 2.2f);
  r.blackGloss = rng.OneIn(3) ? 0.5f * rng.Below(101) : rng.Uniform(-10.0f, 60.0f);
  r.backingRed = static_cast<int16_t>(rng.Below(256));
  r.backingGreen = static_cast<int16_t>(rng.Below(256));
  r.backingBlue = static_cast<int16_t>(rng.Below(256));
  r.screenColor = cv::ScreenColorFor(r.backingRed, r.backingGreen, r.backingBlue);
  // Every float field of the record takes typed, foreign and non-finite values.
  static const std::vector<uint16_t> floats = checkasm::FloatFields(tessamar::ScreenFieldTable());
  switch (kind) {
    case RecordKind::kFactoryBased: break;
    case RecordKind::kTyped: checkasm::SetAnyFloatField(rng, floats, r, checkasm::Typed(rng)); break;
    case RecordKind::kForeign:
      for (int n = rng.Between(1, 2); n > 0; --n) checkasm::SetAnyFloatField(rng, floats, r, checkasm::AnyFloat(rng));
      if (rng.OneIn(2)) r.backingRed = checkasm::AnyInt16(rng);
      if (rng.OneIn(2)) r.backingBlue = checkasm::AnyInt16(rng);
      if (rng.OneIn(3)) r.screenColor = static_cast<int16_t>(rng.Between(-1, 4));
      break;
    default: checkasm::SetAnyFloatField(rng, floats, r, checkasm::NonFinite(rng)); break;
  }
  return r;
}

// The output and, in preview, the coverage image, as bytes (an image of
// twice the width holds a 16-bit frame's bytes).
using Outputs = std::vector<cv::Image>;

// The frames of depth D: 8-bit frames as they are; 16-bit frames widened with
// every sample moved off the multiples of 257.
template <class D>
using FrameOf = std::conditional_t<D::kIsDeep, cv::DeepImage, cv::Image>;

template <class D>
FrameOf<D> FrameAt(checkasm::Rng& rng, const cv::Image& frame) {
  if constexpr (D::kIsDeep) {
    cv::DeepImage deep = cv::Widened(frame);
    for (uint16_t& v : deep.samples)
      v = static_cast<uint16_t>(std::min(65535, int(v) + rng.Below(257) - 128 + 128 * (v == 0)));
    return deep;
  } else {
    return frame;
  }
}

template <class D>
Outputs Correct(const CntrlRecord& r, CorrectMode mode, const FrameOf<D>& fg, const FrameOf<D>& ref,
                cv::Kernel kernel, cv::Kernel& used) {
  using S = typename D::Sample;
  constexpr int32_t kWidthScale = sizeof(S);
  const uint32_t seed = D::kIsDeep ? 7 : 5;
  Outputs out{checkasm::Garbage(seed, fg.width * kWidthScale, fg.height),
              checkasm::Garbage(seed + 1, fg.width * kWidthScale, fg.height)};
  tessamar::CorrectBuffersOf<S> buffers;
  if constexpr (D::kIsDeep) {
    buffers.foreground = fg.samples.data();
    buffers.reference = ref.samples.data();
  } else {
    buffers.foreground = fg.pixels.data();
    buffers.reference = ref.pixels.data();
  }
  buffers.output = reinterpret_cast<S*>(out[0].pixels.data());
  buffers.coverage = mode == CorrectMode::kPreview ? reinterpret_cast<S*>(out[1].pixels.data()) : nullptr;
  if constexpr (D::kIsDeep) {
    const tessamar::DeepCorrectJob job = tessamar::MakeDeepCorrectJob(r, mode, buffers, fg.width, fg.height, kernel);
    used = job.kernel;
    for (int32_t row = 0; row < fg.height; ++row) tessamar::DeepCorrectRow(&job, row);
  } else {
    const tessamar::CorrectJob job = tessamar::MakeCorrectJob(r, mode, buffers, fg.width, fg.height, kernel);
    used = job.kernel;
    for (int32_t row = 0; row < fg.height; ++row) tessamar::CorrectRow(&job, row);
  }
  return out;
}

// Random records and frames of every width through each vector kernel and
// the scalar rows of depth D.
template <class D>
void CheckEveryKernel(CorrectMode mode, uint32_t seed) {
  const std::vector<cv::Kernel> kernels = checkasm::VectorKernels();
  if (kernels.empty()) GTEST_SKIP() << "no vector kernel on this CPU";
  checkasm::Rng rng{seed};
  checkasm::PathTally tally;
  int trial = 0;
  for (int32_t width : checkasm::Widths()) {
    const RecordKind kind = checkasm::KindOf(trial++);
    const CntrlRecord r = RandomRecord(rng, kind);
    const int32_t height = rng.Between(1, width > 100 ? 2 : 4);
    const int backing[3] = {r.backingRed, r.backingGreen, r.backingBlue};
    const FrameOf<D> fg = FrameAt<D>(rng, checkasm::MixedFrame(rng, width, height, backing, 30));
    cv::Image ref8 = checkasm::MixedFrame(rng, width, height, backing, 20);
    if (rng.OneIn(4)) ref8.Fill(0, 0, 0);  // no backing in the reference
    const FrameOf<D> ref = FrameAt<D>(rng, ref8);
    // Factory-based records take the vector path.
    ASSERT_NO_FATAL_FAILURE(checkasm::CompareWithScalar(
        kernels, kind, checkasm::FrameName(width, height), kind == RecordKind::kFactoryBased, tally,
        [&](cv::Kernel kernel, cv::Kernel& used) { return Correct<D>(r, mode, fg, ref, kernel, used); }));
  }
  std::printf("paths: %s\n", tally.Text().c_str());
}

class CorrectKernels : public testing::TestWithParam<CorrectMode> {};

TEST_P(CorrectKernels, EveryKernelGivesTheScalarBytes) {
  CheckEveryKernel<cv::Depth8>(GetParam(), GetParam() == CorrectMode::kPreview ? 11u : 12u);
}

TEST_P(CorrectKernels, EveryDeepKernelGivesTheScalarBytes) {
  CheckEveryKernel<cv::Depth16>(GetParam(), GetParam() == CorrectMode::kPreview ? 21u : 22u);
}

// The vector rows' forms of the products (short 16-bit forms or 32-bit
// products with a shift, both at once or either, the density subtracted or
// added) each give the scalar bytes; the job takes the form the record's
// tables allow.
struct FormCase {
  float matteDensity;
  int backing[3];  // red, green, blue
  bool shortDensity, shortCap;
};
const FormCase kFormCases[] = {
    {1.0f, {50, 100, 200}, true, true},    // shift 8 and shift 0
    {0.5f, {50, 100, 200}, true, true},    // both at shift 0
    {1.37f, {50, 100, 200}, false, true},  // no 16-bit multiplier gives 1.37 x v
    {1.0f, {2, 3, 8}, true, false},        // q = 10 / 8: its short form has shift 8
    {1.37f, {2, 3, 8}, false, false},
    {-0.75f, {50, 100, 200}, true, false},  // the density's product added; q = 261.25 / 200
    {-1.37f, {2, 3, 8}, false, false},
};

class CorrectForms : public testing::TestWithParam<FormCase> {};

TEST_P(CorrectForms, EachFormGivesTheScalarBytes) {
  const std::vector<cv::Kernel> kernels = checkasm::VectorKernels();
  if (kernels.empty()) GTEST_SKIP() << "no vector kernel on this CPU";
  const FormCase& form = GetParam();
  CntrlRecord r;
  std::memset(&r, 0, sizeof r);
  tessamar::SetScreenDefaults(r);
  r.matteDensity = form.matteDensity;
  r.backingRed = static_cast<int16_t>(form.backing[0]);
  r.backingGreen = static_cast<int16_t>(form.backing[1]);
  r.backingBlue = static_cast<int16_t>(form.backing[2]);
  r.screenColor = cv::ScreenColorFor(r.backingRed, r.backingGreen, r.backingBlue);
  tessamar::CorrectBuffers none;
  none.reference = reinterpret_cast<const uint8_t*>(&r);  // present: only the choice is made
  const tessamar::CorrectJob job = tessamar::MakeCorrectJob(r, CorrectMode::kRender, none, 1, 1, kernels.back());
  ASSERT_EQ(job.kernel, kernels.back());
  EXPECT_EQ(job.shortDensity.exact, form.shortDensity);
  EXPECT_EQ(job.shortCap.exact && job.shortCap.shift == 0, form.shortCap);
  checkasm::Rng rng{31};
  checkasm::PathTally tally;
  for (CorrectMode mode : {CorrectMode::kPreview, CorrectMode::kRender})
    for (int32_t width : {67, 1920}) {
      const cv::Image fg = checkasm::MixedFrame(rng, width, 2, form.backing, 30);
      const cv::Image ref = checkasm::MixedFrame(rng, width, 2, form.backing, 20);
      ASSERT_NO_FATAL_FAILURE(checkasm::CompareWithScalar(
          kernels, RecordKind::kTyped, checkasm::FrameName(width, 2), true, tally,
          [&](cv::Kernel kernel, cv::Kernel& used) { return Correct<cv::Depth8>(r, mode, fg, ref, kernel, used); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Records, CorrectForms, testing::ValuesIn(kFormCases));

INSTANTIATE_TEST_SUITE_P(Modes, CorrectKernels, testing::Values(CorrectMode::kPreview, CorrectMode::kRender),
                         [](const testing::TestParamInfo<CorrectMode>& info) {
                           return info.param == CorrectMode::kPreview ? "Preview" : "Render";
                         });

}  // namespace
