/*
 * Checks the correction that pushes foreground pixels towards the backing colour, using a
 * reference picture to tell how much backing each pixel holds. Most tests alter a factory record,
 * build small frames and go through Correct, which makes the job, runs its single pass over
 * several zones and hands back picture and coverage. Expected bytes come from hand-worked
 * arithmetic, from a one-zone run, or from the same job with its tables switched off. A separate
 * group checks the short multiply-and-shift form of a product table against the full table.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/backing.h"
#include "framework/numeric.h"
#include "effects/tessamar/correct.h"
#include "effects/tessamar/record.h"
#include "tests/unit/veltrane/zone_run.h"
#include "tests/support/records.h"

namespace {

using test_support::FactoryRecord;

using tessamar::CntrlRecord;
using cv::Image;

// Neither 0 nor 255, so a byte the pass skipped cannot pass for a written fourth byte, which is
// 255 in the picture and 0 in the coverage.
constexpr uint8_t kUntouched = 0x5A;

struct Result {
  Image output, coverage;
};

// Runs one correction from record to finished frames. The job works on raw pointers into fg, ref
// and res, so all three must stay alive and keep their size until RunPasses is done. A null ref
// stands for a missing reference layer.
Result Correct(const CntrlRecord& record, const Image& fg, const Image* ref, tessamar::CorrectMode mode,
               int32_t zones = 3) {
  Result res{Image(fg.width, fg.height, kUntouched), Image(fg.width, fg.height, kUntouched)};
  tessamar::CorrectBuffers buffers;
  buffers.foreground = fg.pixels.data();
  buffers.reference = ref ? ref->pixels.data() : nullptr;
  buffers.output = res.output.pixels.data();
  // Only a preview gets a coverage buffer; after a render, res.coverage must still hold its fill.
  if (mode == tessamar::CorrectMode::kPreview) buffers.coverage = res.coverage.pixels.data();
  const tessamar::CorrectJob job = tessamar::MakeCorrectJob(record, mode, buffers, fg.width, fg.height);
  cv::ZonePass passes[cv::kMaxPasses];
  const int count = tessamar::CorrectPasses(job, passes);
  EXPECT_EQ(count, 1);
  zone_run::RunPasses(passes, count, zones);
  // The output's fourth byte has to be 255 whatever the foreground carried there; since the fill
  // is 0x5A, this also shows that each pixel was reached, for every test that calls Correct.
  for (int32_t y = 0; y < fg.height; ++y)
    for (int32_t x = 0; x < fg.width; ++x) EXPECT_EQ(res.output.At(x, y)[cv::kFourth], 255);
  return res;
}

Result Preview(const CntrlRecord& record, const Image& fg, const Image& ref) {
  return Correct(record, fg, &ref, tessamar::CorrectMode::kPreview);
}

struct Rgb {
  int r, g, b;
};

Image OnePixel(Rgb c) {
  Image im(1, 1);
  im.Set(0, 0, c.r, c.g, c.b);
  return im;
}

void ExpectColour(const Image& im, int32_t x, int32_t y, Rgb want) {
  EXPECT_EQ(im.At(x, y)[cv::kRed], want.r) << x << "," << y;
  EXPECT_EQ(im.At(x, y)[cv::kGreen], want.g) << x << "," << y;
  EXPECT_EQ(im.At(x, y)[cv::kBlue], want.b) << x << "," << y;
}

// Coverage is a grey level repeated in the three colour bytes, with a fourth byte of 0 where the
// picture has 255.
void ExpectCoverage(const Image& cov, int32_t x, int32_t y, int level) {
  for (int b : {cv::kBlue, cv::kGreen, cv::kRed}) EXPECT_EQ(cov.At(x, y)[b], level) << x << "," << y;
  EXPECT_EQ(cov.At(x, y)[cv::kFourth], 0);
}

// mb = 100; 0.95f is just below 0.95, so q is the float just below 0.475.
TEST(ScreenCorrect, CapRatioOfTheFactoryBacking) {
  // Only the derived constants are read and no pass is run, so empty buffers and a 1x1 frame will
  // do.
  const tessamar::CorrectJob job =
      tessamar::MakeCorrectJob(FactoryRecord<CntrlRecord>(), tessamar::CorrectMode::kRender, {}, 1, 1);
  // The first check compares as double, the second as float. Being a hair under 0.475 matters once
  // products are truncated: q x 200 gives 94, not 95, and q x 120 gives 56, not 57. The pixel
  // cases below rely on this.
  EXPECT_LT(job.constants.capRatio, 0.475);
  EXPECT_EQ(job.constants.capRatio, 0.475f);
  EXPECT_EQ(job.constants.gloss, 0);
}

struct PixelCase {
  const char* what;
  Rgb fg, ref, want;
  int coverage;  // trunc(k x 255)
  // googletest finds this by argument lookup and names a failing case by its text instead of
  // dumping its bytes.
  friend void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.what; }
};

// Factory record: backing (50, 100, 200), blue dominant.
const PixelCase kPixelCases[] = {
    // mf = 100 capped at trunc(q x 200) = 94; mr = 255 - 135 = 120 (cap 121):
    // k = 94/120; out = fg + trunc(k x (50 - 0, 100 - 135, 200 - 255)).
    {"backing pixel capped at 94", {50, 100, 200}, {0, 135, 255}, {89, 73, 157}, 199},
    {"fg equal to ref gives the backing", {60, 110, 190}, {60, 110, 190}, {50, 100, 200}, 255},
    {"fg equal to a dark ref", {20, 30, 90}, {20, 30, 90}, {50, 100, 200}, 255},
    {"reference without backing leaves fg", {30, 60, 220}, {0, 0, 0}, {30, 60, 220}, 0},
    {"reference with grey leaves fg", {30, 60, 220}, {120, 120, 120}, {30, 60, 220}, 0},
    {"pure foreground stays", {200, 80, 60}, {55, 95, 205}, {200, 80, 60}, 0},
    // mf = 120 - 60 = 60, cap trunc(q x 120) = 56; mr = 200 - 100 = 100, cap 94.
    {"partial coverage", {40, 60, 120}, {50, 100, 200}, {40, 60, 120}, 151},
    // More backing in fg than in ref: k = 1, shifted by exactly backing - ref.
    {"brighter fg shifted by backing minus ref", {45, 95, 230}, {40, 110, 190}, {55, 85, 240}, 255},
};

class ScreenPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(ScreenPixels, CorrectedTowardsTheBacking) {
  const PixelCase& c = GetParam();
  const Result res = Preview(FactoryRecord<CntrlRecord>(), OnePixel(c.fg), OnePixel(c.ref));
  ExpectColour(res.output, 0, 0, c.want);
  ExpectCoverage(res.coverage, 0, 0, c.coverage);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenPixels, testing::ValuesIn(kPixelCases));

// Backing (255, 0, 255), blue dominant: mb = 0, q = 10/255. fg coverage 5,
// ref coverage 4: k = 1, and each channel moves by backing - ref.
TEST(ScreenCorrect, CorrectionClampsPerChannel) {
  // Blue exceeds the larger of red and green by 255 - 250 = 5 in fg and by 104 - 100 = 4 in ref.
  // The caps, about 10 and 4, cut neither, and 5/4 is held at 1. Without a clamp, red would come
  // to 405 and green to -30.
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  r.backingRed = 255;
  r.backingGreen = 0;
  r.backingBlue = 255;
  const Result res = Preview(r, OnePixel({250, 30, 255}), OnePixel({100, 60, 104}));
  ExpectColour(res.output, 0, 0, {255, 0, 255});  // 250 + 155, 30 - 60, 255 + 151
  ExpectCoverage(res.coverage, 0, 0, 255);
}

TEST(ScreenCorrect, BlackBackingOrForeignScreenColorLeavesTheForeground) {
  zone_run::Lcg rng{7};
  Image fg(9, 5), ref(9, 5);
  for (auto* im : {&fg, &ref})
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 9; ++x) im->Set(x, y, rng.Below(256), rng.Below(256), rng.Below(256));
  CntrlRecord black = FactoryRecord<CntrlRecord>();
  black.backingRed = black.backingGreen = black.backingBlue = 0;
  CntrlRecord foreign = FactoryRecord<CntrlRecord>();
  foreign.screenColor = 4;
  for (const CntrlRecord& r : {black, foreign}) {
    const Result res = Preview(r, fg, ref);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 9; ++x) {
        ASSERT_EQ(std::memcmp(res.output.At(x, y), fg.At(x, y), 3), 0);
        ExpectCoverage(res.coverage, x, y, 0);
      }
  }
}

TEST(ScreenCorrect, RenderWithoutReferenceCopiesTheForeground) {
  Image fg(4, 3);
  fg.Fill(50, 100, 200);
  // A fourth byte of 0 in the source must still come out as 255, so the comparison below covers
  // just the three colour bytes.
  fg.Set(1, 1, 9, 8, 7, 0);
  const Result res = Correct(FactoryRecord<CntrlRecord>(), fg, nullptr, tessamar::CorrectMode::kRender);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(std::memcmp(res.output.At(x, y), fg.At(x, y), 3), 0);
  EXPECT_EQ(res.coverage.pixels, Image(4, 3, kUntouched).pixels);  // no coverage in a render
}

struct FrameSize {
  int32_t width, height;
  friend void PrintTo(const FrameSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }
};

class ScreenZones : public testing::TestWithParam<FrameSize> {};

TEST_P(ScreenZones, BytesDoNotDependOnTheZoneCount) {
  const FrameSize s = GetParam();
  // Seeding from the size gives each frame its own content, the same on every run.
  zone_run::Lcg rng{uint32_t(s.width * 131 + s.height)};
  Image fg(s.width, s.height), ref(s.width, s.height);
  for (int32_t y = 0; y < s.height; ++y)
    for (int32_t x = 0; x < s.width; ++x) {
      // Uneven backing in the reference, foreground blobs and backing in fg.
      const int shade = (x * 7 + y * 3) % 40;
      // Blue leads green by at least 80 here, so the reference shows backing at every pixel and
      // the uncorrected path cannot hide a zone error.
      ref.Set(x, y, 40 + shade / 4, 90 + shade / 2, 170 + shade);
      if (rng.Below(4) == 0)
        fg.Set(x, y, 180, 120 + rng.Below(60), 60);
      else
        fg.Set(x, y, 40 + rng.Below(20), 90 + rng.Below(20), 160 + rng.Below(60));
    }
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  // Moves both settings off their factory values, so that the gloss, which is 0 in the factory
  // record, takes part as well.
  r.matteDensity = 1.1f;
  r.blackGloss = 2.5f;
  const Result one = Correct(r, fg, &ref, tessamar::CorrectMode::kPreview, 1);
  // The last count exceeds the number of rows, so there are more zones than rows to share out.
  for (int32_t zones : {2, 5, s.height + 3}) {
    const Result many = Correct(r, fg, &ref, tessamar::CorrectMode::kPreview, zones);
    EXPECT_EQ(many.output.pixels, one.output.pixels) << zones;
    EXPECT_EQ(many.coverage.pixels, one.coverage.pixels) << zones;
    // A render must give the preview's picture: writing coverage may not change the output.
    EXPECT_EQ(Correct(r, fg, &ref, tessamar::CorrectMode::kRender, zones).output.pixels, one.output.pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreenZones,
                         testing::Values(FrameSize{13, 11}, FrameSize{1, 7}, FrameSize{5, 2}, FrameSize{3, 1}));

// Random records on random odd-width frames: tables and single-precision
// quotients give the bytes of the extended-precision arithmetic.
TEST(ScreenCorrect, TablesGiveTheBytesOfThePerPixelArithmetic) {
  zone_run::Lcg rng{77u};
  for (int trial = 0; trial < 60; ++trial) {
    CntrlRecord r = FactoryRecord<CntrlRecord>();
    // Alternates round steps (0.02 up to 2.00, 0.5 up to 50) with arbitrary fractions. Next() >> 8
    // leaves 24 bits, which a float holds exactly, so dividing by 2^24 gives a value below 1.
    r.matteDensity = trial % 2 ? 0.02f * rng.Below(101) : 2.2f * float(rng.Next() >> 8) / float(1u << 24);
    r.blackGloss = trial % 3 ? 0.5f * rng.Below(101) : 60.0f * float(rng.Next() >> 8) / float(1u << 24);
    r.backingRed = int16_t(rng.Below(256));
    r.backingGreen = int16_t(rng.Below(256));
    r.backingBlue = int16_t(rng.Below(256));
    // Follows the random backing, so the dominant channel fits the colour in each trial.
    r.screenColor = cv::ScreenColorFor(r.backingRed, r.backingGreen, r.backingBlue);
    const int32_t w = 2 * rng.Below(20) + 1, h = 1 + rng.Below(10);
    Image fg(w, h), ref(w, h);
    for (auto* im : {&fg, &ref})
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) im->Set(x, y, rng.Below(256), rng.Below(256), rng.Below(256));
    Result out[2] = {Result{Image(w, h), Image(w, h)}, Result{Image(w, h), Image(w, h)}};
    tessamar::CorrectRowRoutine tabulatedRow = nullptr;
    // The first round runs the job as made and notes its row routine; the second clears the flag
    // and chooses again. The order matters, because the second round compares its routine with the
    // noted one to prove that the tables are not being checked against themselves. If the job was
    // not tabulated, there is nothing to compare.
    for (int forceArithmetic = 0; forceArithmetic < 2; ++forceArithmetic) {
      tessamar::CorrectBuffers buffers;
      buffers.foreground = fg.pixels.data();
      buffers.reference = ref.pixels.data();
      buffers.output = out[forceArithmetic].output.pixels.data();
      buffers.coverage = out[forceArithmetic].coverage.pixels.data();
      tessamar::CorrectJob job = tessamar::MakeCorrectJob(r, tessamar::CorrectMode::kPreview, buffers, w, h);
      if (forceArithmetic) {
        job.tabulated = false;
        tessamar::ChooseCorrectRow(job, job.kernel);
        if (tabulatedRow) EXPECT_NE(job.row, tabulatedRow) << "the arithmetic corrects";
      } else {
        tabulatedRow = job.tabulated ? job.row : nullptr;
      }
      cv::ZonePass passes[cv::kMaxPasses];
      zone_run::RunPasses(passes, tessamar::CorrectPasses(job, passes), 2);
    }
    SCOPED_TRACE(trial);
    ASSERT_EQ(out[0].output.pixels, out[1].output.pixels);
    ASSERT_EQ(out[0].coverage.pixels, out[1].coverage.pixels);
  }
}

// The short form of a product table: where it is given, it reproduces every
// entry; where it is refused, no 16-bit multiplier at either shift does.
struct ShortCase {
  float setting;
  bool exact;
  int shift;  // where exact
};
// With shift 0, a factor of 1 would need the multiplier 65536, one more than 16 bits hold; shift 8
// does it with 256. 0.5 works at both shifts (32768 or 128) and shift 0 is expected. 257 is out of
// reach, as 65535 at shift 8 stays below 256 x v.
const ShortCase kShortCases[] = {
    {1.0f, true, 8},   {0.475f, true, 0},  {0.02f, true, 0},    {0.5f, true, 0},  {0.999f, true, 0},
    {2.0f, true, 8},   {-0.75f, true, 0},  {0.0f, true, 0},     {1e-6f, true, 0}, {1.37f, false, 0},
    {2.5f, true, 8},   {255.5f, true, 8},  {257.0f, false, 0}, {300.0f, false, 0}, {1048575.0f, false, 0},
};

class ShortProducts : public testing::TestWithParam<ShortCase> {};

TEST_P(ShortProducts, ReproduceEveryEntryOrNoMultiplierDoes) {
  const ShortCase& c = GetParam();
  int32_t table[tessamar::kByteValues];
  // Widened before multiplying, so the product is not rounded ahead of the truncation. In float,
  // 0.475f x 200 would round up to 95 and the entry would be wrong; it has to be 94.
  for (int v = 0; v < tessamar::kByteValues; ++v)
    table[v] = cv::TruncToInt(static_cast<long double>(c.setting) * v);
  // Compares magnitudes, since the entries truncate towards zero: -0.75 x 3 is stored as -2 and is
  // matched by 2. A plain shift of a negative product would round down to -3.
  const auto gives = [&table](int shift, int64_t multiplier) {
    for (int v = 0; v < tessamar::kByteValues; ++v)
      if ((((int64_t{v} << shift) * multiplier) >> 16) != std::abs(int64_t{table[v]})) return false;
    return true;
  };
  const tessamar::ShortProduct product = tessamar::ShortProductOf(table);
  ASSERT_EQ(product.exact, c.exact);
  if (product.exact) {
    EXPECT_EQ(product.shift, c.shift);
    EXPECT_TRUE(gives(product.shift, product.multiplier));
  } else {
    // Tries all 131072 pairs, so a refusal is shown to be necessary and not merely cautious.
    for (int shift : {0, 8})
      for (int64_t multiplier = 0; multiplier < 65536; ++multiplier)
        ASSERT_FALSE(gives(shift, multiplier)) << "shift " << shift << ", multiplier " << multiplier;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, ShortProducts, testing::ValuesIn(kShortCases));

// No colours are expected here. The runs must finish, and Correct still asks for one pass and a
// fourth byte of 255 in each pixel. Every odd setting is tried in each field, first with the
// factory backing and then with blue values outside 0 to 255.
TEST(ScreenCorrect, HostileRecordsRender) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Image fg(7, 4), ref(7, 4);
  zone_run::Lcg rng{3};
  for (auto* im : {&fg, &ref})
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 7; ++x) im->Set(x, y, rng.Below(256), rng.Below(256), rng.Below(256));
  for (float v : {nan, inf, -inf, 3e38f, -3e38f}) {
    for (int field = 0; field < 2; ++field) {
      CntrlRecord r = FactoryRecord<CntrlRecord>();
      (field == 0 ? r.matteDensity : r.blackGloss) = v;
      Preview(r, fg, ref);
      for (int16_t backing : {int16_t(-32768), int16_t(-5), int16_t(32767)}) {
        r.backingBlue = backing;
        Preview(r, fg, ref);
      }
    }
  }
}

}  // namespace
