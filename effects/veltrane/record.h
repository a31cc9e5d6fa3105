// Veltrane's control record: every setting of one grain-reducer instance.
//
// 136 bytes, little-endian, no gaps. The host allocates and owns the block and
// stores it with the effect; the preference file and the control files hold
// the same 136 bytes. Record-to-record copies (the dialog's Cancel and Undo
// snapshots included) carry only bytes 0..35; the reserved tail travels only
// with whole-record file reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/backing.h"
#include "framework/record_fields.h"

namespace veltrane {

// Every field in layout order, defined once (framework/record_fields.h; this
// record has no DERIVED or GROUP fields):
//   FIELD(type, name, offset, factory value)
//   SLIDER(float, name, offset, factory value, slider id, title, form, reference reset)
// The number box of a slider is its id - 6, its clickable title its id + 6;
// a title click stores the factory value (effects/veltrane/parameters.h makes the
// slider table from this list).
#define VELTRANE_RECORD_FIELDS(FIELD, DERIVED, SLIDER, GROUP)                                       \
  /* not read; written only by the factory defaults */                                              \
  FIELD(float, leadingValue, 0, ::cv::kFactoryLeadingValue)                                         \
  /* weight of the larger non-dominant channel in the matte value */                                \
  SLIDER(float, matteDensity, 4, 1.0f, 107, "Matte Density", ::cv::kDensityForm, kBrightSample)     \
  /* constant subtracted in the matte value */                                                      \
  SLIDER(float, blackGloss, 8, 0.0f, 108, "Black Gloss", ::cv::kGlossForm, kDarkSample)             \
  /* threshold added to every channel's residual test */                                            \
  SLIDER(float, masterOffset, 12, 0.0f, 109, "Master Offset", ::cv::kPlainForm, kNone)              \
  /* extra thresholds for the red, green and blue residuals */                                      \
  SLIDER(float, redOffset, 16, 0.0f, 110, "Red Offset", ::cv::kOffsetForm, kNone)                   \
  SLIDER(float, greenOffset, 20, 0.0f, 111, "Green Offset", ::cv::kOffsetForm, kNone)               \
  SLIDER(float, blueOffset, 24, 0.0f, 112, "Blue Offset", ::cv::kOffsetForm, kNone)                 \
  /* sampled backing colour and its dominant channel: 0 red, 1 green, 2 blue */                     \
  CV_BACKING_COLOR_FIELDS(FIELD, 28)

struct CntrlRecord {
  CV_RECORD_MEMBERS(VELTRANE_RECORD_FIELDS)
  uint8_t reserved[100];  // 36 never interpreted
};

CV_CHECK_RECORD_LAYOUT(VELTRANE_RECORD_FIELDS, 36, 136)

constexpr size_t kRecordBytes = sizeof(CntrlRecord);
// Bytes carried by record-to-record copies: every field, not the reserved tail.
constexpr size_t kCopiedBytes = offsetof(CntrlRecord, reserved);

// Every field by its record name with its factory value, for the defaults,
// the copies and the tools that show and edit record files.
inline constexpr cv::RecordField kGrainFields[] = CV_RECORD_FIELD_TABLE(VELTRANE_RECORD_FIELDS);
inline cv::RecordFieldTable GrainFieldTable() { return cv::FieldTableOf(kGrainFields, kRecordBytes); }

// Factory defaults into bytes 0..35; the reserved bytes are left as they are.
inline void SetGrainDefaults(CntrlRecord& record) { cv::SetFactoryValues(GrainFieldTable(), &record); }

// Copies bytes 0..35 of `from` into `to`.
inline void CopyGrainRecord(const CntrlRecord& from, CntrlRecord& to) { cv::CopyCarriedFields(GrainFieldTable(), &from, &to); }

}  // namespace veltrane
