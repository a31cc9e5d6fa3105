#include "effects/corvaline/record.h"

#include <cstring>

#include "framework/numeric.h"

namespace corvaline {

namespace {

// Gate 2 given to a green backing picked while the preferences hold exactly 0.
constexpr float kGreenBackingGate2 = 0.5f;

// Carried by record-to-record copies: the leading value, then everything from
// matteDensity up to the reserved tail.
constexpr size_t kLeadingBytes = offsetof(CntrlRecord, matteNormalizer);
constexpr size_t kCarriedStart = offsetof(CntrlRecord, matteDensity);
constexpr size_t kCarriedEnd = offsetof(CntrlRecord, reserved);

constexpr cv::RecordField kFields[] = {
    CORVALINE_RECORD_FIELDS(CV_FIELD_ENTRY, CV_FIELD_ENTRY, CV_FIELD_ENTRY, CV_GROUP_ENTRIES)};

}  // namespace

void SetCompositorDefaults(CntrlRecord& record) {
  CORVALINE_RECORD_FIELDS(CV_SET_FACTORY, CV_NOTHING, CV_SET_FACTORY, CV_SET_GROUP_FACTORY)
}

void CopyControlRecord(const CntrlRecord& src, CntrlRecord& dst) {
  if (&src == &dst) return;
  // Byte copies keep every value bit for bit (NaN payloads included).
  const auto* from = reinterpret_cast<const uint8_t*>(&src);
  auto* to = reinterpret_cast<uint8_t*>(&dst);
  std::memcpy(to, from, kLeadingBytes);
  std::memcpy(to + kCarriedStart, from + kCarriedStart, kCarriedEnd - kCarriedStart);
}

cv::RecordFieldTable CompositorFieldTable() {
  return cv::FieldTableOf(kFields, kRecordBytes);
}

void ApplyBackingColor(CntrlRecord& record, int red, int green, int blue) {
  cv::StoreBackingColor(record, red, green, blue);
  if (record.screenColor == kGreenScreen && record.gate2 == 0.0f) record.gate2 = kGreenBackingGate2;
}

}  // namespace corvaline
