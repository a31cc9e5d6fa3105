/*
 * Checks the settings record of the tessamar effect without rendering an image: its factory
 * values, its field table, its sliders, the screen colour picked from a backing colour, and the
 * solving of density and gloss from two samples. The tests start from a factory record made with
 * the same junk byte, so a record that was changed and restored can be compared with a fresh one
 * byte for byte.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "effects/tessamar/parameters.h"
#include "tests/support/records.h"

namespace {

using test_support::FactoryRecord;
using test_support::SameBytes;

using tessamar::CntrlRecord;
using tessamar::kScreenSliders;

constexpr uint8_t kJunk = 0xCD;

// The factory values (what the defaults leave and copies carry:
// tests/unit/framework/record_layout_test.cpp).
TEST(ScreenRecord, FactoryValues) {
  const CntrlRecord r = FactoryRecord<CntrlRecord>(kJunk);
  EXPECT_EQ(r.matteDensity, 1.0f);
  EXPECT_EQ(r.blackGloss, 0.0f);
}

TEST(ScreenRecord, FieldTableAgreesWithTheStruct) {
  // Each field gets a different value, so a table entry with a neighbour's offset reads back the
  // wrong number. The fractions are exact in binary, so plain equality works.
  CntrlRecord r = FactoryRecord<CntrlRecord>(kJunk);
  r.leadingValue = 1.25f;
  r.matteDensity = 2.25f;
  r.blackGloss = 3.25f;
  r.backingRed = -7;
  r.backingGreen = 8;
  r.backingBlue = 9;
  r.screenColor = 10;
  const cv::RecordFieldTable table = tessamar::ScreenFieldTable();
  EXPECT_EQ(table.recordSize, 120u);
  EXPECT_EQ(table.count, 7);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
  struct Expect {
    const char* name;
    double value;
  };
  for (const Expect& e : {Expect{"leadingValue", 1.25}, Expect{"matteDensity", 2.25}, Expect{"blackGloss", 3.25}}) {
    const cv::RecordField* f = cv::FindField(table, e.name);
    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(f, nullptr) << e.name;
    ASSERT_EQ(f->type, cv::FieldType::kFloat32);
    EXPECT_EQ(cv::ReadFloatField(bytes, f->offset), e.value) << e.name;
  }
  for (const Expect& e : {Expect{"backingRed", -7}, Expect{"backingGreen", 8}, Expect{"backingBlue", 9},
                          Expect{"screenColor", 10}}) {
    const cv::RecordField* f = cv::FindField(table, e.name);
    ASSERT_NE(f, nullptr) << e.name;
    ASSERT_EQ(f->type, cv::FieldType::kInt16);
    EXPECT_EQ(cv::ReadInt16Field(bytes, f->offset), e.value) << e.name;
  }
}

TEST(ScreenSliders, RoundTripAndLabelClicks) {
  for (const tessamar::SliderRow& row : kScreenSliders) {
    SCOPED_TRACE(row.label);
    CntrlRecord r = FactoryRecord<CntrlRecord>(kJunk);
    // The loop ends at position 100, away from the factory value, so the label click below has
    // something to undo.
    for (int p = 0; p <= 100; ++p) {
      cv::ApplySliderPosition(r, row, p);
      ASSERT_EQ(cv::SliderPosition(r, row), p);
    }
    // Neither sample holds its start value, so the checks below show which one was reset: the
    // bright one for the density row, the dark one otherwise.
    tessamar::FitReferences refs{cv::ReferenceSample{200, 150, 130}, cv::ReferenceSample{60, 20, 10}};
    cv::ClickSliderLabel(r, row);
    cv::ResetMatteReference(refs, row);
    EXPECT_TRUE(SameBytes(r, FactoryRecord<CntrlRecord>(kJunk)));
    const bool density = &row == &kScreenSliders[tessamar::slider::matteDensity];
    EXPECT_EQ(refs.gBrightSample == cv::kBrightSampleStart, density);
    EXPECT_EQ(refs.gDarkSample == cv::kDarkSampleStart, !density);
  }
  EXPECT_EQ(cv::FindSliderRow(tessamar::ScreenSliderTable(), 101), &kScreenSliders[tessamar::slider::matteDensity]);
  EXPECT_EQ(cv::FindSliderRow(tessamar::ScreenSliderTable(), 104), &kScreenSliders[tessamar::slider::blackGloss]);
}

// 1.3 is stored just below 1.3: 64.99999... shown right after the fit, 65 with
// the converter's 0.1.
TEST(ScreenSliders, DensityShownAfterTheFitHasNoNudge) {
  CntrlRecord r = FactoryRecord<CntrlRecord>(kJunk);
  r.matteDensity = 1.3f;
  EXPECT_EQ(tessamar::DensityPositionAfterFit(r.matteDensity), 64);
  EXPECT_EQ(cv::SliderPosition(r, kScreenSliders[tessamar::slider::matteDensity]), 65);
  // 1.5 is exact in binary, so truncation gives 75 without a nudge.
  EXPECT_EQ(tessamar::DensityPositionAfterFit(1.5f), 75);
}

TEST(ScreenBackingColor, GreenAndBlueTieGivesBlue) {
  CntrlRecord r = FactoryRecord<CntrlRecord>(kJunk);
  tessamar::ApplyBackingColor(r, 40, 200, 200);
  EXPECT_EQ(r.screenColor, 2);
  EXPECT_EQ(r.backingGreen, 200);
  tessamar::ApplyBackingColor(r, 40, 200, 100);
  EXPECT_EQ(r.screenColor, 1);
}

TEST(ScreenFitBlackMatte, SolvesDarkAndBrightAndIgnoresNonDominantSamples) {
  CntrlRecord r = FactoryRecord<CntrlRecord>(kJunk);
  tessamar::FitReferences refs;
  const CntrlRecord before = r;
  // In a grey sample no channel dominates, so the fit returns false and must leave the record and
  // the stored samples alone.
  EXPECT_FALSE(tessamar::FitBlackMatte(r, 150, 150, 150, refs));
  EXPECT_TRUE(SameBytes(r, before));
  EXPECT_TRUE(refs.gDarkSample == cv::kDarkSampleStart);
  // Dark (10, 20, 40) then bright (130, 140, 220): matte 0 for both at 1.5 / 10.
  EXPECT_TRUE(tessamar::FitBlackMatte(r, 10, 20, 40, refs));
  EXPECT_TRUE(tessamar::FitBlackMatte(r, 130, 140, 220, refs));
  // Two samples fix the two unknowns through blue = density * green + gloss: 1.5 * 20 + 10 = 40
  // and 1.5 * 140 + 10 = 220.
  EXPECT_EQ(r.matteDensity, 1.5f);
  EXPECT_EQ(r.blackGloss, 10.0f);
}

}  // namespace
