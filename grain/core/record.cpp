/*
 * Fills, copies and describes the grain reducer's control record. Neither the defaults nor the
 * copy touches the reserved tail, so a caller that needs it zero must clear the block first. The
 * field table gives generic code the same members by name, type and offset.
 */
#include "grain/core/record.h"

#include <cstring>

#include "framework/core/backing.h"

namespace veltrane {

namespace {

constexpr float kFactoryMatteDensity = 1.0f;

// The member name itself becomes the lookup string, so renaming a struct member also breaks
// callers that search for names such as "backingRed".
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
  record.leadingValue = cv::kFactoryLeadingValue;
  record.matteDensity = kFactoryMatteDensity;
  record.blackGloss = 0.0f;
  record.masterOffset = 0.0f;
  record.redOffset = 0.0f;
  record.greenOffset = 0.0f;
  record.blueOffset = 0.0f;
  record.backingRed = cv::kFactoryBackingRed;
  record.backingGreen = cv::kFactoryBackingGreen;
  record.backingBlue = cv::kFactoryBackingBlue;
  record.screenColor = cv::kFactoryScreenColor;
}

void CopyGrainRecord(const CntrlRecord& from, CntrlRecord& to) {
  // memcpy needs regions that don't overlap, so copying a record onto itself returns early.
  if (&from == &to) return;
  std::memcpy(&to, &from, kCopiedBytes);
}

cv::RecordFieldTable GrainFieldTable() {
  return {kFields, static_cast<int>(sizeof kFields / sizeof kFields[0]), static_cast<uint32_t>(kRecordBytes)};
}

}  // namespace veltrane
