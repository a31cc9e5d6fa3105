/*
 * Supplies the record's field table, its factory defaults and the copy of its settings.
 */
#include "effects/veltrane/record.h"

#include <cstring>

namespace veltrane {

namespace {

constexpr cv::RecordField kFields[] = {VELTRANE_RECORD_FIELDS(CV_FIELD_ENTRY, CV_FIELD_ENTRY)};

}  // namespace

void SetGrainDefaults(CntrlRecord& record) { VELTRANE_RECORD_FIELDS(CV_SET_FACTORY, CV_SET_FACTORY) }

void CopyGrainRecord(const CntrlRecord& from, CntrlRecord& to) {
  // memcpy must not be given overlapping blocks, so a self-copy returns early.
  if (&from == &to) return;
  std::memcpy(&to, &from, kCopiedBytes);
}

cv::RecordFieldTable GrainFieldTable() {
  return cv::FieldTableOf(kFields, kRecordBytes);
}

}  // namespace veltrane
