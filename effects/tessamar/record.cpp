/*
 * Sets, copies and describes the control record, with defaults and table both expanded from one
 * field list.
 */
#include "effects/tessamar/record.h"

#include <cstring>

namespace tessamar {

namespace {

constexpr cv::RecordField kFields[] = {TESSAMAR_RECORD_FIELDS(CV_FIELD_ENTRY, CV_FIELD_ENTRY)};

}  // namespace

void SetScreenDefaults(CntrlRecord& record) { TESSAMAR_RECORD_FIELDS(CV_SET_FACTORY, CV_SET_FACTORY) }

void CopyScreenRecord(const CntrlRecord& from, CntrlRecord& to) {
  // memcpy is undefined for overlapping blocks, so copying a record onto itself stops here.
  if (&from == &to) return;
  std::memcpy(&to, &from, kCopiedBytes);
}

cv::RecordFieldTable ScreenFieldTable() {
  return cv::FieldTableOf(kFields, kRecordBytes);
}

}  // namespace tessamar
