#include "screen/core/record.h"

#include <cstring>

namespace tessamar {

namespace {

constexpr float kFactoryLeadingValue = 200.0f;
constexpr float kFactoryMatteDensity = 1.0f;
constexpr int16_t kFactoryBackingRed = 50;
constexpr int16_t kFactoryBackingGreen = 100;
constexpr int16_t kFactoryBackingBlue = 200;
constexpr int16_t kFactoryScreenColor = 2;  // blue, the dominant channel of the factory backing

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
  record.leadingValue = kFactoryLeadingValue;
  record.matteDensity = kFactoryMatteDensity;
  record.blackGloss = 0.0f;
  record.backingRed = kFactoryBackingRed;
  record.backingGreen = kFactoryBackingGreen;
  record.backingBlue = kFactoryBackingBlue;
  record.screenColor = kFactoryScreenColor;
}

void CopyScreenRecord(const CntrlRecord& from, CntrlRecord& to) {
  if (&from == &to) return;
  std::memcpy(&to, &from, kCopiedBytes);
}

cv::RecordFieldTable ScreenFieldTable() {
  return {kFields, static_cast<int>(sizeof kFields / sizeof kFields[0]), static_cast<uint32_t>(kRecordBytes)};
}

}  // namespace tessamar
