// The three plug-ins' slider tables against their records: every row points at
// a float field of its own record by the name and offset the field table has,
// its title-click value is the field's factory value and its ids are unique.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "effects/corvaline/record.h"
#include "effects/corvaline/sliders.h"
#include "framework/slider_table.h"
#include "effects/veltrane/parameters.h"
#include "effects/veltrane/record.h"
#include "effects/tessamar/parameters.h"
#include "effects/tessamar/record.h"
#include "tests/support/records.h"

namespace {

using test_support::BytesOf;
using test_support::FactoryRecord;
using test_support::FloatBits;

struct PluginSliders {
  const char* name;
  cv::SliderTable sliders;
  cv::RecordFieldTable fields;
  std::vector<uint8_t> factory;  // the record after the factory defaults
};

std::vector<PluginSliders> AllPlugins() {
  return {
      {"Corvaline", corvaline::CompositorSliderTable(), corvaline::CompositorFieldTable(),
       BytesOf(FactoryRecord<corvaline::CntrlRecord>())},
      {"Veltrane", veltrane::GrainSliderTable(), veltrane::GrainFieldTable(),
       BytesOf(FactoryRecord<veltrane::CntrlRecord>())},
      {"Tessamar", tessamar::ScreenSliderTable(), tessamar::ScreenFieldTable(),
       BytesOf(FactoryRecord<tessamar::CntrlRecord>())},
  };
}

TEST(SliderTables, RowsMatchTheirRecordFields) {
  for (const PluginSliders& p : AllPlugins()) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(p.sliders.recordSize, p.fields.recordSize);
    std::set<int> ids;
    for (int i = 0; i < p.sliders.count; ++i) {
      const cv::SliderRow& row = p.sliders.rows[i];
      SCOPED_TRACE(row.field);
      const cv::RecordField* field = cv::FindField(p.fields, row.field);
      ASSERT_NE(field, nullptr);
      EXPECT_EQ(field->offset, row.offset);
      EXPECT_EQ(field->type, cv::FieldType::kFloat32);
      ASSERT_LE(row.offset + sizeof(float), p.sliders.recordSize);
      EXPECT_NE(std::string(row.label), "");
      EXPECT_EQ(FloatBits(row.labelValue), FloatBits(cv::ReadFloatField(p.factory.data(), row.offset)));
      for (const int id : {row.sliderId, row.numberBoxId, row.labelId}) {
        EXPECT_TRUE(ids.insert(id).second) << "control id " << id << " used twice";
        EXPECT_EQ(cv::FindSliderRow(p.sliders, id), &row);
      }
    }
  }
}

// Positions from other hosts may be any int32: the setter subtracts its pivot
// without overflowing, so the extremes keep their order and sign.
TEST(SliderTables, ExtremePositionsKeepTheirOrder) {
  constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
  constexpr int32_t kHighest = std::numeric_limits<int32_t>::max();
  for (const PluginSliders& p : AllPlugins()) {
    for (int i = 0; i < p.sliders.count; ++i) {
      const cv::SliderRow& row = p.sliders.rows[i];
      SCOPED_TRACE(row.field);
      const float lowest = cv::SliderValueAt(row, kLowest);
      const float highest = cv::SliderValueAt(row, kHighest);
      EXPECT_TRUE(std::isfinite(lowest) && std::isfinite(highest));
      EXPECT_LT(lowest, 0.0f);
      EXPECT_LT(lowest, cv::SliderValueAt(row, 0));
      EXPECT_GT(highest, cv::SliderValueAt(row, cv::kSliderMaxPosition));
    }
  }
}

}  // namespace
