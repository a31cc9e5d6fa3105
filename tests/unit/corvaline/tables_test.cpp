#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "effects/corvaline/record.h"
#include "effects/corvaline/tables.h"
#include "framework/numeric.h"
#include "tests/support/records.h"

namespace {

using test_support::FactoryRecord;

using corvaline::CntrlRecord;
using corvaline::CompositorTables;

class CompositorTablesTest : public ::testing::Test {
 protected:
  std::unique_ptr<CompositorTables> t = std::make_unique<CompositorTables>();
  CntrlRecord r = FactoryRecord<CntrlRecord>();
  void Build() { corvaline::BuildCompositorTables(r, *t); }
};

TEST_F(CompositorTablesTest, FactoryBackingConstants) {
  r.matteNormalizer = -123.0f;  // derived: overwritten
  Build();
  EXPECT_EQ(r.matteNormalizer, 95.0f);
  EXPECT_EQ(t->backingRatio, 0.475f);
  EXPECT_EQ(t->matteLimitTable[255], 122);
  EXPECT_EQ(t->matteLimitTable[200], 95);
  EXPECT_EQ(t->matteLimitTable[0], 1);
  EXPECT_TRUE(t->matteValid);
  // Removal of the factory backing at matte 255 takes exactly the backing colour.
  EXPECT_EQ(t->screenTable[corvaline::kRedChannel][255], 50);
  EXPECT_EQ(t->screenTable[corvaline::kGreenChannel][255], 100);
  EXPECT_EQ(t->screenTable[corvaline::kBlueChannel][255], 200);
  EXPECT_EQ(t->screenTable[corvaline::kBlueChannel][511], 255);  // clamped
}

TEST_F(CompositorTablesTest, FactoryCurvesAreIdentities) {
  Build();
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(t->flareCurveTable[i], i) << i;  // 1.001, 0.5, 0 truncate to the identity
    EXPECT_EQ(t->gate13Table[i], i);
    EXPECT_EQ(t->gate13RestTable[i], 0);
    EXPECT_EQ(t->gate2Table[i], 0);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(t->fgColorTable[ch][i], i) << ch << " " << i;
      EXPECT_EQ(t->bgColorTable[ch][i], i) << ch << " " << i;
      EXPECT_EQ(t->fgBlackTable[ch][i], 0);
    }
  }
  r.whiteBalance = 1.0f;
  r.grayBalance = 0.0f;
  Build();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t->flareCurveTable[i], i) << i;
}

TEST_F(CompositorTablesTest, UnitRatioMakesTheLimitTableIPlusOne) {
  r.matteDensity = 0.0f;
  r.shadowNoise = 1.0f;
  Build();
  EXPECT_EQ(t->backingRatio, 1.0f);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t->matteLimitTable[i], i + 1);
}

TEST_F(CompositorTablesTest, NormalizerIsAtLeastOne) {
  r.backingRed = r.backingGreen = r.backingBlue = 100;  // as dense in the others as in the dominant
  r.matteNormalizer = 1e30f;
  Build();
  EXPECT_EQ(r.matteNormalizer, 1.0f);
}

TEST_F(CompositorTablesTest, GammaEntriesAtMidRange) {
  r.fgGamma[corvaline::kRedChannel] = 200.0f;
  r.fgGamma[corvaline::kBlueChannel] = -200.0f;
  Build();
  EXPECT_EQ(t->fgColorTable[corvaline::kRedChannel][127], 176);
  EXPECT_EQ(t->fgColorTable[corvaline::kRedChannel][128], 177);
  EXPECT_EQ(t->fgColorTable[corvaline::kBlueChannel][127], 78);
  EXPECT_EQ(t->fgColorTable[corvaline::kBlueChannel][128], 79);
  EXPECT_EQ(t->fgColorTable[corvaline::kGreenChannel][127], 127);
}

TEST_F(CompositorTablesTest, CleanUpBalanceSplitsTheHalves) {
  struct Case {
    float balance, fg, bg;
  };
  const Case cases[] = {{50.0f, 2.0f, 1.5f}, {100.0f, 0.0f, 1.5f}, {0.0f, 2.0f, 0.0f}, {75.0f, 1.0f, 1.5f},
                        {25.0f, 2.0f, 0.75f}};
  r.cleanUp = 0.5f;
  for (const Case& c : cases) {
    r.cleanUpBalance = c.balance;
    Build();
    EXPECT_EQ(t->fgCleanUp, c.fg) << c.balance;
    EXPECT_EQ(t->bgCleanUp, c.bg) << c.balance;
  }
}

// Typed values beyond the sliders: 8-bit tables clamp, gate tables stay wide.
TEST_F(CompositorTablesTest, TypedValuesClampEightBitTablesAndWidenGates) {
  r.bgBlack[corvaline::kGreenChannel] = 949.0f;
  r.bgGamma[corvaline::kGreenChannel] = 3796.0f;  // entry 0 is -37498 before the clamp
  r.bgBlack[corvaline::kRedChannel] = -50.0f;     // dark entries floored at 0 before gamma and level
  r.bgLevel[corvaline::kBlueChannel] = 999.0f;
  r.matteDensity = -3.0f;
  r.gate13 = 9.99f;
  Build();
  EXPECT_EQ(t->bgColorTable[corvaline::kGreenChannel][0], 0);
  EXPECT_EQ(t->bgColorTable[corvaline::kGreenChannel][255], 255);
  EXPECT_EQ(t->bgColorTable[corvaline::kRedChannel][0], 0);
  EXPECT_EQ(t->bgColorTable[corvaline::kRedChannel][40], 0);   // 40 - trunc(50 x 215 / 255) < 0
  EXPECT_EQ(t->bgColorTable[corvaline::kRedChannel][255], 255);
  EXPECT_EQ(t->bgColorTable[corvaline::kBlueChannel][0], 0);
  EXPECT_EQ(t->bgColorTable[corvaline::kBlueChannel][1], 255);
  EXPECT_EQ(t->matteDensityTable[200], 0);
  EXPECT_EQ(t->gate13Table[255], 2547);
  EXPECT_EQ(t->gate13RestTable[255], -2292);
}

TEST_F(CompositorTablesTest, BackingWithoutDominantChannelGetsNoMatte) {
  struct Case {
    int16_t red, green, blue;
    float blackGloss2;
  };
  const Case cases[] = {{0, 0, 0, 0.0f}, {10, 20, 30, 50.0f}};  // black; Black Gloss 2 eats 44 of 30
  for (const Case& c : cases) {
    r.backingRed = c.red;
    r.backingGreen = c.green;
    r.backingBlue = c.blue;
    r.blackGloss2 = c.blackGloss2;
    Build();
    EXPECT_EQ(t->backingDominant, 0);
    EXPECT_FALSE(t->matteValid);
    EXPECT_TRUE(t->screenColorValid);
    EXPECT_EQ(t->backingRatio, 0.0f);
    EXPECT_EQ(r.matteNormalizer, 1.0f);
  }
}

TEST_F(CompositorTablesTest, ForeignScreenColorGetsNormalizer255AndNoMatte) {
  for (int16_t screenColor : {int16_t{7}, int16_t{-1}, int16_t{3}}) {
    r.screenColor = screenColor;
    Build();
    EXPECT_EQ(r.matteNormalizer, 255.0f);
    EXPECT_FALSE(t->screenColorValid);
    EXPECT_FALSE(t->matteValid);
    for (int i = 0; i < 512; ++i)
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(t->screenTable[ch][i], 0);
  }
}

// Non-finite and huge values in every float field and extreme backing values
// build without undefined behaviour (checked by the sanitizer build); the
// normalizer stays at least 1 wherever it is a number.
TEST_F(CompositorTablesTest, AnyRecordBuilds) {
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                          -std::numeric_limits<float>::max(), 3e9f, -3e9f, 1e-40f};
  const int16_t backings[] = {0, 1, 255, 32767, -32768};
  for (float v : values) {
    for (int16_t b : backings) {
      for (int16_t screenColor : {int16_t{0}, int16_t{1}, int16_t{2}, int16_t{9}}) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&r);
        for (uint16_t offset = 0; offset < 188; offset += 4) cv::WriteFloatField(bytes, offset, v);
        r.backingRed = b;
        r.backingGreen = int16_t(255 - b);
        r.backingBlue = b;
        r.screenColor = screenColor;
        Build();
        EXPECT_TRUE(std::isnan(r.matteNormalizer) || r.matteNormalizer >= 1.0f) << v << " " << b;
      }
    }
  }
}

// The tables' truncation against the framework's on the values where
// narrowing to double rounds up to a whole number (just below one, either
// sign), at the int32 edges, beyond them and on NaN, and on products like
// the tables' own.
TEST(TableTruncation, GivesTheFrameworkTruncation) {
  const long double below = std::ldexp(1.0L, -60);
  const long double values[] = {
      0.0L, -0.0L, 5.0L, 5.0L - below, -5.0L + below, 5.0L + below, 1.0L - below, -1.0L + below, 0.5L, -0.5L,
      255.0L - std::ldexp(1.0L, -55), 65535.0L - std::ldexp(1.0L, -48), 2147483646.0L + 0.75L, 2147483647.0L - std::ldexp(1.0L, -32),
      2147483647.0L, -2147483647.0L - 0.5L, -2147483648.0L, -2147483648.0L - 0.5L, 1e30L, -1e30L,
      std::numeric_limits<long double>::infinity(), -std::numeric_limits<long double>::infinity(),
      std::numeric_limits<long double>::quiet_NaN()};
  for (long double v : values) EXPECT_EQ(corvaline::TruncEntry(v), cv::TruncToInt(v)) << static_cast<double>(v);
  // trunc(factor x i x k) for factors of every size, as the tables form them.
  uint32_t state = 7;
  for (int n = 0; n < 20000; ++n) {
    state = state * 1664525u + 1013904223u;
    const float factor = std::ldexp(static_cast<float>(state >> 8) / 16777216.0f, static_cast<int>(state % 40) - 8) *
                         ((state & 0x80) ? -1.0f : 1.0f);
    for (int i : {0, 1, 17, 128, 254, 255, 511, 65535}) {
      const long double v = static_cast<long double>(factor) * i * static_cast<long double>(cv::kInv255);
      ASSERT_EQ(corvaline::TruncEntry(v), cv::TruncToInt(v)) << factor << " x " << i;
    }
  }
}

}  // namespace
