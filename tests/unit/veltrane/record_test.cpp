/*
 * Checks the record's defaults and its field table against the struct itself. Both tests start
 * from a record filled with a junk byte, so a field that is never written can't pass by happening
 * to hold zero. The defaults are then read as struct members, while the table test writes members
 * and reads them back as raw bytes at the table's offsets.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "effects/veltrane/record.h"

namespace {

using veltrane::CntrlRecord;

// Repeated over a float or an int16_t this byte gives a negative number, which equals none of the
// values expected below.
constexpr uint8_t kJunk = 0xAB;

CntrlRecord JunkRecord() {
  CntrlRecord r;
  std::memset(&r, kJunk, sizeof r);
  return r;
}

// The factory values (what the defaults leave and copies carry:
// tests/unit/framework/record_layout_test.cpp).
TEST(GrainRecord, FactoryValues) {
  CntrlRecord r = JunkRecord();
  veltrane::SetGrainDefaults(r);
  EXPECT_EQ(r.leadingValue, 200.0f);
  EXPECT_EQ(r.matteDensity, 1.0f);
  EXPECT_EQ(r.blackGloss, 0.0f);
  EXPECT_EQ(r.masterOffset, 0.0f);
  EXPECT_EQ(r.redOffset, 0.0f);
  EXPECT_EQ(r.greenOffset, 0.0f);
  EXPECT_EQ(r.blueOffset, 0.0f);
}

// The field table must name the struct's own fields: a value written through
// the struct reads back through the table's offset and type.
TEST(GrainRecord, FieldTableAgreesWithTheStruct) {
  CntrlRecord r = JunkRecord();
  // Each field gets its own value, so two swapped offsets show up; halves and small integers are
  // exact in float, so the comparison needs no tolerance.
  r.leadingValue = 1.5f;
  r.matteDensity = 2.5f;
  r.blackGloss = 3.5f;
  r.masterOffset = 4.5f;
  r.redOffset = 5.5f;
  r.greenOffset = 6.5f;
  r.blueOffset = 7.5f;
  r.backingRed = 11;
  r.backingGreen = 12;
  r.backingBlue = 13;
  r.screenColor = 14;
  struct Expect {
    const char* name;
    double value;
    cv::FieldType type;
  };
  const Expect expected[] = {
      {"leadingValue", 1.5, cv::FieldType::kFloat32}, {"matteDensity", 2.5, cv::FieldType::kFloat32},
      {"blackGloss", 3.5, cv::FieldType::kFloat32},   {"masterOffset", 4.5, cv::FieldType::kFloat32},
      {"redOffset", 5.5, cv::FieldType::kFloat32},    {"greenOffset", 6.5, cv::FieldType::kFloat32},
      {"blueOffset", 7.5, cv::FieldType::kFloat32},   {"backingRed", 11, cv::FieldType::kInt16},
      {"backingGreen", 12, cv::FieldType::kInt16},    {"backingBlue", 13, cv::FieldType::kInt16},
      {"screenColor", 14, cv::FieldType::kInt16},
  };
  const cv::RecordFieldTable table = veltrane::GrainFieldTable();
  EXPECT_EQ(table.recordSize, 136u);
  // Equal counts, with each expected name found below, leave no room for an additional table
  // entry.
  ASSERT_EQ(table.count, int(sizeof expected / sizeof expected[0]));
  const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.name);
    const cv::RecordField* f = cv::FindField(table, e.name);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->type, e.type);
    EXPECT_LT(f->offset, veltrane::kCopiedBytes);
    const double read = e.type == cv::FieldType::kFloat32 ? cv::ReadFloatField(bytes, f->offset)
                                                          : cv::ReadInt16Field(bytes, f->offset);
    EXPECT_EQ(read, e.value);
  }
}

}  // namespace
