/*
 * Checks the compositor's parameter record at three points: the defaults written into it, the
 * table that finds its fields by name, and the update made when a backing colour is picked. The
 * record is treated both as a struct and as raw bytes, so the tests pin fixed byte offsets as well
 * as values. Moving or resizing a field therefore breaks them even if every name still compiles.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "effects/corvaline/record.h"

namespace {

using corvaline::CntrlRecord;

// The fill byte marks what later code leaves alone: with 0x5C each int16 reads 23644, which
// matches no expected default, so a field that was not set fails its check.
CntrlRecord Filled(uint8_t byte) {
  CntrlRecord r;
  std::memset(&r, byte, sizeof r);
  return r;
}
// The pointer aliases the record passed in and is valid only while that record lives.
const uint8_t* Bytes(const CntrlRecord& r) { return reinterpret_cast<const uint8_t*>(&r); }

TEST(CompositorRecord, FactoryDefaultsAreExactAndLeaveDerivedAndReservedBytes) {
  CntrlRecord r = Filled(0x5C);
  // This copy must be taken before the defaults are written, because the last two checks compare
  // untouched bytes against it.
  const CntrlRecord before = r;
  corvaline::SetCompositorDefaults(r);

  const float expected[] = {
      200.0f,                 // leading value
      1.0f, 0.0f, 0.0f,       // matteDensity, blackGloss, blackGloss2
      1.0f, 1.0f,             // density1, density2
      0.0f, 50.0f, 1.0f,      // cleanUp, cleanUpBalance, bgLevelBalance
      0.95f, 0.0f,            // shadowNoise, sizing
      0.0f, 0.0f, 0.0f,       // screen red, green, blue
      1.001f, 0.5f, 0.0f,     // white, gray, black balance
      1.0f, 0.0f,             // gate13, gate2
  };
  EXPECT_EQ(r.leadingValue, expected[0]);
  // Entry i sits at byte 4 + 4 * i because matteNormalizer occupies bytes 4 to 7 and is left out
  // of the list: entry 1 is read at 8, entry 18 (gate2) at 76.
  for (size_t i = 1; i < sizeof expected / sizeof expected[0]; ++i)
    EXPECT_EQ(cv::ReadFloatField(Bytes(r), uint16_t(4 + 4 * i)), expected[i]) << "float " << i;
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(r.fgLevel[ch], 1.0f);
    EXPECT_EQ(r.fgGamma[ch], 1.0f);
    EXPECT_EQ(r.fgBlack[ch], 0.0f);
    EXPECT_EQ(r.fgSaturation[ch], 1.0f);
    EXPECT_EQ(r.bgLevel[ch], 1.0f);
    EXPECT_EQ(r.bgGamma[ch], 1.0f);
    EXPECT_EQ(r.bgBlack[ch], 0.0f);
    EXPECT_EQ(r.bgSaturation[ch], 1.0f);
    EXPECT_EQ(r.bgTestColor[ch], 1.0f);
  }
  const int16_t switches[] = {r.fgMatteSource, r.fgMatteInvert, r.bgMatteSource, r.bgMatteInvert,
                              r.matteOutEnable, r.matteOutInvert, r.matteOnly, r.bgTestEnable};
  for (int16_t s : switches) EXPECT_EQ(s, 0);
  EXPECT_EQ(r.backingRed, 50);
  EXPECT_EQ(r.backingGreen, 100);
  EXPECT_EQ(r.backingBlue, 200);
  EXPECT_EQ(r.screenColor, corvaline::kBlueScreen);

  EXPECT_EQ(std::memcmp(Bytes(r) + 4, Bytes(before) + 4, 4), 0) << "matteNormalizer written";
  EXPECT_EQ(std::memcmp(Bytes(r) + 212, Bytes(before) + 212, 100), 0) << "reserved tail written";
}

// Group members and the derived field by name (the table's coverage of the
// record: tests/unit/framework/record_layout_test.cpp).
TEST(CompositorRecord, FieldTableNamesGroupMembers) {
  const cv::RecordFieldTable table = corvaline::CompositorFieldTable();
  struct Named {
    const char* name;
    uint16_t offset;
    cv::FieldType type;
  };
  // Group offsets follow from three packed floats per group: fgLevel starts at 80, so fgGamma
  // starts at 92 and its g member is at 96.
  const Named cases[] = {
      {"leadingValue", 0, cv::FieldType::kFloat32},  {"matteNormalizer", 4, cv::FieldType::kFloat32},
      {"gate2", 76, cv::FieldType::kFloat32},        {"fgLevel.r", 80, cv::FieldType::kFloat32},
      {"fgGamma.g", 96, cv::FieldType::kFloat32},    {"bgTestColor.b", 184, cv::FieldType::kFloat32},
      {"fgMatteSource", 188, cv::FieldType::kInt16}, {"bgTestEnable", 202, cv::FieldType::kInt16},
      {"screenColor", 210, cv::FieldType::kInt16},
  };
  for (const Named& c : cases) {
    const cv::RecordField* f = cv::FindField(table, c.name);
    // The fatal form ends the test on a missing name, before the pointer is dereferenced.
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->offset, c.offset) << c.name;
    EXPECT_EQ(f->type, c.type) << c.name;
  }
  EXPECT_TRUE(cv::FindField(table, "matteNormalizer")->derived);
}

struct BackingCase {
  int red, green, blue;
  float gate2Before;
  int16_t screenColor;
  float gate2After;
};

class ApplyBackingColor : public ::testing::TestWithParam<BackingCase> {};

TEST_P(ApplyBackingColor, StoresSampleDominantChannelAndGreenGate2) {
  const BackingCase& c = GetParam();
  CntrlRecord r = Filled(0);
  corvaline::SetCompositorDefaults(r);
  // Set after the defaults, which would otherwise overwrite it with 0.
  r.gate2 = c.gate2Before;
  corvaline::ApplyBackingColor(r, c.red, c.green, c.blue);
  EXPECT_EQ(r.backingRed, c.red);
  EXPECT_EQ(r.backingGreen, c.green);
  EXPECT_EQ(r.backingBlue, c.blue);
  EXPECT_EQ(r.screenColor, c.screenColor);
  EXPECT_EQ(r.gate2, c.gate2After);
}

INSTANTIATE_TEST_SUITE_P(Picks, ApplyBackingColor,
                         ::testing::ValuesIn(std::vector<BackingCase>{
                             {120, 120, 60, 0.0f, 2, 0.0f},   // red and green tie: blue
                             {200, 100, 100, 0.0f, 0, 0.0f},  // red
                             {90, 160, 160, 0.0f, 2, 0.0f},   // green and blue tie: blue
                             {40, 200, 60, 0.0f, 1, 0.5f},    // green with Gate 2 at 0 gets 0.5
                             {40, 200, 60, 0.3f, 1, 0.3f},    // green keeps a preference's Gate 2
                             {50, 100, 200, 0.0f, 2, 0.0f},   // blue leaves Gate 2 alone
                         }));

}  // namespace
