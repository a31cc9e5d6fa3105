// The 16-bit pipelines against the 8-bit ones on the demo shots with
// factory-like records: 8-bit inputs widened exactly (v x 257), the 16-bit
// output narrowed by round(x / 257).
//
// Every 8-bit step that truncates a fractional product (the matte's gain, the
// removal, the mixes, the means) drops up to one level that the 16-bit step
// keeps to 1/257 of a level, so the two agree exactly only where no such step
// acts (pure foreground, copied pixels) and differ by a level or a few where
// one does. Each differing pixel is traced to the first step whose narrowed
// 16-bit value leaves the 8-bit one; the distributions are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "effects/corvaline/composite_pixel.h"
#include "tests/support/records.h"
#include "tests/unit/deep/deep_run.h"
#include "tools/gen/demo_images.h"

namespace {

using deep_run::DeepImage;
using deep_run::Narrow;
using deep_run::Widen;

constexpr int32_t kWidth = 360;  // half the demo size keeps the test quick
constexpr int32_t kHeight = 243;

const cv::demo::DemoSet& Demo() {
  static const cv::demo::DemoSet set = cv::demo::RenderDemo(kWidth, kHeight);
  return set;
}

template <class Record>
Record WithDemoBacking() {
  Record r = test_support::FactoryRecord<Record>();
  r.backingRed = cv::demo::kBackingRed;
  r.backingGreen = cv::demo::kBackingGreen;
  r.backingBlue = cv::demo::kBackingBlue;
  r.screenColor = 2;  // blue
  return r;
}

int64_t NarrowValue(int64_t v) { return v < 0 ? -((-v + 128) / 257) : (v + 128) / 257; }

// Whether the 16-bit pixel narrowed by floor(x / 257) is the 8-bit one.
bool FloorEqual(const uint8_t* eight, const uint16_t* deep, int channels = 4) {
  for (int c = 0; c < channels; ++c)
    if (eight[c] != deep[c] / 257) return false;
  return true;
}

int LargestDifference(const uint8_t* a, const uint8_t* b) {
  int largest = 0;
  for (int c = 0; c < 4; ++c) largest = std::max(largest, std::abs(int(a[c]) - int(b[c])));
  return largest;
}

// Pixels that differ, by the step that explains them, and by their largest
// channel difference.
struct Distribution {
  size_t pixels = 0, equal = 0;
  size_t floorEqual = 0;  // pixels equal when narrowed by floor(x / 257) instead
  size_t pureForegroundDiffering = 0;  // Corvaline: pixels with an 8-bit bgT of 0 that differ
  std::map<std::string, std::map<int, size_t>> byStep;
  size_t Differing(const std::string& step) const {
    size_t n = 0;
    if (byStep.count(step))
      for (auto& [d, count] : byStep.at(step)) n += count;
    return n;
  }
  int Largest(const std::string& step) const {
    return byStep.count(step) ? byStep.at(step).rbegin()->first : 0;
  }
  double EqualShare() const { return double(equal) / double(pixels); }
  void Print(const std::string& name) const {
    std::printf("[agreement] %s: %zu of %zu pixels equal (%.2f %%; narrowed by floor(x / 257): %.2f %%)\n",
                name.c_str(), equal, pixels, 100.0 * EqualShare(), 100.0 * double(floorEqual) / double(pixels));
    for (auto& [step, counts] : byStep) {
      std::printf("[agreement]   %-28s", step.c_str());
      for (auto& [d, n] : counts) std::printf(" %d level%s: %zu", d, d == 1 ? "" : "s", n);
      std::printf("\n");
    }
  }
};

// ---- Corvaline: the steps of the row routine, traced per pixel --------------

struct CompositeTrace {
  static constexpr int kSteps = 6;
  int64_t value[kSteps][4];  // per step: the matte t or bgT and the three channels after it
  uint16_t output[4];        // the clamped output the row routine writes
  // The matte's parts: raw before and after the limit, the limit, m0.
  int64_t unlimited, raw, limit, m0;
};
const char* const kCompositeSteps[CompositeTrace::kSteps] = {
    "matte", "backing removal", "flare limit", "foreground colour", "clean-up, level balance", "background mix"};

template <class J>
CompositeTrace TraceComposite(const J& job, int32_t row, int32_t x) {
  using namespace corvaline::pixel;
  constexpr cv::ChannelOrder O = cv::ChannelOrder::kBgra;
  using D = typename J::Depth;
  const size_t at = cv::RowOffset(job.images.width, row) + size_t(x) * 4;
  const auto* fg = job.images.foreground + at;
  const auto* bg = job.images.background + at;
  CompositeTrace trace{};
  auto keep = [&trace](int step, int64_t m, const Color& c) {
    trace.value[step][0] = m;
    for (int ch = 0; ch < 3; ++ch) trace.value[step][ch + 1] = c.c[ch];
  };
  Color color = ReadColor<O>(fg);
  int64_t raw = 0;
  if (job.screenColorValid) {
    const int64_t dPrime = job.gloss2Active ? DarkenDominant(job, int(color.c[job.dominant])) : color.c[job.dominant];
    if (job.matteValid) {
      raw = RawMatte(job, dPrime, int(color.c[job.density1]), int(color.c[job.density2]));
      const auto& tables = *job.tables;
      trace.unlimited = dPrime - tables.matteDensityTable[MatteIndex(tables, int(color.c[job.density1]),
                                                                     int(color.c[job.density2]))] -
                        job.blackGloss;
      trace.limit = tables.matteLimitTable[ChannelIndex<D>(dPrime)];
    }
    color.c[job.dominant] = dPrime;
  }
  trace.raw = raw;
  int64_t t = ScaleMatte(job, raw);
  trace.m0 = t;
  if (job.sizingActive && job.matteValid && x > 0 && x < job.images.width - 1)
    t = GrowMatte(job, t, NeighbourRawMatte<O>(job, fg - 4), NeighbourRawMatte<O>(job, fg + 4));
  t = LimitByForegroundMatte(job, t, fg, bg);
  keep(0, t, color);
  RemoveBacking(job, t, color);
  keep(1, t, color);
  if (job.screenColorValid) SuppressFlare(job, color);
  keep(2, t, color);
  if (job.anyFgSaturation) Saturate<D>(job.fgSaturation, job.fgRest, job.fgSaturationActive, color);
  if (job.anyFgBlack) ApplyForegroundBlack(job, t, color);
  CorrectForeground(job, color);
  keep(3, t, color);
  const int64_t bgT = CleanUp(job, t, fg, bg, color);
  keep(4, bgT, color);
  AddBackground<O>(job, bgT, bg, color);
  keep(5, bgT, color);
  typename J::Sample out[4];
  WriteRender<O>(job, color, bgT, out);
  for (int c = 0; c < 4; ++c) trace.output[c] = out[c];
  return trace;
}

// The first step whose narrowed 16-bit values differ from the 8-bit ones;
// for the matte, the part of it: the limit where it caps the raw matte
// (trunc(ratio x D') + 1 lies up to a level above ratio x D' at 8 bits,
// within 1/257 of a level at 16), the density products and gloss, the gain
// trunc(raw x gain), or what follows (Sizing).
const char* FirstDifferingStep(const CompositeTrace& a, const CompositeTrace& b) {
  for (int s = 0; s < CompositeTrace::kSteps; ++s)
    for (int v = 0; v < 4; ++v)
      if (a.value[s][v] != NarrowValue(b.value[s][v])) {
        if (s != 0) return kCompositeSteps[s];
        if (a.raw != NarrowValue(b.raw))
          return a.unlimited > a.limit || b.unlimited > b.limit ? "matte limit" : "matte density, gloss";
        if (a.m0 != NarrowValue(b.m0)) return "matte gain";
        return "matte sizing";
      }
  return "unexplained";
}

struct CompositeCase {
  const char* name;
  void (*tweak)(corvaline::CntrlRecord&);
  // Pure foreground (8-bit t = 0) stays exact: colour tables the identity,
  // saturations 1, no Sizing (a grown matte below one level truncates to 0 at
  // 8 bits and keeps its fraction at 16).
  bool exactForeground;
};

Distribution CompareComposite(const corvaline::CntrlRecord& record) {
  const auto& demo = Demo();
  const DeepImage fg16 = Widen(demo.foreground), bg16 = Widen(demo.background);
  const cv::Image out8 = deep_run::Composite8(record, demo.foreground, demo.background);
  const DeepImage out16 = deep_run::Composite16(record, fg16, bg16);
  const cv::Image narrowed = Narrow(out16);

  // The same jobs the runs used, for the trace.
  corvaline::CntrlRecord r8 = record, r16 = record;
  auto tables8 = std::make_unique<corvaline::CompositorTables>();
  auto tables16 = std::make_unique<corvaline::DeepCompositorTables>();
  auto job8 = std::make_unique<corvaline::CompositeJob>();
  auto job16 = std::make_unique<corvaline::DeepCompositeJob>();
  corvaline::BuildCompositorTables(r8, *tables8);
  corvaline::BuildCompositorTables(r16, *tables16);
  corvaline::PrepareCompositeJob(r8, *tables8, {demo.foreground.pixels.data(), demo.background.pixels.data(), nullptr,
                                                nullptr, kWidth, kHeight},
                                 corvaline::CompositeMode::kRender, *job8);
  corvaline::PrepareCompositeJob(r16, *tables16, {fg16.samples.data(), bg16.samples.data(), nullptr, nullptr, kWidth, kHeight},
                                 corvaline::CompositeMode::kRender, *job16);

  Distribution d;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const size_t at = cv::RowOffset(kWidth, y) + size_t(x) * 4;
      const CompositeTrace a = TraceComposite(*job8, y, x), b = TraceComposite(*job16, y, x);
      for (int c = 0; c < 4; ++c) {  // the trace is the row routine
        EXPECT_EQ(a.output[c], out8.pixels[at + c]) << x << "," << y;
        EXPECT_EQ(b.output[c], out16.samples[at + c]) << x << "," << y;
      }
      ++d.pixels;
      d.floorEqual += FloorEqual(&out8.pixels[at], &out16.samples[at]);
      const int largest = LargestDifference(&out8.pixels[at], &narrowed.pixels[at]);
      if (largest == 0) {
        ++d.equal;
      } else {
        ++d.byStep[FirstDifferingStep(a, b)][largest];
        if (out8.pixels[at + cv::kFourth] == 0) ++d.pureForegroundDiffering;
      }
    }
  return d;
}

class DeepCompositeAgreement : public ::testing::TestWithParam<CompositeCase> {};

TEST_P(DeepCompositeAgreement, DiffersOnlyWhereAStepTruncates) {
  corvaline::CntrlRecord record = WithDemoBacking<corvaline::CntrlRecord>();
  record.matteOutEnable = 1;  // the matte in the fourth sample is compared too
  GetParam().tweak(record);
  const Distribution d = CompareComposite(record);
  d.Print(std::string("corvaline ") + GetParam().name);
  EXPECT_EQ(d.Differing("unexplained"), 0u);
  // There the steps' values are whole levels at both depths.
  if (GetParam().exactForeground) EXPECT_EQ(d.pureForegroundDiffering, 0u);
  // Elsewhere each truncating step of the 8-bit path drops less than a
  // level; they add up to a few.
  for (auto& [step, counts] : d.byStep) EXPECT_LE(counts.rbegin()->first, 4) << step;
}

INSTANTIATE_TEST_SUITE_P(
    Records, DeepCompositeAgreement,
    ::testing::ValuesIn(std::vector<CompositeCase>{
        {"factory", [](corvaline::CntrlRecord&) {}, true},
        {"sizing", [](corvaline::CntrlRecord& r) { r.sizing = 0.5f; }, false},
        {"cleanUp", [](corvaline::CntrlRecord& r) { r.cleanUp = 0.2f; }, true},
        {"colour",
         [](corvaline::CntrlRecord& r) {
           r.fgGamma[0] = 20.0f;
           r.bgGamma[2] = -20.0f;
           r.fgBlack[1] = 10.0f;
           r.bgLevel[0] = 0.9f;
         },
         false},
        {"saturation",
         [](corvaline::CntrlRecord& r) {
           r.fgSaturation[0] = r.fgSaturation[1] = r.fgSaturation[2] = 0.8f;
           r.bgSaturation[1] = 1.2f;
         },
         false},
    }),
    [](const ::testing::TestParamInfo<CompositeCase>& info) { return std::string(info.param.name); });

// The curve tables (flare limit, foreground and background colour): the
// factory record's are the identity at 8 bits once truncated (Gray Balance
// 0.5, White Balance 1.001, gammas 1.0: at most a quarter of a level), and a
// bulge or gain that changes no 8-bit entry changes no 16-bit one; the
// others are carried to 16 bits (here a gamma of 20, five levels at mid
// range, and a level of 0.9 beside a gamma of 1.0).
TEST(DeepCompositeTables, CurvesThatKeepEveryEightBitValueKeepEverySixteenBitOne) {
  auto build = [](const corvaline::CntrlRecord& record) {
    corvaline::CntrlRecord r8 = record;
    auto t8 = std::make_unique<corvaline::CompositorTables>();
    auto t16 = std::make_unique<corvaline::DeepCompositorTables>();
    corvaline::BuildCompositorTables(r8, *t8);
    corvaline::BuildCompositorTables(record, *t16);
    return std::make_pair(std::move(t8), std::move(t16));
  };
  corvaline::CntrlRecord record = WithDemoBacking<corvaline::CntrlRecord>();
  record.fgGamma[2] = 3.0f;  // below a level everywhere too
  {
    const auto [t8, t16] = build(record);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(t8->flareCurveTable[i], i);
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(t8->fgColorTable[ch][i], i) << ch;
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(t8->bgColorTable[ch][i], i) << ch;
    }
    for (int i = 0; i < 65536; ++i) {
      ASSERT_EQ(t16->flareCurveTable[i], i);
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(t16->fgColorTable[ch][i], i) << ch;
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(t16->bgColorTable[ch][i], i) << ch;
    }
  }
  record.fgGamma[0] = 20.0f;
  record.fgLevel[1] = 0.9f;
  const auto [t8, t16] = build(record);
  for (int i = 0; i < 256; ++i) {
    // The bulge, finer by 257: within a level of the 8-bit entry's.
    EXPECT_NEAR(double(t16->fgColorTable[0][i * 257]), t8->fgColorTable[0][i] * 257.0, 257.0) << i;
    EXPECT_EQ(t16->fgColorTable[1][i * 257], int(0.9f * static_cast<long double>(i * 257))) << i;
  }
  EXPECT_EQ(t8->fgColorTable[0][128], 132);  // 20 / 4 levels at most, just under 5 here
  EXPECT_GT(t16->fgColorTable[0][128 * 257], 128 * 257 + 4 * 257);
}

// A foreground pixel equal to the backing keys fully clear and the output is
// the background pixel unchanged, at either depth: background x full matte x k
// truncates to the background level only with k not below the full level's
// inverse (1/65535 in single precision is rounded up, as 1/255 is).
TEST(DeepCompositeBacking, ABackingPixelGivesTheBackgroundExactly) {
  const corvaline::CntrlRecord record = test_support::FactoryRecord<corvaline::CntrlRecord>();  // backing 50, 100, 200
  constexpr int kSide = 256;
  DeepImage fg(kSide, 1), bg(kSide, 1);
  for (int x = 0; x < kSide; ++x) {
    uint16_t* f = fg.At(x, 0);
    f[cv::kRed] = 50 * 257;
    f[cv::kGreen] = 100 * 257;
    f[cv::kBlue] = 200 * 257;
    f[cv::kFourth] = 65535;
    uint16_t* b = bg.At(x, 0);
    b[cv::kRed] = uint16_t(x * 257 + x % 7);
    b[cv::kGreen] = uint16_t(65535 - 255 * x);
    b[cv::kBlue] = uint16_t(31 * x * x);
    b[cv::kFourth] = 65535;
  }
  const DeepImage out16 = deep_run::Composite16(record, fg, bg);
  const cv::Image fg8 = Narrow(fg), bg8 = Narrow(bg);
  const cv::Image out8 = deep_run::Composite8(record, fg8, bg8);
  for (int x = 0; x < kSide; ++x)
    for (int c : {cv::kRed, cv::kGreen, cv::kBlue}) {
      EXPECT_EQ(out16.At(x, 0)[c], bg.At(x, 0)[c]) << x << " channel " << c;
      EXPECT_EQ(out8.At(x, 0)[c], bg8.At(x, 0)[c]) << x << " channel " << c;
    }
}

// ---- Veltrane ------------------------------------------------------------------

// A pixel whose 5x5 neighbourhood has the same filter-area mask at both depths
// takes the same kernel: it can differ only by the mean's truncation.
bool SameNeighbourhoodMask(const cv::Image& a, const cv::Image& b, int32_t x, int32_t y) {
  for (int32_t dy = -2; dy <= 2; ++dy)
    for (int32_t dx = -2; dx <= 2; ++dx) {
      const int32_t xx = std::clamp(x + dx, 0, a.width - 1), yy = std::clamp(y + dy, 0, a.height - 1);
      if ((a.Fourth(xx, yy) != 0) != (b.Fourth(xx, yy) != 0)) return false;
    }
  return true;
}

TEST(DeepGrainAgreement, DiffersOnlyByTheMeansAndTheFilterAreaEdge) {
  struct Case {
    const char* name;
    float master, red;
  };
  for (const Case& c : {Case{"offset 12", 12.0f, 0.0f}, Case{"offset 8, red 4", 8.0f, 4.0f}}) {
    auto record = WithDemoBacking<veltrane::CntrlRecord>();
    record.masterOffset = c.master;
    record.redOffset = c.red;
    const auto& demo = Demo();
    const cv::Image a = deep_run::Degrain8(record, demo.foreground, true);
    const DeepImage wide = deep_run::Degrain16(record, Widen(demo.foreground), true);
    const cv::Image b = Narrow(wide);
    Distribution d;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        ++d.pixels;
        d.floorEqual += FloorEqual(a.At(x, y), wide.At(x, y), 3) && (a.At(x, y)[3] != 0) == (wide.At(x, y)[3] != 0);
        const uint8_t* pa = a.At(x, y);
        const uint8_t* pb = b.At(x, y);
        int largest = 0;
        for (int ch = 0; ch < 3; ++ch) largest = std::max(largest, std::abs(int(pa[ch]) - int(pb[ch])));
        if (largest == 0 && (pa[3] != 0) == (pb[3] != 0)) {
          ++d.equal;
          continue;
        }
        const bool sameKernel = SameNeighbourhoodMask(a, b, x, y);
        ++d.byStep[sameKernel ? "kernel mean" : "filter-area classification"][std::max(largest, 1)];
      }
    d.Print(std::string("veltrane ") + c.name);
    // With the same kernel the 8-bit mean is trunc(sum / n), the narrowed
    // 16-bit one round(sum / n): at most one level apart.
    EXPECT_LE(d.Largest("kernel mean"), 1) << c.name;
    // Where the mask differs (a residual within a level of its threshold) a
    // pixel is filtered at one depth and copied at the other: the grain.
    EXPECT_LE(d.Largest("filter-area classification"), 2 * cv::demo::kGrainAmplitude) << c.name;
  }
}

// ---- Tessamar ------------------------------------------------------------------

TEST(DeepCorrectAgreement, DiffersOnlyByTheCoverageRatioAndTheShift) {
  struct Case {
    const char* name;
    float density, gloss;
  };
  for (const Case& c : {Case{"factory", 1.0f, 0.0f}, Case{"density 1.2, gloss 5", 1.2f, 5.0f}}) {
    auto record = WithDemoBacking<tessamar::CntrlRecord>();
    record.matteDensity = c.density;
    record.blackGloss = c.gloss;
    const auto& demo = Demo();
    cv::Image coverage8;
    DeepImage coverage16;
    const cv::Image a = deep_run::Correct8(record, demo.unevenForeground, demo.cleanPlate, &coverage8);
    const DeepImage wide = deep_run::Correct16(record, Widen(demo.unevenForeground), Widen(demo.cleanPlate), &coverage16);
    const cv::Image b = Narrow(wide);
    const cv::Image k16 = Narrow(coverage16);
    Distribution d;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        ++d.pixels;
        d.floorEqual += FloorEqual(a.At(x, y), wide.At(x, y));
        const int largest = LargestDifference(a.At(x, y), b.At(x, y));
        if (largest == 0) {
          ++d.equal;
          continue;
        }
        const bool sameRatio = coverage8.Red(x, y) == k16.Red(x, y);
        ++d.byStep[sameRatio ? "shift truncation" : "coverage ratio"][largest];
      }
    d.Print(std::string("tessamar ") + c.name);
    // out = fg + trunc(k x (backing - ref)): 8 bits truncate to a level, 16
    // bits to 1/257 of one; k itself from coverages 257 times finer.
    EXPECT_LE(d.Largest("shift truncation"), 1) << c.name;
    // A coverage one level off at 8 bits moves k by about 1 / mr, times a
    // backing - reference difference of up to about 100 levels on these shots.
    EXPECT_LE(d.Largest("coverage ratio"), 3) << c.name;
  }
}

}  // namespace
