/*
 * Fills, copies and describes the control record, leaving its reserved tail out of all three.
 */
#include "screen/core/record.h"

#include <cstring>

#include "framework/core/backing.h"

namespace tessamar {

namespace {

constexpr float kFactoryMatteDensity = 1.0f;

// Name and offset both come from the member, so they cannot drift apart, but the type is given by
// hand and must match the declaration.
#define TESSAMAR_FIELD(name, type) {#name, offsetof(CntrlRecord, name), cv::FieldType::type}
constexpr cv::RecordField kFields[] = {
    TESSAMAR_FIELD(leadingValue, kFloat32), TESSAMAR_FIELD(matteDensity, kFloat32),
    TESSAMAR_FIELD(blackGloss, kFloat32),   TESSAMAR_FIELD(backingRed, kInt16),
    TESSAMAR_FIELD(backingGreen, kInt16),   TESSAMAR_FIELD(backingBlue, kInt16),
    TESSAMAR_FIELD(screenColor, kInt16),
};
#undef TESSAMAR_FIELD

}  // namespace

void SetScreenDefaults(CntrlRecord& record) {
  record.leadingValue = cv::kFactoryLeadingValue;
  record.matteDensity = kFactoryMatteDensity;
  record.blackGloss = 0.0f;
  record.backingRed = cv::kFactoryBackingRed;
  record.backingGreen = cv::kFactoryBackingGreen;
  record.backingBlue = cv::kFactoryBackingBlue;
  record.screenColor = cv::kFactoryScreenColor;
}

void CopyScreenRecord(const CntrlRecord& from, CntrlRecord& to) {
  // memcpy must not be given overlapping blocks, so copying a record onto itself returns early.
  if (&from == &to) return;
  std::memcpy(&to, &from, kCopiedBytes);
}

cv::RecordFieldTable ScreenFieldTable() {
  // The count follows the array, while the size is that of the whole record, reserved bytes
  // included.
  return {kFields, static_cast<int>(sizeof kFields / sizeof kFields[0]), static_cast<uint32_t>(kRecordBytes)};
}

}  // namespace tessamar
