#include "grain/core/record.h"

#include <cstring>

namespace veltrane {

namespace {

constexpr float kFactoryLeadingValue = 200.0f;
constexpr float kFactoryMatteDensity = 1.0f;
constexpr int16_t kFactoryBackingRed = 50;
constexpr int16_t kFactoryBackingGreen = 100;
constexpr int16_t kFactoryBackingBlue = 200;
constexpr int16_t kFactoryScreenColor = 2;  // blue, the dominant channel of the factory backing

#define VELTRANE_FIELD(name, type) {#name, offsetof(CntrlRecord, name), cv::FieldType::type}
constexpr cv::RecordField kFields[] = {
    VELTRANE_FIELD(leadingValue, kFloat32), VELTRANE_FIELD(matteDensity, kFloat32),
    VELTRANE_FIELD(blackGloss, kFloat32),   VELTRANE_FIELD(masterOffset, kFloat32),
    VELTRANE_FIELD(redOffset, kFloat32),    VELTRANE_FIELD(greenOffset, kFloat32),
    VELTRANE_FIELD(blueOffset, kFloat32),   VELTRANE_FIELD(backingRed, kInt16),
    VELTRANE_FIELD(backingGreen, kInt16),   VELTRANE_FIELD(backingBlue, kInt16),
    VELTRANE_FIELD(screenColor, kInt16),
};
#undef VELTRANE_FIELD

}  // namespace

void SetGrainDefaults(CntrlRecord& record) {
  record.leadingValue = kFactoryLeadingValue;
  record.matteDensity = kFactoryMatteDensity;
  record.blackGloss = 0.0f;
  record.masterOffset = 0.0f;
  record.redOffset = 0.0f;
  record.greenOffset = 0.0f;
  record.blueOffset = 0.0f;
  record.backingRed = kFactoryBackingRed;
  record.backingGreen = kFactoryBackingGreen;
  record.backingBlue = kFactoryBackingBlue;
  record.screenColor = kFactoryScreenColor;
}

void CopyGrainRecord(const CntrlRecord& from, CntrlRecord& to) {
  if (&from == &to) return;
  std::memcpy(&to, &from, kCopiedBytes);
}

cv::RecordFieldTable GrainFieldTable() {
  return {kFields, static_cast<int>(sizeof kFields / sizeof kFields[0]), static_cast<uint32_t>(kRecordBytes)};
}

}  // namespace veltrane
