// Tessamar's control record: every setting of one screen-corrector instance.
//
// 120 bytes, little-endian, no gaps. The host allocates and owns the block and
// stores it with the effect; the preference file and the control files hold
// the same 120 bytes. Record-to-record copies (the dialog's Cancel and Undo
// snapshots included) carry only bytes 0..19; the reserved tail travels only
// with whole-record file reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/backing.h"
#include "framework/record_fields.h"

namespace tessamar {

// Every field in layout order, defined once (framework/record_fields.h; this
// record has no DERIVED or GROUP fields):
//   FIELD(type, name, offset, factory value)
//   SLIDER(float, name, offset, factory value, slider id, title, form, reference reset)
// The number box of a slider is its id - 2, its clickable title its id + 2;
// a title click stores the factory value (effects/tessamar/parameters.h makes the
// slider table from this list).
#define TESSAMAR_RECORD_FIELDS(FIELD, DERIVED, SLIDER, GROUP)                                       \
  /* not read; written only by the factory defaults (200.0) */                                      \
  FIELD(float, leadingValue, 0, ::cv::kFactoryLeadingValue)                                         \
  /* weight of the larger non-dominant channel in the matte */                                      \
  SLIDER(float, matteDensity, 4, 1.0f, 103, "Matte Density", ::cv::kDensityForm, kBrightSample)     \
  /* constant subtracted in the matte */                                                            \
  SLIDER(float, blackGloss, 8, 0.0f, 104, "Black Gloss", ::cv::kGlossForm, kDarkSample)             \
  /* sampled backing colour, the ideal the correction aims at */                                    \
  CV_BACKING_COLOR_FIELDS(FIELD, 12)

struct CntrlRecord {
  CV_RECORD_MEMBERS(TESSAMAR_RECORD_FIELDS)
  uint8_t reserved[100];  // 20 never interpreted
};

CV_CHECK_RECORD_LAYOUT(TESSAMAR_RECORD_FIELDS, 20, 120)

constexpr size_t kRecordBytes = sizeof(CntrlRecord);
// Bytes carried by record-to-record copies: every field, not the reserved tail.
constexpr size_t kCopiedBytes = offsetof(CntrlRecord, reserved);

// Every field by its record name with its factory value, for the defaults,
// the copies and the tools that show and edit record files.
inline constexpr cv::RecordField kScreenFields[] = CV_RECORD_FIELD_TABLE(TESSAMAR_RECORD_FIELDS);
inline cv::RecordFieldTable ScreenFieldTable() { return cv::FieldTableOf(kScreenFields, kRecordBytes); }

// Factory defaults into bytes 0..19; the reserved bytes are left as they are.
inline void SetScreenDefaults(CntrlRecord& record) { cv::SetFactoryValues(ScreenFieldTable(), &record); }

// Copies bytes 0..19 of `from` into `to`.
inline void CopyScreenRecord(const CntrlRecord& from, CntrlRecord& to) { cv::CopyCarriedFields(ScreenFieldTable(), &from, &to); }

}  // namespace tessamar
