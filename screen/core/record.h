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

#include "framework/core/record_fields.h"

namespace tessamar {

struct CntrlRecord {
  float leadingValue;    //  0 not read; written only by the factory defaults (200.0)
  float matteDensity;    //  4 weight of the larger non-dominant channel in the matte
  float blackGloss;      //  8 constant subtracted in the matte
  int16_t backingRed;    // 12 sampled backing colour, the ideal the correction aims at
  int16_t backingGreen;  // 14
  int16_t backingBlue;   // 16
  int16_t screenColor;   // 18 dominant backing channel: 0 red, 1 green, 2 blue
  uint8_t reserved[100]; // 20 never interpreted
};

static_assert(offsetof(CntrlRecord, leadingValue) == 0, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, matteDensity) == 4, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, blackGloss) == 8, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, backingRed) == 12, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, backingGreen) == 14, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, backingBlue) == 16, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, screenColor) == 18, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, reserved) == 20, "CntrlRecord layout");
static_assert(sizeof(CntrlRecord) == 120, "CntrlRecord layout");

constexpr size_t kRecordBytes = sizeof(CntrlRecord);
// Bytes carried by record-to-record copies: the three floats and four int16s.
constexpr size_t kCopiedBytes = offsetof(CntrlRecord, reserved);

// Factory defaults into bytes 0..19; the reserved bytes are left as they are.
void SetScreenDefaults(CntrlRecord& record);

// Copies bytes 0..19 of `from` into `to`.
void CopyScreenRecord(const CntrlRecord& from, CntrlRecord& to);

// Every field by its record name, for tools that show and edit record files.
cv::RecordFieldTable ScreenFieldTable();

}  // namespace tessamar
