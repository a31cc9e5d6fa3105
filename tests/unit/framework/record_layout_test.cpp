// What every record's field list gives, checked on the three records: a field
// table that covers each byte before the reserved tail once, factory defaults
// that write every field but the derived ones, and record-to-record copies
// that carry exactly those fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "effects/corvaline/record.h"
#include "effects/tessamar/record.h"
#include "effects/veltrane/record.h"

namespace {

// A record, its functions and the bytes of its derived fields, derivedFirst
// .. derivedEnd - 1. Its fields end where the reserved tail starts.
template <class R, cv::RecordFieldTable (*TableOf)(), void (*DefaultsOf)(R&), void (*CopyOf)(const R&, R&),
          size_t derivedFirst = 0, size_t derivedEnd = 0>
struct Effect {
  using Record = R;
  static cv::RecordFieldTable Table() { return TableOf(); }
  static void Defaults(R& r) { DefaultsOf(r); }
  static void Copy(const R& from, R& to) { CopyOf(from, to); }
  static constexpr size_t kFieldBytes = offsetof(R, reserved);
  static bool Derived(size_t byte) { return byte >= derivedFirst && byte < derivedEnd; }
};
using Corvaline = Effect<corvaline::CntrlRecord, corvaline::CompositorFieldTable, corvaline::SetCompositorDefaults,
                         corvaline::CopyControlRecord, 4, 8>;  // matteNormalizer is derived
using Veltrane = Effect<veltrane::CntrlRecord, veltrane::GrainFieldTable, veltrane::SetGrainDefaults,
                        veltrane::CopyGrainRecord>;
using Tessamar = Effect<tessamar::CntrlRecord, tessamar::ScreenFieldTable, tessamar::SetScreenDefaults,
                        tessamar::CopyScreenRecord>;

template <class E>
class RecordLayout : public testing::Test {};
using Effects = testing::Types<Corvaline, Veltrane, Tessamar>;
TYPED_TEST_SUITE(RecordLayout, Effects);

TYPED_TEST(RecordLayout, FieldTableCoversEveryByteBeforeTheReservedTailOnce) {
  const cv::RecordFieldTable table = TypeParam::Table();
  EXPECT_EQ(table.recordSize, sizeof(typename TypeParam::Record));
  std::vector<std::pair<int, int>> spans;
  std::set<std::string> names;
  for (int i = 0; i < table.count; ++i) {
    const cv::RecordField& f = table.fields[i];
    spans.push_back({f.offset, f.type == cv::FieldType::kFloat32 ? 4 : 2});
    EXPECT_TRUE(names.insert(f.name).second) << "duplicate " << f.name;
    for (size_t b = f.offset; b < f.offset + size_t(spans.back().second); ++b)
      EXPECT_EQ(f.derived, TypeParam::Derived(b)) << f.name;
  }
  std::sort(spans.begin(), spans.end());
  int next = 0;
  for (const auto& s : spans) {
    EXPECT_EQ(s.first, next) << "gap or overlap at " << next;
    next = s.first + s.second;
  }
  EXPECT_EQ(size_t(next), TypeParam::kFieldBytes);
  EXPECT_EQ(cv::FindField(table, "reserved"), nullptr);
}

// Factory values as the table lists them; the derived fields and the
// reserved tail keep whatever they held. The backing colour is the shared
// blue default.
TYPED_TEST(RecordLayout, DefaultsWriteEveryFieldButTheDerivedOnes) {
  using Record = typename TypeParam::Record;
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0x5C}, uint8_t{0xFF}}) {
    Record r;
    std::memset(&r, fill, sizeof r);
    TypeParam::Defaults(r);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    const cv::RecordFieldTable table = TypeParam::Table();
    for (int i = 0; i < table.count; ++i) {
      const cv::RecordField& f = table.fields[i];
      if (f.derived) continue;
      const double stored = f.type == cv::FieldType::kFloat32 ? cv::ReadFloatField(bytes, f.offset)
                                                              : cv::ReadInt16Field(bytes, f.offset);
      EXPECT_EQ(stored, f.factory) << f.name;
    }
    for (size_t b = 0; b < sizeof r; ++b)
      if (b >= TypeParam::kFieldBytes || TypeParam::Derived(b)) ASSERT_EQ(bytes[b], fill) << "byte " << b;
    EXPECT_EQ(r.leadingValue, 200.0f);
    EXPECT_EQ(r.backingRed, 50);
    EXPECT_EQ(r.backingGreen, 100);
    EXPECT_EQ(r.backingBlue, 200);
    EXPECT_EQ(r.screenColor, cv::kBlueScreen);
  }
}

// Byte i of the source holds its own pattern, NaN payloads included: a copy
// moves the carried bytes as they are and leaves every other byte.
TYPED_TEST(RecordLayout, CopyCarriesExactlyTheFieldsButTheDerivedOnes) {
  using Record = typename TypeParam::Record;
  Record from, to;
  auto* source = reinterpret_cast<uint8_t*>(&from);
  for (size_t i = 0; i < sizeof from; ++i) source[i] = uint8_t(i * 7 + 1) | 0x80;
  std::memset(&to, 0xEE, sizeof to);
  TypeParam::Copy(from, to);
  const auto* dest = reinterpret_cast<const uint8_t*>(&to);
  for (size_t i = 0; i < sizeof to; ++i) {
    const bool carried = i < TypeParam::kFieldBytes && !TypeParam::Derived(i);
    EXPECT_EQ(dest[i], carried ? source[i] : 0xEE) << "byte " << i;
  }
  const Record before = to;
  TypeParam::Copy(to, to);  // a copy onto itself changes nothing
  EXPECT_EQ(std::memcmp(&before, &to, sizeof to), 0);
}

}  // namespace
