// The compositor's automatic fits on the factory record (blue backing 50, 100,
// 200: matteNormalizer 95, matteLimitTable[D] = trunc(0.475 D) + 1, identity
// density and colour tables). Expected values are worked out from the fits'
// formulas by hand; samples are (red, green, blue), retained Black Matte samples
// (dominant, density1 channel, density2 channel) = (blue, red, green).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "effects/corvaline/fits.h"
#include "effects/corvaline/record.h"
#include "effects/corvaline/sliders.h"
#include "effects/corvaline/tables.h"
#include "tests/support/records.h"

namespace {

using test_support::FactoryRecord;
using test_support::FloatBits;
using test_support::SameBytes;

using corvaline::CntrlRecord;
using corvaline::ColorSample;
using corvaline::CompositorFitReferences;
using corvaline::CompositorTables;
using corvaline::MatchPanel;
using corvaline::MatchSide;
using cv::ReferenceSample;

ColorSample Rgb(int r, int g, int b) { return ColorSample{{r, g, b}}; }

// A record and the tables of its last render, as the dialog leaves them.
struct Rendered {
  CntrlRecord record = FactoryRecord<CntrlRecord>();
  std::unique_ptr<CompositorTables> tables = std::make_unique<CompositorTables>();
  void Build() { corvaline::BuildCompositorTables(record, *tables); }
};

TEST(CompositorBlackMatte, PressesSetDensityAndGlossFromTheRetainedSamples) {
  struct Case {
    const char* name;
    std::vector<ColorSample> presses;
    bool lastChanged;
    float density;
    float gloss;
    ReferenceSample bright;
    ReferenceSample dark;
  };
  const ReferenceSample kStartBright = cv::kBrightSampleStart, kStartDark = cv::kDarkSampleStart;
  const Case cases[] = {
      // idx 20, l = 1.0: gloss 40 - 20 = 20, l = 235/255; gloss 40 - trunc(18.43) = 22, l = 233/255;
      // gloss 40 - trunc(18.27) = 22. The density stays at its floor 1.0.
      {"dark first press", {Rgb(10, 20, 40)}, true, 1.0f, 22.0f, kStartBright, {40, 10, 20}},
      // r = 250/140 beats the start ratio 255/255; with the dark start (idx 0) the gloss is 0.
      {"bright first press", {Rgb(130, 140, 250)}, true, 1.78571427f, 0.0f, {250, 130, 140}, kStartDark},
      // 255/126 = 2.024 is capped at 2.0.
      {"bright capped", {Rgb(126, 126, 255)}, true, 2.0f, 0.0f, {255, 126, 126}, kStartDark},
      // w = 20, v = 140: gloss 20, l = 230/140; gloss 40 - trunc(32.86) = 8, l = 242/140;
      // gloss 40 - trunc(34.57) = 6, l = 244/140; gloss 40 - trunc(34.86) = 6.
      {"bright then dark", {Rgb(130, 140, 250), Rgb(10, 20, 40)}, true, 1.74285710f, 6.0f, {250, 130, 140},
       {40, 10, 20}},
      // 200/140 does not beat the retained 250/140: the same solution again.
      {"weaker bright", {Rgb(130, 140, 250), Rgb(130, 140, 200)}, false, 1.78571427f, 0.0f, {250, 130, 140},
       kStartDark},
      // A darker matte (lead 10 < 20) does not replace the retained dark sample.
      {"weaker dark", {Rgb(10, 20, 40), Rgb(10, 20, 30)}, false, 1.0f, 22.0f, kStartBright, {40, 10, 20}},
  };
  for (const Case& c : cases) {
    Rendered r;
    CompositorFitReferences refs;
    bool changed = false;
    CntrlRecord before{};
    for (const ColorSample& sample : c.presses) {
      r.Build();
      before = r.record;
      changed = corvaline::FitBlackMatte(r.record, *r.tables, sample, refs);
    }
    EXPECT_EQ(changed, c.lastChanged) << c.name;
    EXPECT_EQ(r.record.matteDensity, c.density) << c.name;
    EXPECT_EQ(r.record.blackGloss, c.gloss) << c.name;
    EXPECT_TRUE(refs.gBrightSample == c.bright) << c.name;
    EXPECT_TRUE(refs.gDarkSample == c.dark) << c.name;
    // Only the two fitted fields move.
    before.matteDensity = c.density;
    before.blackGloss = c.gloss;
    EXPECT_TRUE(SameBytes(r.record, before)) << c.name;
  }
}

// Fits with nothing to solve leave the record and every reference as they were.
TEST(CompositorBlackMatte, TheRunningDensityIsNotRoundedToFloat) {
  Rendered r;
  r.Build();
  CompositorFitReferences refs;
  // Dark (10, 40, 74): idx 40, gloss settles at 41 with the bright start.
  EXPECT_TRUE(corvaline::FitBlackMatte(r.record, *r.tables, Rgb(10, 40, 74), refs));
  EXPECT_EQ(r.record.blackGloss, 41.0f);
  // Bright (129, 140, 229): idx 140, r = 229/140 beats 255/255. Gloss 74 -
  // trunc(r x 40) = 9, then l = 220/140, gloss 12, l = 217/140 = 1.55, whose
  // product with 40 is exactly 62: gloss stays 12. The stored density is
  // 1.55 rounded, 1.54999995; a float l would truncate 61.999998 to 61 and end
  // at gloss 13, l = 216/140.
  r.Build();
  EXPECT_TRUE(corvaline::FitBlackMatte(r.record, *r.tables, Rgb(129, 140, 229), refs));
  EXPECT_EQ(r.record.blackGloss, 12.0f);
  EXPECT_EQ(r.record.matteDensity, 1.54999995f);
}

TEST(CompositorFits, NothingToSolveChangesNothing) {
  using Prepare = void (*)(CntrlRecord&, CompositorFitReferences&);
  using Run = bool (*)(CntrlRecord&, const CompositorTables&, CompositorFitReferences&);
  struct Case {
    const char* name;
    Prepare prepare;
    Run run;
  };
  auto none = [](CntrlRecord&, CompositorFitReferences&) {};
  auto noDensities = [](CntrlRecord& r, CompositorFitReferences&) { r.density1 = r.density2 = 0.0f; };
  auto foreign = [](CntrlRecord& r, CompositorFitReferences&) { r.screenColor = 7; };
  const Case cases[] = {
      {"black: dominant 30 below its matte index 200", none,
       [](CntrlRecord& r, const CompositorTables& t, CompositorFitReferences& f) {
         return corvaline::FitBlackMatte(r, t, Rgb(200, 50, 30), f);
       }},
      {"black: dominant equal to the matte index", none,
       [](CntrlRecord& r, const CompositorTables& t, CompositorFitReferences& f) {
         return corvaline::FitBlackMatte(r, t, Rgb(100, 100, 100), f);
       }},
      {"black: bright sample with matte index 0", noDensities,
       [](CntrlRecord& r, const CompositorTables& t, CompositorFitReferences& f) {
         return corvaline::FitBlackMatte(r, t, Rgb(200, 0, 250), f);
       }},
      {"black: retained bright sample with matte index 0",
       [](CntrlRecord& r, CompositorFitReferences& f) {
         r.density1 = r.density2 = 0.0f;
         f.gBrightSample = {200, 0, 150};
       },
       [](CntrlRecord& r, const CompositorTables& t, CompositorFitReferences& f) {
         return corvaline::FitBlackMatte(r, t, Rgb(10, 20, 40), f);
       }},
      {"black: screenColor names no channel", foreign,
       [](CntrlRecord& r, const CompositorTables& t, CompositorFitReferences& f) {
         return corvaline::FitBlackMatte(r, t, Rgb(10, 20, 40), f);
       }},
      {"white: screenColor names no channel", foreign,
       [](CntrlRecord& r, const CompositorTables& t, CompositorFitReferences&) {
         return corvaline::FitWhiteMatte(r, t, Rgb(50, 100, 200));
       }},
      {"match: FG to BG on another panel", none,
       [](CntrlRecord& r, const CompositorTables& t, CompositorFitReferences& f) {
         return corvaline::MatchColors(r, t, MatchSide::kForeground, MatchPanel::kOther, Rgb(200, 50, 30),
                                       Rgb(90, 90, 90), f);
       }},
      {"match: BG to FG on another panel", none,
       [](CntrlRecord& r, const CompositorTables& t, CompositorFitReferences& f) {
         return corvaline::MatchColors(r, t, MatchSide::kBackground, MatchPanel::kOther, Rgb(200, 50, 30),
                                       Rgb(90, 90, 90), f);
       }},
      // The backing keys to (0, 0, 0).
      {"match: own level reference 0", none,
       [](CntrlRecord& r, const CompositorTables& t, CompositorFitReferences& f) {
         return corvaline::MatchColors(r, t, MatchSide::kForeground, MatchPanel::kLevel, Rgb(50, 100, 200),
                                       Rgb(90, 90, 90), f);
       }},
      {"match: target level reference 0", none,
       [](CntrlRecord& r, const CompositorTables& t, CompositorFitReferences& f) {
         return corvaline::MatchColors(r, t, MatchSide::kBackground, MatchPanel::kLevel, Rgb(50, 100, 200),
                                       Rgb(90, 90, 90), f);
       }},
      {"match: target gamma reference 0", none,
       [](CntrlRecord& r, const CompositorTables& t, CompositorFitReferences& f) {
         return corvaline::MatchColors(r, t, MatchSide::kForeground, MatchPanel::kGamma, Rgb(200, 50, 30),
                                       Rgb(0, 50, 50), f);
       }},
  };
  for (const Case& c : cases) {
    Rendered r;
    CompositorFitReferences refs;
    refs.gFgBlackRef = Rgb(3, 4, 5);  // a retained pair that a skipped match must keep
    c.prepare(r.record, refs);
    r.Build();
    const CntrlRecord before = r.record;
    const CompositorFitReferences refsBefore = refs;
    EXPECT_FALSE(c.run(r.record, *r.tables, refs)) << c.name;
    EXPECT_TRUE(SameBytes(r.record, before)) << c.name;
    EXPECT_TRUE(refs == refsBefore) << c.name;
  }
}

TEST(CompositorWhiteMatte, CleanUpLiftsTheSampledMatteFractionToFull) {
  struct Case {
    ColorSample sample;
    float blackGloss;
    float cleanUp;
  };
  const Case cases[] = {
      // f = 200 - 100 = 100, limited to matteLimitTable[200] = 95; h = 92/95 kept
      // exact; (1/h - 1) x 1/3 = 3/92 x 0.333333343 (1/3 single precision),
      // stored: 0x3C321643 (rounding h to float first would give 0x3C321647).
      {Rgb(50, 100, 200), 0.0f, 0.0108695654f},
      // f = 50 (limit 72): h = 47/95, cleanUp = 48/47 x 0.333333343 stored.
      {Rgb(50, 100, 150), 0.0f, 0.340425551f},
      // The gloss is not truncated: f = 49.5, matteNormalizer 99.5 x 0.95 = 94.525.
      {Rgb(50, 100, 150), 0.5f, 0.344265252f},
      // f = 3 exactly: h = 0.
      {Rgb(50, 100, 103), 0.0f, 3.0f},
      // f < 0: h limited to 0.
      {Rgb(200, 50, 30), 0.0f, 3.0f},
      // f = 4: h = 1/95, (95 - 1)/3 = 31.3 is capped.
      {Rgb(50, 100, 104), 0.0f, 3.0f},
  };
  for (const Case& c : cases) {
    Rendered r;
    r.record.blackGloss = c.blackGloss;
    r.record.cleanUpBalance = 20.0f;
    r.Build();
    CntrlRecord expected = r.record;
    EXPECT_TRUE(corvaline::FitWhiteMatte(r.record, *r.tables, c.sample)) << c.sample.c[2];
    EXPECT_EQ(r.record.cleanUp, c.cleanUp) << c.sample.c[0] << "," << c.sample.c[1] << "," << c.sample.c[2];
    expected.cleanUp = c.cleanUp;
    expected.cleanUpBalance = 50.0f;
    EXPECT_TRUE(SameBytes(r.record, expected));
    // The same sample again finds the record already fitted.
    EXPECT_FALSE(corvaline::FitWhiteMatte(r.record, *r.tables, c.sample));
  }
}

// The float nearest p / q (q > 0), ties to even: an exact quotient rounded once.
float NearestFloat(unsigned __int128 p, unsigned __int128 q) {
  if (p == 0) return 0.0f;
  int e = 0;
  while (p >= q << 24) q <<= 1, ++e;
  while (p < q << 23) p <<= 1, --e;
  uint64_t m = static_cast<uint64_t>(p / q);
  const unsigned __int128 twiceRest = 2 * (p % q);
  if (twiceRest > q || (twiceRest == q && (m & 1))) ++m;
  return std::ldexp(static_cast<float>(m), e);
}

// cleanUp of White Matte in exact rational arithmetic: with f and
// matteNormalizer N as given (floats) and t = 1/3 in single precision,
// h = (f - 3) / N limited to 0..1 and cleanUp = (1/h - 1) x t
//   = (N - (f - 3)) x t / (f - 3), rounded to float once, at most 3.
float ExactWhiteMatteCleanUp(float f, float normalizer) {
  const int kScale = 40;  // f >= 3 and N >= 1 are integers at this scale
  const auto fixed = [&](float v) { return static_cast<__int128>(std::ldexp(static_cast<long double>(v), kScale)); };
  const __int128 lift = fixed(f) - (__int128{3} << kScale);  // (f - 3), scaled
  const __int128 n = fixed(normalizer);
  if (lift <= 0) return 3.0f;   // h limited to 0
  if (lift >= n) return 0.0f;   // h limited to 1
  const int kThirdBits = 25;
  const auto third = static_cast<__int128>(std::ldexp(1.0f / 3.0f, kThirdBits));
  const unsigned __int128 p = static_cast<unsigned __int128>((n - lift) * third);
  const unsigned __int128 q = static_cast<unsigned __int128>(lift) << kThirdBits;
  if (p > 3 * q) return 3.0f;
  return NearestFloat(p, q);
}

// The factory-backing example to the bit, then random records (screen colour,
// gloss, densities, shadow noise, backing) and samples against the exact
// chain above: only f and cleanUp are ever rounded to single precision.
TEST(CompositorWhiteMatte, CleanUpIsTheExactChainRoundedOnce) {
  Rendered factory;
  factory.Build();
  ASSERT_TRUE(corvaline::FitWhiteMatte(factory.record, *factory.tables, Rgb(50, 100, 200)));
  EXPECT_EQ(FloatBits(factory.record.cleanUp), 0x3C321643u);

  std::mt19937 random(8);
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  auto fraction = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
  int solved = 0;
  for (int round = 0; round < 400; ++round) {
    Rendered r;
    r.record.screenColor = static_cast<int16_t>(uniform(0, 2));
    int16_t* backing[] = {&r.record.backingRed, &r.record.backingGreen, &r.record.backingBlue};
    for (int ch = 0; ch < 3; ++ch) *backing[ch] = static_cast<int16_t>(uniform(0, 120));
    *backing[r.record.screenColor] = static_cast<int16_t>(uniform(150, 255));
    r.record.blackGloss = round % 2 ? fraction(0.0f, 20.0f) : 0.5f * uniform(0, 40);
    r.record.matteDensity = fraction(0.5f, 1.5f);
    r.record.density1 = fraction(0.5f, 1.5f);
    r.record.density2 = fraction(0.5f, 1.5f);
    r.record.shadowNoise = fraction(0.9f, 1.0f);
    r.Build();
    // A sample near the backing, with its channels moved a little.
    const ColorSample sample = Rgb(std::clamp(*backing[0] + uniform(-40, 40), 0, 255),
                                   std::clamp(*backing[1] + uniform(-40, 40), 0, 255),
                                   std::clamp(*backing[2] + uniform(-40, 40), 0, 255));

    // f as the fit forms it (D - blackGloss - matteDensityTable[idx], exact in
    // double, rounded once), limited by matteLimitTable[D].
    const corvaline::ChannelRoles& roles = corvaline::RolesFor(static_cast<corvaline::ScreenColor>(r.record.screenColor));
    const int d = sample.c[roles.dominant], a = sample.c[roles.density1], b = sample.c[roles.density2];
    const int idx = std::max({int{r.tables->density1Table[a]}, int{r.tables->density2Table[b]}, std::min(a, b)});
    float f = static_cast<float>(double(d) - r.record.blackGloss - r.tables->matteDensityTable[idx]);
    if (f > 0.0f && f >= float(r.tables->matteLimitTable[d])) f = float(r.tables->matteLimitTable[d]);
    const float expected = ExactWhiteMatteCleanUp(f, r.record.matteNormalizer);
    solved += expected > 0.0f && expected < 3.0f;

    corvaline::FitWhiteMatte(r.record, *r.tables, sample);
    EXPECT_EQ(FloatBits(r.record.cleanUp), FloatBits(expected))
        << "round " << round << ": f " << f << ", matteNormalizer " << r.record.matteNormalizer;
  }
  EXPECT_GT(solved, 100);  // most samples lie strictly between the limits
}

TEST(CompositorMatchColors, TheForegroundSampleIsKeyedAsTheCompositorShowsIt) {
  struct Case {
    ColorSample sample;
    MatchSide adjusted;
    float fgLevelRed;
    ColorSample keyed;
  };
  const Case cases[] = {
      // raw 95, m = (95 x 687 + 255) >> 8 = 255: the whole backing is removed.
      {Rgb(50, 100, 200), MatchSide::kForeground, 1.0f, Rgb(0, 0, 0)},
      // raw 105, m = 282 is capped at 255; blue 20 is left and flare-limited to green 0.
      {Rgb(50, 100, 220), MatchSide::kForeground, 1.0f, Rgb(0, 0, 0)},
      // raw 119 (limit), m = 320 capped at 255: removal of the backing itself leaves
      // (30, 30, 50), whose blue is flare-limited to green.
      {Rgb(80, 130, 250), MatchSide::kForeground, 1.0f, Rgb(30, 30, 30)},
      // raw 50, m = 135: removal of (26, 52, 105).
      {Rgb(50, 100, 150), MatchSide::kForeground, 1.0f, Rgb(24, 48, 45)},
      // No matte; the blue spill is limited to green (P = 60 <= Q = 150).
      {Rgb(150, 60, 100), MatchSide::kForeground, 1.0f, Rgb(150, 60, 60)},
      {Rgb(200, 50, 30), MatchSide::kForeground, 1.0f, Rgb(200, 50, 30)},
      // The foreground tables act only where the background is being adjusted.
      {Rgb(150, 60, 100), MatchSide::kForeground, 0.5f, Rgb(150, 60, 60)},
      {Rgb(150, 60, 100), MatchSide::kBackground, 0.5f, Rgb(75, 60, 60)},
  };
  for (const Case& c : cases) {
    Rendered r;
    r.record.fgLevel[corvaline::kRedChannel] = c.fgLevelRed;
    r.Build();
    const ColorSample keyed = corvaline::KeyForegroundSample(r.record, *r.tables, c.sample, c.adjusted);
    EXPECT_TRUE(keyed == c.keyed) << c.sample.c[0] << "," << c.sample.c[1] << "," << c.sample.c[2] << " -> "
                                  << keyed.c[0] << "," << keyed.c[1] << "," << keyed.c[2];
  }
}

TEST(CompositorMatchColors, SolvesTheAdjustedSideFromAllThreeReferencePairs) {
  struct Case {
    const char* name;
    MatchSide adjusted;
    MatchPanel panel;
    ColorSample fg, bg;        // samples
    ColorSample fgRef, bgRef;  // the pair they become
    float black[3], gamma[3], level[3];
  };
  const Case cases[] = {
      // Identical references on both sides: the identity (black 0, gamma 0, level 1).
      {"identical, FG to BG", MatchSide::kForeground, MatchPanel::kLevel, Rgb(200, 50, 30), Rgb(200, 50, 30),
       Rgb(200, 50, 30), Rgb(200, 50, 30), {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
      {"identical, BG to FG", MatchSide::kBackground, MatchPanel::kGamma, Rgb(200, 50, 30), Rgb(200, 50, 30),
       Rgb(200, 50, 30), Rgb(200, 50, 30), {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
      // Black target (1, 2, 0) over own (0, 0, 0): black starts at the difference. Green's
      // lift of 2 raises mid grey 127 to 128, which gamma -8 brings back
      // (127 x 128 x -8 / 255^2 = -1.99997).
      {"black, FG to BG", MatchSide::kForeground, MatchPanel::kBlack, Rgb(0, 0, 0), Rgb(1, 2, 0), Rgb(0, 0, 0),
       Rgb(1, 2, 0), {1, 2, 0}, {0, -8, 0}, {1, 1, 1}},
      {"black, BG to FG", MatchSide::kBackground, MatchPanel::kBlack, Rgb(1, 2, 0), Rgb(0, 0, 0), Rgb(1, 2, 0),
       Rgb(0, 0, 0), {1, 2, 0}, {0, -8, 0}, {1, 1, 1}},
      // Own level (255, 255, 255), target (255, 255, 128): keep-red and keep-green tie at a
      // luma difference of 14, so keep-blue (508, 508, 255) is the level target. Red and
      // green climb to the 1.25 cap; blue climbs from 128/255 in steps of 0.0125 (single
      // precision) until trunc(255 x level) reaches 255, after 40 steps: the running
      // level is kept exact, 128/255 + 40 x 0.0125 = 1.00196079, stored 1.00196075
      // (rounding it to float at every step would drift to 1.0019604). Mid grey held
      // at 127: trunc(1.25 x 102) needs gamma -104 for red and green; blue settles
      // from above at 4.
      {"hue, FG to BG", MatchSide::kForeground, MatchPanel::kLevel, Rgb(255, 255, 255), Rgb(255, 255, 128),
       Rgb(255, 255, 255), Rgb(255, 255, 128), {0, 0, 0}, {-104, -104, 4}, {1.25f, 1.25f, 1.00196075f}},
  };
  for (const Case& c : cases) {
    Rendered r;
    r.Build();
    const CntrlRecord before = r.record;
    CompositorFitReferences refs;
    EXPECT_TRUE(corvaline::MatchColors(r.record, *r.tables, c.adjusted, c.panel, c.fg, c.bg, refs)) << c.name;

    const bool fgSide = c.adjusted == MatchSide::kForeground;
    const float* black = fgSide ? r.record.fgBlack : r.record.bgBlack;
    const float* gamma = fgSide ? r.record.fgGamma : r.record.bgGamma;
    const float* level = fgSide ? r.record.fgLevel : r.record.bgLevel;
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(black[ch], c.black[ch]) << c.name << " channel " << ch;
      EXPECT_EQ(gamma[ch], c.gamma[ch]) << c.name << " channel " << ch;
      EXPECT_EQ(level[ch], c.level[ch]) << c.name << " channel " << ch;
    }
    // The other side keeps its values.
    CntrlRecord expected = before;
    std::memcpy(fgSide ? expected.fgBlack : expected.bgBlack, black, sizeof c.black);
    std::memcpy(fgSide ? expected.fgGamma : expected.bgGamma, gamma, sizeof c.gamma);
    std::memcpy(fgSide ? expected.fgLevel : expected.bgLevel, level, sizeof c.level);
    EXPECT_TRUE(SameBytes(r.record, expected)) << c.name;
    // Only the panel's pair of references is replaced.
    CompositorFitReferences expectedRefs;
    ColorSample* pair[][2] = {{&expectedRefs.gFgLevelRef, &expectedRefs.gBgLevelRef},
                              {&expectedRefs.gFgGammaRef, &expectedRefs.gBgGammaRef},
                              {&expectedRefs.gFgBlackRef, &expectedRefs.gBgBlackRef}};
    const int kind = c.panel == MatchPanel::kLevel ? 0 : (c.panel == MatchPanel::kGamma ? 1 : 2);
    *pair[kind][0] = c.fgRef;
    *pair[kind][1] = c.bgRef;
    EXPECT_TRUE(refs == expectedRefs) << c.name;
  }
}

TEST(CompositorFitReferences, ResetsRestoreStartValues) {
  CompositorFitReferences moved;
  moved.gBrightSample = moved.gDarkSample = {9, 9, 9};
  for (ColorSample* s : {&moved.gFgLevelRef, &moved.gBgLevelRef, &moved.gFgGammaRef, &moved.gBgGammaRef,
                         &moved.gFgBlackRef, &moved.gBgBlackRef})
    *s = Rgb(9, 9, 9);

  CompositorFitReferences all = moved;
  corvaline::ResetFitReferences(all);
  EXPECT_TRUE(all == CompositorFitReferences{});
  EXPECT_TRUE(all.gFgGammaRef == Rgb(127, 127, 127));
  EXPECT_TRUE(all.gBgLevelRef == Rgb(255, 255, 255));

  // A label click resets the whole Black Matte sample, or one channel of a colour reference.
  struct Click {
    int label;
    void (*expect)(CompositorFitReferences&);
  };
  const Click clicks[] = {
      {191, [](CompositorFitReferences& e) { e.gBrightSample = cv::kBrightSampleStart; }},
      {192, [](CompositorFitReferences& e) { e.gDarkSample = cv::kDarkSampleStart; }},
      {193, [](CompositorFitReferences&) {}},
      {209, [](CompositorFitReferences& e) { e.gFgLevelRef.c[0] = 255; }},
      {213, [](CompositorFitReferences& e) { e.gFgGammaRef.c[1] = 127; }},
      {217, [](CompositorFitReferences& e) { e.gFgBlackRef.c[2] = 0; }},
      {218, [](CompositorFitReferences&) {}},
      {223, [](CompositorFitReferences& e) { e.gBgLevelRef.c[2] = 255; }},
      {224, [](CompositorFitReferences& e) { e.gBgGammaRef.c[0] = 127; }},
      {228, [](CompositorFitReferences& e) { e.gBgBlackRef.c[1] = 0; }},
  };
  for (const Click& click : clicks) {
    CompositorFitReferences refs = moved, expected = moved;
    click.expect(expected);
    corvaline::ResetFitReference(refs, *corvaline::FindSliderRow(click.label));
    EXPECT_TRUE(refs == expected) << click.label;
  }
}

}  // namespace
