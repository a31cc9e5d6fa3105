/*
 * Runs the veltrane grain filter on small synthetic frames and compares the bytes it writes with
 * means worked out by hand. A record and a frame become a job, the job becomes a list of passes,
 * and the passes run over a chosen number of zones. Preview runs expose the stages in between
 * (matte, filter area, filtered colours), and full renders are then held to the same colours.
 * Further tests require the same bytes for any tested zone count and for the tabulated and
 * per-pixel routines, and feed in records with extreme values.
 */
#include "effects/veltrane/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "effects/veltrane/parameters.h"
#include "framework/image.h"
#include "tests/unit/veltrane/zone_run.h"
#include "tests/support/records.h"

namespace {

using test_support::FactoryRecord;

using veltrane::CntrlRecord;
using cv::Image;

// Fills the output images before a run, so bytes that no pass writes can be recognised afterwards.
// The fourth byte of the preview's filtered image must still hold it.
constexpr uint8_t kUntouched = 0x5A;

// An offset of 1 is just enough to bring the factory backing into the filter area: its red
// residual of 1 falls to 0. Larger offsets let more pixels in.
CntrlRecord WithMasterOffset(float offset) {
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  r.masterOffset = offset;
  return r;
}

// Runs all passes of a render and returns the destination. The job works through bare pointers
// into both images, so they must stay alive until RunPasses returns. With the default of three
// zones, ordinary tests also exercise a split frame.
Image Render(const CntrlRecord& record, const Image& source, int32_t zones = 3) {
  Image destination(source.width, source.height, kUntouched);
  veltrane::GrainBuffers buffers;
  buffers.source = source.pixels.data();
  buffers.destination = destination.pixels.data();
  const veltrane::GrainJob job =
      veltrane::MakeGrainJob(record, veltrane::GrainMode::kRender, buffers, source.width, source.height);
  cv::ZonePass passes[cv::kMaxPasses];
  const int count = veltrane::GrainPasses(job, passes);
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns an Image.
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(passes[2].hostCalls);
  zone_run::RunPasses(passes, count, zones);
  return destination;
}

// The outputs of a preview run. The fourth byte of the area image is 255 inside the filter area
// and 0 outside it.
struct Preview {
  Image filtered, area, matte;
};

// The preview counterpart of Render: it takes three output buffers in place of the destination and
// has two passes, not three.
Preview RunPreview(const CntrlRecord& record, const Image& source, int32_t zones = 3) {
  Preview p{Image(source.width, source.height, kUntouched), Image(source.width, source.height, kUntouched),
            Image(source.width, source.height, kUntouched)};
  veltrane::GrainBuffers buffers;
  buffers.source = source.pixels.data();
  buffers.filtered = p.filtered.pixels.data();
  buffers.filterArea = p.area.pixels.data();
  buffers.matte = p.matte.pixels.data();
  const veltrane::GrainJob job =
      veltrane::MakeGrainJob(record, veltrane::GrainMode::kPreview, buffers, source.width, source.height);
  cv::ZonePass passes[cv::kMaxPasses];
  const int count = veltrane::GrainPasses(job, passes);
  EXPECT_EQ(count, 2);
  zone_run::RunPasses(passes, count, zones);
  return p;
}

// A piece of the factory backing (50, 100, 200) with grain: red and green a
// little lower, blue a little higher. With masterOffset 1 every such pixel
// lies in the filter area (the scaled backing explains each channel).
void SetNoisyBacking(Image& im, int32_t x, int32_t y) {
  // Red stays within 47..50, green within 96..100 and blue within 200..206. The three patterns
  // repeat at different periods, so a mean over wrongly chosen columns or rows is likely to show.
  im.Set(x, y, 50 - (x * 3 + y) % 4, 100 - (x + 2 * y) % 5, 200 + (3 * x + 5 * y) % 7);
}
// Foreground: blue does not exceed red, so its matte value is 0.
void SetForeground(Image& im, int32_t x, int32_t y) { im.Set(x, y, 200 - x, 60 + y, 40); }

Image NoisyBacking(int32_t w, int32_t h) {
  Image im(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) SetNoisyBacking(im, x, y);
  return im;
}

// Leaves out the fourth byte, which differs by design: a render sets it to 255, a preview does not
// write it in the filtered image.
bool ColourEquals(const Image& a, const Image& b, int32_t x, int32_t y) {
  return std::memcmp(a.At(x, y), b.At(x, y), 3) == 0;
}

// A failed ASSERT leaves only this helper, so the calling test carries on after it.
void ExpectOpaque(const Image& destination) {
  for (int32_t y = 0; y < destination.height; ++y)
    for (int32_t x = 0; x < destination.width; ++x) ASSERT_EQ(destination.At(x, y)[cv::kFourth], 255);
}

// Mean of the source over the listed rows x columns (positions already
// substituted at the edges), per byte, truncated.
void ExpectMean(const Image& out, const Image& source, int32_t x, int32_t y, const std::vector<int>& columns,
                const std::vector<int>& rows) {
  for (int b : {cv::kBlue, cv::kGreen, cv::kRed}) {
    // A position listed several times is added several times. For {0, 0, 0, 1, 2} on both axes,
    // pixel (0, 0) counts nine times and the divisor is still 25.
    int sum = 0;
    for (int r : rows)
      for (int c : columns) sum += source.At(c, r)[b];
    EXPECT_EQ(out.At(x, y)[b], sum / int(rows.size() * columns.size())) << "pixel " << x << "," << y << " byte " << b;
  }
}

// ---- The filter area on a uniform backing -----------------------------------------

// L = 100, s just below 0.01: j just below 1, M = 254 and trunc(50 j) = 49,
// so R' = 1 and no pixel lies in the filter area.
TEST(GrainFilter, FactoryRecordOnTheDefaultBackingFiltersNothing) {
  Image source(9, 7);
  source.Fill(50, 100, 200);
  // Only the constants of this job are read and no pass runs, so the buffers may stay empty.
  const veltrane::GrainJob job =
      veltrane::MakeGrainJob(FactoryRecord<CntrlRecord>(), veltrane::GrainMode::kRender, {}, 9, 7);
  EXPECT_EQ(job.constants.normalizer, 100.0L);
  // The outcome below rests on this being strictly less: with j at 1, trunc(50 j) would be 50, R'
  // would be 0 and the whole frame would count as filter area.
  EXPECT_LT(job.constants.inverseNormalizer, 0.01);

  const Preview p = RunPreview(FactoryRecord<CntrlRecord>(), source);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      for (int b = 0; b < 4; ++b) {
        ASSERT_EQ(p.matte.At(x, y)[b], 254);
        ASSERT_EQ(p.area.At(x, y)[b], 0);
      }
      ASSERT_TRUE(ColourEquals(p.filtered, source, x, y));
      ASSERT_EQ(p.filtered.At(x, y)[cv::kFourth], kUntouched);
    }
  const Image out = Render(FactoryRecord<CntrlRecord>(), source);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) ASSERT_TRUE(ColourEquals(out, source, x, y));
  ExpectOpaque(out);
}

// Here R' = 50 - (49 + 1) = 0, so every pixel is filtered. The mean of equal pixels is the same
// colour, so only the area image tells this result from the unfiltered one above.
TEST(GrainFilter, MasterOffsetOneFiltersTheWholeUniformFrameToItself) {
  Image source(9, 7);
  source.Fill(50, 100, 200);
  const Preview p = RunPreview(WithMasterOffset(1), source);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      ASSERT_EQ(p.area.At(x, y)[cv::kFourth], 255);
      ASSERT_TRUE(ColourEquals(p.filtered, source, x, y));
    }
  const Image out = Render(WithMasterOffset(1), source);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) ASSERT_TRUE(ColourEquals(out, source, x, y));
  ExpectOpaque(out);
}

TEST(GrainFilter, NoisyBackingGetsTheFiveByFiveMeanWithEdgeSubstitution) {
  const Image source = NoisyBacking(9, 8);
  const Preview p = RunPreview(WithMasterOffset(1), source);
  // One pixel outside the area would shrink the kernels around it, and the 5x5 means below would
  // no longer apply.
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(p.area.At(x, y)[cv::kFourth], 255) << x << "," << y;
  const Image out = Render(WithMasterOffset(1), source);
  ExpectMean(out, source, 4, 4, {2, 3, 4, 5, 6}, {2, 3, 4, 5, 6});
  ExpectMean(out, source, 0, 0, {0, 0, 0, 1, 2}, {0, 0, 0, 1, 2});  // x - 1, x - 2 become x
  ExpectMean(out, source, 1, 1, {1, 0, 1, 2, 3}, {1, 0, 1, 2, 3});  // x - 2 becomes x, not x - 1
  ExpectMean(out, source, 7, 6, {5, 6, 7, 8, 7}, {4, 5, 6, 7, 6});  // x + 2 becomes x at W - 2
  // In the last column, 9 and 10 both become 8; in the last row, 8 and 9 both become 7.
  ExpectMean(out, source, 8, 7, {6, 7, 8, 8, 8}, {5, 6, 7, 7, 7});
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 9; ++x) ASSERT_TRUE(ColourEquals(out, p.filtered, x, y));
  ExpectOpaque(out);
}

// ---- Kernel choice at the border of the area -------------------------------------

struct KernelCheck {
  // The kernel expected at pixel (x, y), given as the columns and rows it averages after edge
  // substitution. The list lengths give its size: five columns and one row make a 1x5.
  int x, y;
  std::vector<int> columns, rows;
};

struct KernelCase {
  const char* what;
  unsigned areaRows;    // bit y set: row y is noisy backing
  unsigned foreground;  // bit x set: column x is foreground in every row
  std::vector<KernelCheck> checks;
  // GoogleTest finds this overload by argument-dependent lookup and shows the name of a failing
  // case instead of the raw bytes of the struct.
  friend void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.what; }
};

// 8 x 5 frames, masterOffset 1.
const KernelCase kKernelCases[] = {
    {"one-pixel-high line",
     1u << 2,
     0,
     {{0, 2, {0, 0, 0, 1, 2}, {2}},
      {1, 2, {1, 0, 1, 2, 3}, {2}},
      {3, 2, {1, 2, 3, 4, 5}, {2}},
      {6, 2, {4, 5, 6, 7, 6}, {2}},
      {7, 2, {5, 6, 7, 7, 7}, {2}},
      {3, 1, {3}, {1}}}},
    {"line broken at column 2",
     1u << 2,
     1u << 2,
     {{0, 2, {0, 0, 1}, {2}},
      {1, 2, {1}, {2}},
      {2, 2, {2}, {2}},
      {3, 2, {3}, {2}},
      {4, 2, {3, 4, 5}, {2}},
      {5, 2, {3, 4, 5, 6, 7}, {2}},
      {7, 2, {5, 6, 7, 7, 7}, {2}}}},
    {"band of three rows",
     (1u << 1) | (1u << 2) | (1u << 3),
     0,
     {{3, 2, {2, 3, 4}, {1, 2, 3}},
      {0, 2, {0, 0, 1}, {1, 2, 3}},
      {3, 1, {1, 2, 3, 4, 5}, {1}},
      {3, 3, {1, 2, 3, 4, 5}, {3}}}},
    {"band touching the first row",
     (1u << 0) | (1u << 1) | (1u << 2),
     1u << 7,
     {{3, 0, {1, 2, 3, 4, 5}, {0, 0, 0, 1, 2}},  // rows y - 1 and y - 2 become y: every test passes
      {4, 0, {2, 3, 4, 5, 6}, {0, 0, 0, 1, 2}},
      {3, 1, {2, 3, 4}, {0, 1, 2}},  // y - 2 becomes y, but the ring needs row 3: 3x3
      {5, 0, {4, 5, 6}, {0}},        // x + 2 = 7 is foreground: 1x3 before any box
      {5, 1, {4, 5, 6}, {1}},
      {6, 1, {6}, {1}}}},
};

class GrainKernels : public testing::TestWithParam<KernelCase> {};

// The cases fix the order of the choice. The pixel's own row is tested first, and a miss one step
// out gives 1x1, two steps out 1x3. Only a full run of five goes on to the boxes: 5x5 if
// everything is inside, 3x3 if just the outer ring fails, otherwise 1x5. So (5, 1) in the last
// case gets 1x3 although its 3x3 is all backing, because column 7 is foreground.
TEST_P(GrainKernels, LargestBoxInsideTheArea) {
  const KernelCase& c = GetParam();
  Image source(8, 5);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      // The shift binds tighter than &, so each term picks out one bit: bit y of the rows, bit x
      // of the columns.
      if ((c.areaRows >> y & 1u) && !(c.foreground >> x & 1u))
        SetNoisyBacking(source, x, y);
      else
        SetForeground(source, x, y);
    }
  const CntrlRecord record = WithMasterOffset(1);
  const Preview p = RunPreview(record, source);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      // The area is checked before the means, which hold only if the classified area is exactly
      // the one the case describes.
      const bool area = (c.areaRows >> y & 1u) && !(c.foreground >> x & 1u);
      ASSERT_EQ(p.area.At(x, y)[cv::kFourth], area ? 255 : 0) << x << "," << y;
      if (!area) {
        ASSERT_TRUE(ColourEquals(p.filtered, source, x, y)) << x << "," << y;
      }
    }
  for (const KernelCheck& k : c.checks) ExpectMean(p.filtered, source, k.x, k.y, k.columns, k.rows);
  // Holding the render to the preview's colours at every pixel extends the hand-written means to
  // both modes.
  const Image out = Render(record, source);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_TRUE(ColourEquals(out, p.filtered, x, y));
  ExpectOpaque(out);
}

INSTANTIATE_TEST_SUITE_P(Cases, GrainKernels, testing::ValuesIn(kKernelCases));

// Averaging the odd pixel would hide it: (24 * 50 + 51) / 25 truncates to 50. A pixel outside the
// area must therefore keep its own colour even when all its neighbours are filtered.
TEST(GrainFilter, PixelWithAResidualIsCopiedAmongFilteredNeighbours) {
  Image source(7, 7);
  source.Fill(50, 100, 200);
  source.Set(3, 3, 51, 100, 200);  // R' = 51 - (49 + 1) = 1
  const Image out = Render(WithMasterOffset(1), source);
  EXPECT_EQ(out.At(3, 3)[cv::kRed], 51);  // a 5x5 mean would give 50
  const Preview p = RunPreview(WithMasterOffset(1), source);
  EXPECT_EQ(p.area.At(3, 3)[cv::kFourth], 0);
  EXPECT_EQ(p.area.At(0, 0)[cv::kFourth], 255);
}

TEST(GrainFilter, PixelWithoutMatteValueStaysOutsideWhateverTheOffsets) {
  Image source(5, 5);
  source.Fill(50, 100, 200);
  source.Set(2, 2, 200, 100, 100);  // blue equals green: e = 0
  CntrlRecord r = WithMasterOffset(100);
  r.redOffset = r.greenOffset = r.blueOffset = 50;
  const Preview p = RunPreview(r, source);
  EXPECT_EQ(p.area.At(2, 2)[cv::kFourth], 0);
  EXPECT_EQ(p.matte.At(2, 2)[0], 0);
  // Plain backing stays inside under the same record, so the exclusion comes from the pixel and
  // not from the settings.
  EXPECT_EQ(p.area.At(0, 0)[cv::kFourth], 255);
  EXPECT_TRUE(ColourEquals(p.filtered, source, 2, 2));
}

// ---- Zone count --------------------------------------------------------------------

struct FrameSize {
  int32_t width, height;
  friend void PrintTo(const FrameSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }
};

class GrainZones : public testing::TestWithParam<FrameSize> {};

// Noisy backing with foreground blobs, so every kernel occurs.
Image MixedFrame(int32_t w, int32_t h, uint32_t seed) {
  Image im(w, h);
  // The frame follows from the size and the seed alone, so a failing case can be repeated. About
  // one pixel in six becomes foreground.
  zone_run::Lcg rng{seed};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (rng.Below(6) == 0)
        SetForeground(im, x, y);
      else
        SetNoisyBacking(im, x, y);
    }
  return im;
}

// The 16-bit render of `source` widened (v x 257) over `zones` zones.
std::vector<uint16_t> DeepRender(const CntrlRecord& record, const Image& source, int32_t zones) {
  // The job holds pointers into this copy and into the output vector, so both must live until the
  // passes have run.
  const cv::DeepImage deep = cv::Widened(source);
  std::vector<uint16_t> out(deep.samples.size(), 1);
  veltrane::DeepGrainBuffers buffers;
  buffers.source = deep.samples.data();
  buffers.destination = out.data();
  const veltrane::DeepGrainJob job =
      veltrane::MakeDeepGrainJob(record, veltrane::GrainMode::kRender, buffers, source.width, source.height);
  cv::ZonePass passes[cv::kMaxPasses];
  zone_run::RunPasses(passes, veltrane::GrainPasses(job, passes), zones);
  return out;
}

TEST_P(GrainZones, BytesDoNotDependOnTheZoneCount) {
  const FrameSize size = GetParam();
  // The seed varies with the size: 13 x 11 gives 1234 + 403 + 11 = 1648.
  const Image source = MixedFrame(size.width, size.height, 1234u + uint32_t(size.width * 31 + size.height));
  const CntrlRecord record = WithMasterOffset(2);
  const Image reference = Render(record, source, 1);
  const Preview previewReference = RunPreview(record, source, 1);
  const std::vector<uint16_t> deepReference = DeepRender(record, source, 1);
  // Height + 3 asks for more zones than there are rows, such as 12 zones for 9 rows, so zones
  // without any row must do no harm. Kernels also reach two rows up and down, across zone borders,
  // so a pass that read rows another zone had not finished could change the bytes.
  for (int32_t zones : {2, 5, size.height + 3}) {
    SCOPED_TRACE(zones);
    EXPECT_EQ(Render(record, source, zones).pixels, reference.pixels);
    EXPECT_EQ(DeepRender(record, source, zones), deepReference);
    const Preview p = RunPreview(record, source, zones);
    EXPECT_EQ(p.filtered.pixels, previewReference.filtered.pixels);
    EXPECT_EQ(p.area.pixels, previewReference.area.pixels);
    EXPECT_EQ(p.matte.pixels, previewReference.matte.pixels);
  }
  ExpectOpaque(reference);
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x) ASSERT_TRUE(ColourEquals(reference, previewReference.filtered, x, y));
}

// Frames with a side under 5 need edge substitution in both directions at once. In the 2x2 frame
// no pixel has two real neighbours on any side.
INSTANTIATE_TEST_SUITE_P(Sizes, GrainZones,
                         testing::Values(FrameSize{13, 11}, FrameSize{1, 9}, FrameSize{7, 3}, FrameSize{6, 1},
                                         FrameSize{2, 2}, FrameSize{40, 17}));

// ---- Tables against the per-pixel arithmetic ----------------------------------

// Random records (slider values, fit-like fractions, odd floats) on random
// odd-width frames: the tabulated classification and the per-pixel
// arithmetic give the same bytes.
TEST(GrainFilter, TablesGiveTheBytesOfThePerPixelArithmetic) {
  zone_run::Lcg rng{2024u};
  // The shift keeps 24 bits, as many as a float holds exactly, and the division scales them to a
  // fraction of `scale`.
  auto randomFloat = [&rng](float scale) { return scale * float(rng.Next() >> 8) / float(1u << 24); };
  // Counts the jobs that chose the tables by themselves. The final check wants all 60, since any
  // other trial would compare the arithmetic with itself.
  int tabulated = 0;
  for (int trial = 0; trial < 60; ++trial) {
    CntrlRecord r = FactoryRecord<CntrlRecord>();
    switch (trial % 3) {
      case 0:  // slider grid
        r.matteDensity = cv::SliderValueAt(veltrane::kGrainSliders[veltrane::slider::matteDensity], rng.Below(101));
        r.blackGloss = cv::SliderValueAt(veltrane::kGrainSliders[veltrane::slider::blackGloss], rng.Below(101));
        break;
      case 1:  // any bits
        r.matteDensity = randomFloat(2.2f);
        r.blackGloss = randomFloat(55.0f);
        break;
      default:  // fit results
        // Gives densities from 200 / 254, about 0.79, to 254 / 126, about 2.02.
        r.matteDensity = cv::Stored((200.0L + rng.Below(55)) / (126 + rng.Below(129)));
        r.blackGloss = float(rng.Below(51));
    }
    r.masterOffset = float(rng.Below(30));
    r.redOffset = float(rng.Below(20)) - 10;
    r.greenOffset = randomFloat(20.0f) - 10;
    r.blueOffset = float(rng.Below(20)) - 10;
    veltrane::ApplyBackingColor(r, 20 + rng.Below(200), 20 + rng.Below(200), 20 + rng.Below(200));
    // Widths are odd, from 1 to 39, so a routine that handles pixels in even-sized groups has a
    // remainder in every row.
    const int32_t w = 2 * rng.Below(20) + 1, h = 1 + rng.Below(12);
    Image source(w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int shade = rng.Below(40);
        // Only the lower end needs a clamp: a backing channel is at most 219 and the noise at most
        // 8, which makes 227, while 20 - 39 would be negative.
        source.Set(x, y, std::max(0, r.backingRed - shade + rng.Below(9)),
                   std::max(0, r.backingGreen - shade + rng.Below(9)),
                   std::max(0, r.backingBlue - shade + rng.Below(9)));
        if (rng.Below(5) == 0) source.Set(x, y, rng.Below(256), rng.Below(256), rng.Below(256));
      }
    Preview out[2] = {Preview{Image(w, h), Image(w, h), Image(w, h)}, Preview{Image(w, h), Image(w, h), Image(w, h)}};
    veltrane::GrainRowRoutine tabulatedRow = nullptr;
    // The first round runs the job as it was made, the second forces the arithmetic. The order
    // matters, because the second compares its row routine with the one remembered from the first.
    for (int forceArithmetic = 0; forceArithmetic < 2; ++forceArithmetic) {
      veltrane::GrainBuffers buffers;
      buffers.source = source.pixels.data();
      buffers.filtered = out[forceArithmetic].filtered.pixels.data();
      buffers.filterArea = out[forceArithmetic].area.pixels.data();
      buffers.matte = out[forceArithmetic].matte.pixels.data();
      veltrane::GrainJob job = veltrane::MakeGrainJob(r, veltrane::GrainMode::kPreview, buffers, w, h);
      if (forceArithmetic == 0) tabulated += job.tabulated;
      if (forceArithmetic) {
        job.tabulated = false;
        // The job stores pointers to its row routines, so clearing the flag is not enough; they
        // have to be chosen again.
        veltrane::ChooseGrainRows(job, job.kernel);
        if (tabulatedRow) EXPECT_NE(job.classifyRow, tabulatedRow) << "the arithmetic classifies";
      } else {
        tabulatedRow = job.tabulated ? job.classifyRow : nullptr;
      }
      cv::ZonePass passes[cv::kMaxPasses];
      zone_run::RunPasses(passes, veltrane::GrainPasses(job, passes), 2);
    }
    SCOPED_TRACE(trial);
    // Compared in the order of the stages, so the first failure points at the earliest one that
    // differs.
    ASSERT_EQ(out[0].matte.pixels, out[1].matte.pixels);
    ASSERT_EQ(out[0].area.pixels, out[1].area.pixels);
    ASSERT_EQ(out[0].filtered.pixels, out[1].filtered.pixels);
  }
  EXPECT_EQ(tabulated, 60);
}

TEST(GrainFilter, OddSettingsGoThroughThePerPixelArithmetic) {
  // Each value goes into the gloss and then, on a fresh factory record, into the density, so one
  // odd field alone must be enough to rule out the tables. Only the flag is read, hence the empty
  // buffers and the 1x1 size.
  const float odd[] = {-0.5f, 1e-12f, 3e7f, std::numeric_limits<float>::quiet_NaN()};
  for (float v : odd) {
    CntrlRecord r = FactoryRecord<CntrlRecord>();
    r.blackGloss = v;
    EXPECT_FALSE(veltrane::MakeGrainJob(r, veltrane::GrainMode::kRender, {}, 1, 1).tabulated) << v;
    r = FactoryRecord<CntrlRecord>();
    r.matteDensity = v;
    EXPECT_FALSE(veltrane::MakeGrainJob(r, veltrane::GrainMode::kRender, {}, 1, 1).tabulated) << v;
  }
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  r.screenColor = 5;
  EXPECT_FALSE(veltrane::MakeGrainJob(r, veltrane::GrainMode::kRender, {}, 1, 1).tabulated);
}

// ---- Foreign records -----------------------------------------------------------

TEST(GrainFilter, ForeignScreenColorFiltersNothing) {
  for (int16_t screenColor : {int16_t(3), int16_t(-1), int16_t(32767)}) {
    // An offset of 100 is far more than the backing needs to be filtered, so the empty area below
    // is due to the screen colour alone.
    CntrlRecord r = WithMasterOffset(100);
    r.screenColor = screenColor;
    const Image source = NoisyBacking(6, 6);
    const Preview p = RunPreview(r, source);
    // The expected frames are zero and not kUntouched: the preview has to write both images even
    // when nothing is filtered.
    EXPECT_EQ(p.area.pixels, Image(6, 6, 0).pixels);
    EXPECT_EQ(p.matte.pixels, Image(6, 6, 0).pixels);
    const Image out = Render(r, source);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 6; ++x) ASSERT_TRUE(ColourEquals(out, source, x, y));
    ExpectOpaque(out);
  }
}

// Records from files or hosts may hold anything: the passes must still run
// (the sanitizer build checks for undefined behaviour).
TEST(GrainFilter, HostileRecordsRender) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float huge = 3e38f;
  const float values[] = {nan, inf, -inf, huge, -huge, -1e9f};
  const Image source = MixedFrame(11, 9, 99u);
  for (float v : values) {
    // One field at a time takes the value, which makes 36 records. The others stay ordinary, so
    // each bad value reaches the arithmetic by itself.
    for (int field = 0; field < 6; ++field) {
      CntrlRecord r = WithMasterOffset(3);
      float* fields[] = {&r.matteDensity, &r.blackGloss, &r.masterOffset, &r.redOffset, &r.greenOffset, &r.blueOffset};
      *fields[field] = v;
      ExpectOpaque(Render(r, source));
      // The images are dropped; what counts is that the passes run to the end.
      RunPreview(r, source);
    }
  }
  // Both ends of the int16_t range, in red and blue together, with a huge negative gloss on top.
  for (int16_t backing : {int16_t(-32768), int16_t(32767)}) {
    CntrlRecord r = WithMasterOffset(3);
    r.backingRed = r.backingBlue = backing;
    r.blackGloss = -huge;
    ExpectOpaque(Render(r, source));
    RunPreview(r, source);
  }
}

TEST(GrainFilter, NoPassesWithoutTheBuffersOfTheMode) {
  Image source(4, 4), other(4, 4);
  // Counts the passes without running them. A missing buffer or an empty frame shows up as a count
  // of 0, which leaves the caller nothing to run.
  auto passCount = [](veltrane::GrainMode mode, const veltrane::GrainBuffers& buffers, int32_t width) {
    cv::ZonePass passes[cv::kMaxPasses];
    return veltrane::GrainPasses(veltrane::MakeGrainJob(FactoryRecord<CntrlRecord>(), mode, buffers, width, 4), passes);
  };
  veltrane::GrainBuffers render;
  render.source = source.pixels.data();
  EXPECT_EQ(passCount(veltrane::GrainMode::kRender, render, 4), 0);
  render.destination = other.pixels.data();
  EXPECT_EQ(passCount(veltrane::GrainMode::kRender, render, 0), 0);
  // The same buffers at width 4 give the full count, so the zeros above come from the missing
  // destination and the zero width.
  EXPECT_EQ(passCount(veltrane::GrainMode::kRender, render, 4), 3);
  veltrane::GrainBuffers preview;
  preview.source = source.pixels.data();
  // Two outputs may share one image because no pass is run. filterArea stays unset, and that alone
  // must bring the count to 0.
  preview.filtered = preview.matte = other.pixels.data();
  EXPECT_EQ(passCount(veltrane::GrainMode::kPreview, preview, 4), 0);
}

}  // namespace
