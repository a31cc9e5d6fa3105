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

#include "framework/core/record_fields.h"

namespace veltrane {

struct CntrlRecord {
  float leadingValue;    //  0 not read; written only by the factory defaults (200.0)
  float matteDensity;    //  4 weight of the larger non-dominant channel in the matte value
  float blackGloss;      //  8 constant subtracted in the matte value
  float masterOffset;    // 12 threshold added to every channel's residual test
  float redOffset;       // 16 extra threshold for the red residual
  float greenOffset;     // 20 extra threshold for the green residual
  float blueOffset;      // 24 extra threshold for the blue residual
  int16_t backingRed;    // 28 sampled backing colour
  int16_t backingGreen;  // 30
  int16_t backingBlue;   // 32
  int16_t screenColor;   // 34 dominant backing channel: 0 red, 1 green, 2 blue
  uint8_t reserved[100]; // 36 never interpreted
};

static_assert(offsetof(CntrlRecord, leadingValue) == 0, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, matteDensity) == 4, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, blackGloss) == 8, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, masterOffset) == 12, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, redOffset) == 16, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, greenOffset) == 20, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, blueOffset) == 24, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, backingRed) == 28, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, backingGreen) == 30, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, backingBlue) == 32, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, screenColor) == 34, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, reserved) == 36, "CntrlRecord layout");
static_assert(sizeof(CntrlRecord) == 136, "CntrlRecord layout");

constexpr size_t kRecordBytes = sizeof(CntrlRecord);
// Bytes carried by record-to-record copies: the seven floats and four int16s.
constexpr size_t kCopiedBytes = offsetof(CntrlRecord, reserved);

// Factory defaults into bytes 0..35; the reserved bytes are left as they are.
void SetGrainDefaults(CntrlRecord& record);

// Copies bytes 0..35 of `from` into `to`.
void CopyGrainRecord(const CntrlRecord& from, CntrlRecord& to);

// Every field by its record name, for tools that show and edit record files.
cv::RecordFieldTable GrainFieldTable();

}  // namespace veltrane
