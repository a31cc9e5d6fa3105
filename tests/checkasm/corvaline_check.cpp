// Corvaline: CompositeRow through every vector kernel against the scalar
// routine, with records that switch the optional steps on at random.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

#include "effects/corvaline/composite.h"
#include "effects/corvaline/composite_pixel.h"
#include "effects/corvaline/record.h"
#include "effects/corvaline/tables.h"
#include "framework/numeric.h"
#include "framework/backing.h"
#include "effects/corvaline/composite_vector.h"
#include "tests/checkasm/checkasm.h"

namespace {

using checkasm::RecordKind;
using corvaline::CntrlRecord;
using corvaline::CompositeMode;

void SetAll(float (&group)[corvaline::kChannelCount], checkasm::Rng& rng, float low, float high) {
  for (float& v : group) v = rng.Uniform(low, high);
}

// Factory values with each optional step switched on at random, over the
// sliders' ranges.
// Factory values with a random backing colour of any dominant channel.
CntrlRecord FactoryWithBacking(checkasm::Rng& rng) {
  CntrlRecord r;
  std::memset(&r, 0, sizeof r);
  corvaline::SetCompositorDefaults(r);
  const int red = rng.Between(0, 120), green = rng.Between(0, 160), blue = rng.Between(120, 255);
  const int dominant = rng.Below(3);
  const int backing[3][3] = {{blue, green, red}, {red, blue, green}, {red, green, blue}};
  r.backingRed = static_cast<int16_t>(backing[dominant][0]);
  r.backingGreen = static_cast<int16_t>(backing[dominant][1]);
  r.backingBlue = static_cast<int16_t>(backing[dominant][2]);
  r.screenColor = cv::ScreenColorFor(r.backingRed, r.backingGreen, r.backingBlue);
  return r;
}

// A slider's value: its steps (0, 0.5, 1 among them, which the kernels
// compute apart) or any value up to `high`.
float SliderValue(checkasm::Rng& rng, float high) {
  return rng.OneIn(2) ? 0.25f * rng.Below(int(4 * high) + 1) : rng.Uniform(0.0f, high);
}

CntrlRecord FactoryBased(checkasm::Rng& rng) {
  CntrlRecord r = FactoryWithBacking(rng);
  auto value = [&rng](float high) { return SliderValue(rng, high); };
  if (rng.OneIn(2)) r.matteDensity = value(2.0f);
  if (rng.OneIn(2)) r.density1 = value(2.0f);
  if (rng.OneIn(2)) r.density2 = value(2.0f);
  if (rng.OneIn(3)) r.blackGloss = float(rng.Below(40));
  if (rng.OneIn(3)) r.blackGloss2 = rng.Uniform(0.0f, 1.0f);
  if (rng.OneIn(3)) r.cleanUp = rng.Uniform(0.0f, 1.0f);
  if (rng.OneIn(3)) r.cleanUpBalance = float(rng.Below(101));
  if (rng.OneIn(3)) r.bgLevelBalance = rng.Uniform(0.5f, 3.0f);
  if (rng.OneIn(3)) r.shadowNoise = rng.Uniform(0.5f, 1.5f);
  if (rng.OneIn(2)) r.sizing = rng.Uniform(0.0f, 1.0f);
  if (rng.OneIn(3)) {
    r.screenRed = float(rng.Between(-20, 20));
    r.screenGreen = float(rng.Between(-20, 20));
    r.screenBlue = float(rng.Between(-20, 20));
  }
  if (rng.OneIn(3)) {
    r.whiteBalance = rng.Uniform(0.5f, 1.5f);
    r.grayBalance = rng.Uniform(-2.0f, 2.0f);
    r.blackBalance = rng.Uniform(-1.0f, 1.0f);
  }
  if (rng.OneIn(3)) {
    r.gate13 = value(1.0f);
    r.gate2 = value(1.0f);
  }
  if (rng.OneIn(3)) SetAll(r.fgLevel, rng, 0.5f, 2.0f);
  if (rng.OneIn(3)) SetAll(r.fgGamma, rng, -200.0f, 200.0f);
  if (rng.OneIn(2)) SetAll(r.fgBlack, rng, -50.0f, 50.0f);
  if (rng.OneIn(2)) SetAll(r.fgSaturation, rng, 0.0f, 2.0f);
  if (rng.OneIn(3)) SetAll(r.bgLevel, rng, 0.5f, 2.0f);
  if (rng.OneIn(3)) SetAll(r.bgGamma, rng, -200.0f, 200.0f);
  if (rng.OneIn(3)) SetAll(r.bgBlack, rng, -50.0f, 50.0f);
  if (rng.OneIn(2)) SetAll(r.bgSaturation, rng, 0.0f, 2.0f);
  if (rng.OneIn(4)) r.fgSaturation[rng.Below(3)] = 1.0f;  // some channels neutral
  if (rng.OneIn(4)) r.fgBlack[rng.Below(3)] = 0.0f;
  if (rng.OneIn(4)) {
    r.fgMatteSource = static_cast<int16_t>(rng.Between(1, 2));
    r.fgMatteInvert = static_cast<int16_t>(rng.Below(2));
  }
  if (rng.OneIn(5)) {
    r.bgMatteSource = static_cast<int16_t>(rng.Between(1, 2));
    r.bgMatteInvert = static_cast<int16_t>(rng.Below(2));
  }
  r.matteOutEnable = static_cast<int16_t>(rng.Below(2));
  r.matteOutInvert = static_cast<int16_t>(rng.Below(2));
  r.matteOnly = static_cast<int16_t>(rng.OneIn(5));
  if (rng.OneIn(5)) {
    r.bgTestEnable = 1;
    SetAll(r.bgTestColor, rng, 0.0f, 255.0f);
  }
  return r;
}

CntrlRecord RandomRecord(checkasm::Rng& rng, RecordKind kind) {
  // Every float field of the record takes typed, foreign and non-finite values.
  static const std::vector<uint16_t> floats = checkasm::FloatFields(corvaline::CompositorFieldTable());
  CntrlRecord r = FactoryBased(rng);
  switch (kind) {
    case RecordKind::kFactoryBased: break;
    case RecordKind::kTyped:
      for (int n = rng.Between(1, 3); n > 0; --n) checkasm::SetAnyFloatField(rng, floats, r, checkasm::Typed(rng));
      break;
    case RecordKind::kForeign:
      checkasm::SetAnyFloatField(rng, floats, r, checkasm::AnyFloat(rng));
      if (rng.OneIn(2)) r.backingRed = checkasm::AnyInt16(rng);
      if (rng.OneIn(3)) r.screenColor = static_cast<int16_t>(rng.Between(-1, 4));
      if (rng.OneIn(3)) r.fgMatteSource = checkasm::AnyInt16(rng);
      break;
    default: checkasm::SetAnyFloatField(rng, floats, r, checkasm::NonFinite(rng)); break;
  }
  return r;
}

// The composite and, in preview, the matte.
using Outputs = std::vector<cv::Image>;

// The samples of an input picture at either depth.
const uint8_t* Samples(const cv::Image& image) { return image.pixels.data(); }
const uint16_t* Samples(const cv::DeepImage& image) { return image.samples.data(); }

// Run at 8 bits (Image, CompositeJob) or at 16 (DeepImage, DeepCompositeJob);
// at 16 bits the outputs are compared as bytes (an image of twice the width
// holds a 16-bit frame's bytes).
template <class Job, class Tables, class Picture>
Outputs CompositeAt(const CntrlRecord& record, const Tables& tables, CompositeMode mode, const Picture& fg,
                    const Picture& bg, cv::Kernel kernel, cv::Kernel& used) {
  using Sample = typename Job::Sample;
  constexpr int kWidthScale = sizeof(Sample);
  Outputs out{checkasm::Garbage(7, fg.width * kWidthScale, fg.height),
              checkasm::Garbage(8, fg.width * kWidthScale, fg.height)};
  auto job = std::make_unique<Job>();
  decltype(job->images) images;
  images.foreground = Samples(fg);
  images.background = Samples(bg);
  images.output = reinterpret_cast<Sample*>(out[0].pixels.data());
  images.matte = mode == CompositeMode::kPreview ? reinterpret_cast<Sample*>(out[1].pixels.data()) : nullptr;
  images.width = fg.width;
  images.height = fg.height;
  corvaline::PrepareCompositeJob(record, tables, images, mode, *job, kernel);
  used = job->kernel;
  for (int32_t row = 0; row < fg.height; ++row) cv::CallRowRoutine<Job, &Job::row>(job.get(), row);
  return out;
}
Outputs Composite(const CntrlRecord& record, const corvaline::CompositorTables& tables, CompositeMode mode,
                  const cv::Image& fg, const cv::Image& bg, cv::Kernel kernel, cv::Kernel& used) {
  return CompositeAt<corvaline::CompositeJob>(record, tables, mode, fg, bg, kernel, used);
}
Outputs DeepComposite(const CntrlRecord& record, const corvaline::DeepCompositorTables& tables, CompositeMode mode,
                      const cv::DeepImage& fg, const cv::DeepImage& bg, cv::Kernel kernel, cv::Kernel& used) {
  return CompositeAt<corvaline::DeepCompositeJob>(record, tables, mode, fg, bg, kernel, used);
}

// Random records on frames of every width through every kernel at one
// depth, compared with the scalar rows.
template <bool kDeep>
checkasm::PathTally EveryKernelAgainstScalar(CompositeMode mode, uint64_t seed) {
  using Tables = typename std::conditional<kDeep, corvaline::DeepCompositorTables, corvaline::CompositorTables>::type;
  const std::vector<cv::Kernel> kernels = checkasm::VectorKernels();
  checkasm::Rng rng{seed};
  checkasm::PathTally tally;
  int trial = 0;
  for (int32_t width : checkasm::Widths()) {
    for (int repeat = 0; repeat < 2; ++repeat) {
      const RecordKind kind = checkasm::KindOf(trial++);
      CntrlRecord r = RandomRecord(rng, kind);
      auto tables = std::make_unique<Tables>();
      corvaline::BuildCompositorTables(r, *tables);
      const int32_t height = rng.Between(1, width > 100 ? 2 : 4);
      const auto frame = [&](const int colour[3], int noise) {
        if constexpr (kDeep)
          return checkasm::Deepened(rng, checkasm::MixedFrame(rng, width, height, colour, noise));
        else
          return checkasm::MixedFrame(rng, width, height, colour, noise);
      };
      const int backing[3] = {r.backingRed, r.backingGreen, r.backingBlue};
      const auto fg = frame(backing, 25);
      const int grey[3] = {128, 128, 128};
      const auto bg = frame(grey, 120);
      EXPECT_NO_FATAL_FAILURE(checkasm::CompareWithScalar(
          kernels, kind, checkasm::FrameName(width, height), false, tally, [&](cv::Kernel kernel, cv::Kernel& used) {
            if constexpr (kDeep)
              return DeepComposite(r, *tables, mode, fg, bg, kernel, used);
            else
              return Composite(r, *tables, mode, fg, bg, kernel, used);
          }));
      if (testing::Test::HasFatalFailure()) return tally;
    }
  }
  std::printf("paths: %s\n", tally.Text().c_str());
  return tally;
}

class CompositeKernels : public testing::TestWithParam<CompositeMode> {};

TEST_P(CompositeKernels, EveryKernelGivesTheScalarBytes) {
  if (checkasm::VectorKernels().empty()) GTEST_SKIP() << "no vector kernel on this CPU";
  const CompositeMode mode = GetParam();
  const checkasm::PathTally tally = EveryKernelAgainstScalar<false>(mode, mode == CompositeMode::kPreview ? 31u : 32u);
  // Factory-based records without a background external matte all take the
  // vector path; the tally above shows the rest.
  EXPECT_GT(tally.vector[static_cast<int>(RecordKind::kFactoryBased)], tally.scalar[static_cast<int>(RecordKind::kFactoryBased)]);
}

// The same at 16 bits: factory-based records with a small Clean Up or a
// background external matte beyond the vector rows' bounds take the scalar rows.
TEST_P(CompositeKernels, EveryDeepKernelGivesTheScalarBytes) {
  if (checkasm::VectorKernels().empty()) GTEST_SKIP() << "no vector kernel on this CPU";
  const CompositeMode mode = GetParam();
  const checkasm::PathTally tally = EveryKernelAgainstScalar<true>(mode, mode == CompositeMode::kPreview ? 33u : 34u);
  EXPECT_GT(tally.vector[static_cast<int>(RecordKind::kFactoryBased)], tally.scalar[static_cast<int>(RecordKind::kFactoryBased)]);
}

// The records the benchmark and a default session render: every kernel takes
// them, none falls back, at either depth.
TEST(CompositeKernelChoice, OrdinaryRecordsTakeTheVectorPath) {
  const std::vector<cv::Kernel> kernels = checkasm::VectorKernels();
  if (kernels.empty()) GTEST_SKIP() << "no vector kernel on this CPU";
  CntrlRecord factory;
  std::memset(&factory, 0, sizeof factory);
  corvaline::SetCompositorDefaults(factory);
  CntrlRecord active = factory;
  active.sizing = 0.5f;
  for (int ch = 0; ch < corvaline::kChannelCount; ++ch) {
    active.fgSaturation[ch] = 0.8f;
    active.bgSaturation[ch] = 1.1f;
    active.fgBlack[ch] = 10.0f;
  }
  for (CntrlRecord r : {factory, active}) {
    auto tables = std::make_unique<corvaline::CompositorTables>();
    corvaline::BuildCompositorTables(r, *tables);
    const cv::Image fg(9, 1), bg(9, 1);
    auto deepTables = std::make_unique<corvaline::DeepCompositorTables>();
    corvaline::BuildCompositorTables(r, *deepTables);
    const cv::DeepImage deepFg(9, 1), deepBg(9, 1);
    for (cv::Kernel kernel : kernels) {
      cv::Kernel used;
      Composite(r, *tables, CompositeMode::kRender, fg, bg, kernel, used);
      EXPECT_EQ(used, kernel);
      DeepComposite(r, *deepTables, CompositeMode::kRender, deepFg, deepBg, kernel, used);
      EXPECT_EQ(used, kernel) << "16 bits";
    }
  }
}

// The 16-bit Clean Up factor fgClean of a record (the 8-bit tables hold the
// same fgCleanUp; the 16-bit settings scale it by the 16-bit k).
float DeepCleanFactor(const CntrlRecord& record, corvaline::DeepCompositorTables& scratch) {
  CntrlRecord r = record;
  auto tables = std::make_unique<corvaline::CompositorTables>();
  corvaline::BuildCompositorTables(r, *tables);
  scratch.fgCleanUp = tables->fgCleanUp;
  auto settings = std::make_unique<corvaline::DeepCompositeSettings>();
  corvaline::PrepareCompositeSettings(r, scratch, CompositeMode::kRender, 16, *settings);
  return settings->fgClean;
}

// A Clean Up value whose factor lies just below `bound` (below = true) or
// at or just above it, found by stepping the slider value from its estimate.
float CleanUpBeside(float bound, bool below, CntrlRecord r, corvaline::DeepCompositorTables& scratch) {
  float cleanUp = bound * 65535.0f / 4.0f;
  const auto factor = [&](float value) {
    r.cleanUp = value;
    return DeepCleanFactor(r, scratch);
  };
  while (factor(cleanUp) >= bound) cleanUp = std::nextafter(cleanUp, 0.0f);
  while (factor(cleanUp) < bound) cleanUp = std::nextafter(cleanUp, 1.0f);
  // Now the least value reaching the bound; one step down lies below it.
  return below ? std::nextafter(cleanUp, 0.0f) : cleanUp;
}

// Clean Up over its range at 16 bits: slider positions (with the balance
// off centre too) and factors just inside and outside the vector rows'
// bound 2^-25, and beside 2^-24 and 2^-14. Every kernel gives the scalar
// bytes, and every record from the bound up takes the vector rows.
TEST(CompositeKernelChoice, DeepCleanUpRecordsTakeTheVectorRows) {
  const std::vector<cv::Kernel> kernels = checkasm::VectorKernels();
  if (kernels.empty()) GTEST_SKIP() << "no vector kernel on this CPU";
  checkasm::Rng rng{38u};
  auto scratch = std::make_unique<corvaline::DeepCompositorTables>();
  std::vector<CntrlRecord> records;
  for (float cleanUp : {0.01f, 0.1f, 0.37f, 1.0f}) {
    CntrlRecord r = FactoryWithBacking(rng);
    r.cleanUp = cleanUp;
    if (cleanUp == 0.37f) r.cleanUpBalance = 83.0f;
    records.push_back(r);
  }
  for (float bound : {0x1p-25f, 0x1p-24f, 0x1p-14f})
    for (bool below : {true, false}) {
      CntrlRecord r = FactoryWithBacking(rng);
      r.cleanUp = CleanUpBeside(bound, below, r, *scratch);
      ASSERT_EQ(DeepCleanFactor(r, *scratch) < bound, below) << bound;
      records.push_back(r);
    }
  for (const CntrlRecord& r : records) {
    const float f = DeepCleanFactor(r, *scratch);
    auto tables = std::make_unique<corvaline::DeepCompositorTables>();
    corvaline::BuildCompositorTables(r, *tables);
    for (int32_t width : {67, 1920}) {
      const int backing[3] = {r.backingRed, r.backingGreen, r.backingBlue};
      const cv::DeepImage fg = checkasm::Deepened(rng, checkasm::MixedFrame(rng, width, 2, backing, 25));
      const int grey[3] = {128, 128, 128};
      const cv::DeepImage bg = checkasm::Deepened(rng, checkasm::MixedFrame(rng, width, 2, grey, 120));
      cv::Kernel used;
      const Outputs want = DeepComposite(r, *tables, CompositeMode::kRender, fg, bg, cv::Kernel::kScalar, used);
      for (cv::Kernel kernel : kernels) {
        const Outputs got = DeepComposite(r, *tables, CompositeMode::kRender, fg, bg, kernel, used);
        ASSERT_EQ(checkasm::FirstDifference(want[0], got[0]), "")
            << cv::KernelName(kernel) << ", cleanUp " << r.cleanUp << ", fgClean " << std::hexfloat << f;
        EXPECT_EQ(used, f >= 0x1p-25f ? kernel : cv::Kernel::kScalar) << "fgClean " << std::hexfloat << f;
      }
    }
  }
}

// Records with no optional step (the factory gates and colour tables, render
// mode) take the AVX2 row in 16-bit lanes where their linear tables have a
// 16-bit form; it must give the scalar bytes too.
TEST(CompositeKernelChoice, SimpleRecordsInSixteenBitLanesGiveTheScalarBytes) {
  if (!cv::KernelAvailable(cv::Kernel::kAvx2)) GTEST_SKIP() << "no AVX2 on this CPU";
  checkasm::Rng rng{36u};
  int simple = 0, records = 0, deepSimple = 0, deepRecords = 0;
  for (int32_t width : checkasm::Widths()) {
    for (int repeat = 0; repeat < 3; ++repeat, ++records) {
      CntrlRecord r = FactoryWithBacking(rng);
      auto value = [&rng](float high) { return SliderValue(rng, high); };
      if (rng.OneIn(2)) r.matteDensity = value(2.0f);
      if (rng.OneIn(2)) r.density1 = value(2.0f);
      if (rng.OneIn(2)) r.density2 = value(2.0f);
      if (rng.OneIn(2)) r.blackGloss = float(rng.Below(40));
      if (rng.OneIn(2)) r.shadowNoise = rng.Uniform(0.5f, 1.5f);
      if (rng.OneIn(2)) {
        r.screenRed = float(rng.Between(-20, 20));
        r.screenGreen = float(rng.Between(-20, 20));
        r.screenBlue = float(rng.Between(-20, 20));
      }
      r.matteOutEnable = static_cast<int16_t>(rng.Below(2));
      r.matteOutInvert = static_cast<int16_t>(rng.Below(2));
      r.matteOnly = static_cast<int16_t>(rng.OneIn(4));
      auto tables = std::make_unique<corvaline::CompositorTables>();
      corvaline::BuildCompositorTables(r, *tables);
      const int32_t height = rng.Between(1, 3);
      const int colour[3] = {r.backingRed, r.backingGreen, r.backingBlue};
      const cv::Image fg = checkasm::MixedFrame(rng, width, height, colour, 25);
      const int grey[3] = {128, 128, 128};
      const cv::Image bg = checkasm::MixedFrame(rng, width, height, grey, 120);
      cv::Kernel used;
      const Outputs want = Composite(r, *tables, CompositeMode::kRender, fg, bg, cv::Kernel::kScalar, used);
      const Outputs got = Composite(r, *tables, CompositeMode::kRender, fg, bg, cv::Kernel::kAvx2, used);
      ASSERT_EQ(checkasm::FirstDifference(want[0], got[0]), "") << "record " << records << ", " << width << " x " << height;
      CntrlRecord copy = r;
      auto job = std::make_unique<corvaline::CompositeJob>();
      corvaline::PrepareCompositeJob(copy, *tables, {fg.pixels.data(), bg.pixels.data(), nullptr, nullptr, width, height},
                                     CompositeMode::kRender, *job, cv::Kernel::kAvx2);
      simple += job->simpleForms.valid;
      // The 16-bit rows' block for such records, on every eighth (their
      // tables take a tenth of a second to build).
      if (records % 8 == 0) {
        auto deepTables = std::make_unique<corvaline::DeepCompositorTables>();
        corvaline::BuildCompositorTables(r, *deepTables);
        const cv::DeepImage deepFg = checkasm::Deepened(rng, fg), deepBg = checkasm::Deepened(rng, bg);
        const Outputs deepWant =
            DeepComposite(r, *deepTables, CompositeMode::kRender, deepFg, deepBg, cv::Kernel::kScalar, used);
        for (cv::Kernel kernel : checkasm::VectorKernels()) {
          const Outputs deepGot = DeepComposite(r, *deepTables, CompositeMode::kRender, deepFg, deepBg, kernel, used);
          ASSERT_EQ(checkasm::FirstDifference(deepWant[0], deepGot[0]), "")
              << cv::KernelName(kernel) << ", 16 bits, record " << records << ", " << width << " x " << height;
        }
        auto deepJob = std::make_unique<corvaline::DeepCompositeJob>();
        corvaline::PrepareCompositeJob(r, *deepTables, {deepFg.samples.data(), deepBg.samples.data(), nullptr, nullptr,
                                                        width, height},
                                       CompositeMode::kRender, *deepJob, cv::Kernel::kAvx2);
        deepSimple += deepJob->simple;
        ++deepRecords;
      }
    }
  }
  // About two records in five: the others' tables have no 16-bit form. At 16
  // bits every such record takes the simple block.
  std::printf("16-bit-lane row: %d of %d records; 16-bit simple block: %d of %d\n", simple, records, deepSimple,
              deepRecords);
  EXPECT_GT(simple, records / 4);
  EXPECT_GT(deepSimple, deepRecords / 2);
}

// Background colours whose saturated value lies within `margin` of a whole
// number (the single-precision pass leaves their block to the double lanes)
// for saturation `s`; the value is formed as the scalar routine forms it.
std::vector<std::array<int, 3>> SaturationEdgeColours(float s, float margin) {
  std::vector<std::array<int, 3>> colours;
  const float rest = cv::Stored(1.0L - s);
  for (int r = 0; r < 256 && colours.size() < 48; r += 3)
    for (int g = 1; g < 256 && colours.size() < 48; g += 7)
      for (int b = 2; b < 256 && colours.size() < 48; b += 5) {
        const float luma = static_cast<float>(r * static_cast<double>(0.299f) + g * static_cast<double>(0.587f) +
                                              b * static_cast<double>(0.114f));
        const long double value = static_cast<long double>(g) * s + static_cast<long double>(rest) * luma;
        const long double whole = std::floor(value + 0.5L);
        if (std::fabs(value - whole) < margin && value > 0) colours.push_back({r, g, b});
      }
  return colours;
}

// Saturation in single-precision lanes and the foreground black by its
// formula, where the record has them and where it does not, and the blocks
// that the single-precision pass leaves to the double lanes: the scalar
// bytes every time.
TEST(CompositeKernelChoice, SaturationAndBlackFormsGiveTheScalarBytes) {
  const std::vector<cv::Kernel> kernels = checkasm::VectorKernels();
  if (kernels.empty()) GTEST_SKIP() << "no vector kernel on this CPU";
  struct Case {
    const char* name;
    float fgSaturation, bgSaturation, fgBlack;
    bool fgSingle, bgSingle;  // the single-precision pass taken
    bool sizingSingle;        // Sizing's products in single precision
  };
  const Case cases[] = {
      {"ordinary", 0.8f, 1.1f, 10.0f, true, true, true},
      {"strong and weak", 2.0f, 0.3f, -30.0f, true, true, false},
      {"rest inexact in single precision", 0.01f, 0.013f, 45.5f, false, false, true},
      {"beyond the single-precision bound", 100.0f, 65.0f, -7.25f, false, false, false},
      {"one of each", 0.3f, 100.0f, 0.0f, true, false, true},
  };
  checkasm::Rng rng{37u};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CntrlRecord r = FactoryWithBacking(rng);
    r.sizing = 0.5f;
    for (int ch = 0; ch < corvaline::kChannelCount; ++ch) {
      r.fgSaturation[ch] = c.fgSaturation;
      r.bgSaturation[ch] = c.bgSaturation;
      r.fgBlack[ch] = c.fgBlack;
    }
    r.bgSaturation[rng.Below(3)] = 1.0f;  // one channel left as it is
    auto tables = std::make_unique<corvaline::CompositorTables>();
    corvaline::BuildCompositorTables(r, *tables);
    const int32_t width = 131, height = 3;
    const int backing[3] = {r.backingRed, r.backingGreen, r.backingBlue};
    cv::Image fg = checkasm::MixedFrame(rng, width, height, backing, 25);
    const int grey[3] = {128, 128, 128};
    cv::Image bg = checkasm::MixedFrame(rng, width, height, grey, 120);
    auto job = std::make_unique<corvaline::CompositeJob>();
    const auto prepare = [&] {
      CntrlRecord copy = r;
      corvaline::PrepareCompositeJob(copy, *tables, {fg.pixels.data(), bg.pixels.data(), nullptr, nullptr, width, height},
                                     CompositeMode::kRender, *job, kernels.back());
    };
    prepare();
    // A strength whose single-precision product rounds up to a whole number
    // for some step (about one in a thousand strengths).
    for (int step = 0; !c.sizingSingle && job->vectorTables.sizingSingle && step < 100000; ++step) {
      r.sizing = 0.3f + 1e-6f * step;
      prepare();
    }
    ASSERT_NE(job->kernel, cv::Kernel::kScalar);
    EXPECT_EQ(job->vectorTables.sizingSingle, c.sizingSingle);
    EXPECT_EQ(job->vectorTables.fgSaturationSingle.valid, c.fgSingle);
    EXPECT_EQ(job->vectorTables.bgSaturationSingle.valid, c.bgSingle);
    for (int ch = 0; ch < corvaline::kChannelCount; ++ch)
      EXPECT_EQ(job->vectorTables.fgBlackFormula[ch].computed, c.fgBlack != 0.0f);
    if (c.bgSingle) {
      // Every third pixel of the middle row an edge colour of the green channel's pass.
      const std::vector<std::array<int, 3>> edges =
          SaturationEdgeColours(c.bgSaturation, job->vectorTables.bgSaturationSingle.margin);
      ASSERT_GT(edges.size(), 6u);
      for (int32_t x = 0; x < width; x += 3) {
        const std::array<int, 3>& e = edges[static_cast<size_t>(x / 3) % edges.size()];
        bg.Set(x, 1, e[0], e[1], e[2], 255);
      }
    }
    // The last row: greys over the backing (the pass settles them exactly;
    // some, such as 37, have a single-precision luma just below their value).
    for (int32_t x = 0; x < width; ++x) {
      fg.Set(x, 2, checkasm::Byte(backing[0]), checkasm::Byte(backing[1]), checkasm::Byte(backing[2]), 255);
      bg.Set(x, 2, x, x, x, 255);
    }
    for (CompositeMode mode : {CompositeMode::kRender, CompositeMode::kPreview}) {
      checkasm::PathTally tally;
      EXPECT_NO_FATAL_FAILURE(checkasm::CompareWithScalar(
          kernels, RecordKind::kFactoryBased, checkasm::FrameName(width, height), true, tally,
          [&](cv::Kernel kernel, cv::Kernel& used) { return Composite(r, *tables, mode, fg, bg, kernel, used); }));
    }
  }
}

// The 16-bit rows' trunc(a x b x k) by 16-bit multiplies against the
// product formed exactly, over every a with b at the edges of its halves and
// at random.
TEST(CompositeKernelArithmetic, DeepProductTimesKIsTheExactTruncation) {
  using V = corvaline::CompositeVector<4, cv::Depth16>;
  checkasm::Rng rng{35u};
  std::vector<int32_t> bs = {0, 1, 2, 127, 128, 129, 255, 256, 257, 32767, 32768, 65279, 65534, 65535};
  for (int n = 0; n < 64; ++n) bs.push_back(rng.Below(65536));
  for (int32_t b : bs)
    for (int32_t a = -65535; a <= 65535; a += 4) {
      V::I as = {a, a + 1, a + 2, a + 3}, b4 = V::I{} + b;
      as = as > 65535 ? V::I{} + 65535 : as;
      const V::I got = V::ProductDivMax(as, b4);
      for (int i = 0; i < 4; ++i) {
        const int64_t x = int64_t{as[i]} * b;
        const int64_t want = static_cast<int64_t>(static_cast<long double>(x) * cv::Depth16::kInvMax);
        ASSERT_EQ(got[i], want) << as[i] << " x " << b;
      }
    }
}

// The matte t whose product with f reaches at most 1 (the largest that
// Clean Up does not clear), f in (0, 1].
int64_t LargestKeptMatte(float f) {
  int64_t t = static_cast<int64_t>(1.0 / f);
  while (static_cast<double>(t + 1) * f <= 1.0) ++t;
  while (static_cast<double>(t) * f > 1.0) --t;
  return t;
}

// Pairs (channel, t) whose product with f = m x 2^-p (m odd) is
// n + r x 2^-p for each small |r| below `reach`, r = 0 included where a
// multiple of 2^p is within reach: c x t = r / m mod 2^p, split into a
// channel of 0..65535 and a matte of at most `largest`. Near an integer the
// lanes' rounded sum is that integer and only its error tells which side
// the product lies on.
std::vector<std::pair<int64_t, int64_t>> NearIntegerPairs(float f, int64_t largest, int reach) {
  int exponent;
  const double fraction = std::frexp(static_cast<double>(f), &exponent);
  uint64_t m = static_cast<uint64_t>(std::ldexp(fraction, 24));
  int p = 24 - exponent;
  while (m % 2 == 0) m /= 2, --p;
  std::vector<std::pair<int64_t, int64_t>> pairs;
  if (p <= 0 || p >= 63) return pairs;
  const uint64_t mask = (uint64_t{1} << p) - 1;
  uint64_t inverse = m;  // m^-1 mod 2^64 by Newton's iteration
  for (int i = 0; i < 6; ++i) inverse *= 2 - m * inverse;
  const auto split = [&](uint64_t product) {
    if (product == 0 || product > uint64_t{65535} * static_cast<uint64_t>(largest)) return;
    for (uint64_t c = 65535; c >= 1 && c * static_cast<uint64_t>(largest) >= product; --c)
      if (product % c == 0) {
        pairs.emplace_back(static_cast<int64_t>(c), static_cast<int64_t>(product / c));
        return;
      }
  };
  for (int r = 1; r < reach; ++r) {
    split((uint64_t(r) * inverse) & mask);
    split(((mask + 1 - uint64_t(r)) * inverse) & mask);
  }
  for (uint64_t j = 1; j < 64; ++j) split(j << p);
  return pairs;
}

// Clean Up at 16 bits in double lanes against the scalar step (extended
// precision) over the factor's range [2^-25, 1]: mattes at 0, at the largest
// that Clean Up keeps and one past it, channels at the edges and at random,
// and pairs whose product with the factor lands on an integer or a hair
// above or below one.
TEST(CompositeKernelArithmetic, DeepCleanUpIsTheScalarTruncation) {
  using V = corvaline::CompositeVector<4, cv::Depth16>;
  checkasm::Rng rng{37u};
  auto job = std::make_unique<corvaline::DeepCompositeJob>();
  job->bgMatteSource = corvaline::kMatteNone;
  job->bgGain = 1.0f;
  std::vector<float> factors = {0x1p-25f, 0x1.000002p-25f, 0x1p-24f, 0x1.fffffep-25f, 0x1.000002p-24f,
                                0x1p-14f, 0x1.fffffep-15f, 0x1.000002p-14f, 0x3p-20f, 0.5f, 0x1.fffffep-1f, 1.0f};
  // The factors of Clean Up slider positions (the foreground weight 4, k).
  for (float cleanUp : {0.01f, 0.1f, 0.33f, 0.5f, 1.0f})
    factors.push_back(cv::Stored(static_cast<long double>(4.0f * cleanUp) * cv::Depth16::kInvMax));
  for (int n = 0; n < 40; ++n) factors.push_back(std::ldexp(rng.Uniform(1.0f, 2.0f), -rng.Between(1, 25)));
  int nearInteger = 0;
  for (float f : factors) {
    const int64_t largest = LargestKeptMatte(f);
    std::vector<std::pair<int64_t, int64_t>> pairs = NearIntegerPairs(f, largest, 512);
    nearInteger += static_cast<int>(pairs.size());
    const int64_t mattes[] = {0, 1, largest - 1, largest, largest + 1, 65535, rng.Below(int(std::min<int64_t>(largest, 1 << 30)) + 1)};
    const int64_t colors[] = {0, 1, 2, 257, 32768, 65534, 65535, rng.Below(65536), rng.Below(65536)};
    for (int64_t t : mattes)
      for (int64_t color : colors) pairs.emplace_back(color, t);
    for (int n = 0; n < 64; ++n) pairs.emplace_back(rng.Below(65536), rng.Below(int(std::min<int64_t>(largest, 1 << 30)) + 1));
    V::Context c{};
    V::SetCleanUp(c, f);
    job->fgClean = f;
    for (size_t first = 0; first < pairs.size(); first += 4) {
      V::I t{}, color[corvaline::kChannelCount] = {};
      corvaline::pixel::Color want[4] = {};
      for (size_t i = 0; i < 4; ++i) {
        const auto& [channel, matte] = pairs[std::min(first + i, pairs.size() - 1)];
        t[i] = static_cast<int32_t>(matte);
        // The pair in the first channel, others beside it.
        want[i] = {{channel, 65535 - channel, channel / 3}};
        for (int ch = 0; ch < corvaline::kChannelCount; ++ch) color[ch][i] = static_cast<int32_t>(want[i].c[ch]);
        corvaline::pixel::CleanUp(*job, matte, nullptr, nullptr, want[i]);
      }
      V::DeepCleanUp(c, t, color);
      for (int i = 0; i < 4; ++i)
        for (int ch = 0; ch < corvaline::kChannelCount; ++ch)
          ASSERT_EQ(color[ch][i], want[i].c[ch]) << "f " << std::hexfloat << f << std::defaultfloat << ", t " << t[i]
                                                 << ", channel " << ch;
    }
  }
  // The search above must find such pairs, or the table loses its hardest cases.
  EXPECT_GT(nearInteger, 100);
  std::printf("near-integer pairs: %d\n", nearInteger);
}

INSTANTIATE_TEST_SUITE_P(Modes, CompositeKernels, testing::Values(CompositeMode::kPreview, CompositeMode::kRender),
                         [](const testing::TestParamInfo<CompositeMode>& info) {
                           return info.param == CompositeMode::kPreview ? "Preview" : "Render";
                         });

}  // namespace
