// Corvaline's control record: every setting of one compositor instance.
//
// 312 bytes, little-endian, no gaps; floats are IEEE single precision, int16
// values signed. The host allocates and owns the block, stores it with the
// effect and hands it back on every setup and render command; the preference
// file "Preference.orv" and the control files hold the same 312 bytes, so the
// layout below is a file format.
//
// Record-to-record copies (the dialog's opening and Undo snapshots) carry the
// leading value, the floats from offset 8 to 187 and the twelve int16 fields:
// neither `matteNormalizer` (derived before every frame) nor the reserved tail.
// Only whole-record file reads and writes move all 312 bytes.
//
// The pipeline accepts any stored value: typed numbers and the automatic fits
// leave the slider ranges, and records read from files or hosts may hold NaN,
// infinities or values no control produces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/backing.h"
#include "framework/core/record_fields.h"

namespace corvaline {

// Index of a value in every red, green, blue group of the record and of the
// per-channel lookup tables: red first.
enum Channel : int { kRedChannel = 0, kGreenChannel = 1, kBlueChannel = 2 };
constexpr int kChannelCount = 3;

// `screenColor`: the dominant channel of the backing colour, by channel index.
using cv::ScreenColor;
using cv::kRedScreen;
using cv::kGreenScreen;
using cv::kBlueScreen;

// `fgMatteSource`, `bgMatteSource`: which input's fourth byte is an external
// matte (the combo box's list index).
enum MatteSource : int16_t { kMatteNone = 0, kMatteFgImage = 1, kMatteBgImage = 2 };

struct CntrlRecord {
  float leadingValue;        //   0 never read; written only by the factory defaults
  float matteNormalizer;     //   4 derived before every frame: matte value of the backing x shadowNoise, >= 1
  float matteDensity;        //   8 "Matte Density": weight of the non-dominant channels in the matte
  float blackGloss;          //  12 "Black Gloss": constant subtracted from the matte
  float blackGloss2;         //  16 "Black Gloss 2": darkening of the dominant channel before the matte
  float density1;            //  20 density of the first non-dominant channel (by screenColor)
  float density2;            //  24 density of the second non-dominant channel
  float cleanUp;             //  28 "Clean Up" strength
  float cleanUpBalance;      //  32 "Clean Up Balance": foreground (0) to background (100) split
  float bgLevelBalance;      //  36 "BG Level Balance": gain of the matte that lets the background through
  float shadowNoise;         //  40 "Shadow Noise": factor on the backing's matte value
  float sizing;              //  44 "Sizing": matte growth at edges
  float screenRed;           //  48 "Screen" red: offset of the subtracted backing red
  float screenGreen;         //  52 "Screen" green
  float screenBlue;          //  56 "Screen" blue
  float whiteBalance;        //  60 "White Balance" of the flare limit curve
  float grayBalance;         //  64 "Gray Balance": bend of the flare limit curve
  float blackBalance;        //  68 "Black Balance": lift of the flare limit curve
  float gate13;              //  72 "Gate 1/3" of the flare limit
  float gate2;               //  76 "Gate 2" of the flare limit
  float fgLevel[3];          //  80 "FG Level" red, green, blue
  float fgGamma[3];          //  92 "FG Gamma"
  float fgBlack[3];          // 104 "FG Black"
  float fgSaturation[3];     // 116 "FG Saturation"
  float bgLevel[3];          // 128 "BG Level"
  float bgGamma[3];          // 140 "BG Gamma"
  float bgBlack[3];          // 152 "BG Black"
  float bgSaturation[3];     // 164 "BG Saturation"
  float bgTestColor[3];      // 176 "BG Test" colour (0..255 scale)
  int16_t fgMatteSource;     // 188 "FG Matte:" 0 None, 1 FG Image, 2 BG Image
  int16_t fgMatteInvert;     // 190 "FG Invert"
  int16_t bgMatteSource;     // 192 "BG Matte:" 0 None, 1 FG Image, 2 BG Image
  int16_t bgMatteInvert;     // 194 "BG Invert"
  int16_t matteOutEnable;    // 196 "Matte Out Enable": matte into the output's fourth byte
  int16_t matteOutInvert;    // 198 "Matte Out Invert"
  int16_t matteOnly;         // 200 "Matte Only": output the matte instead of the picture
  int16_t bgTestEnable;      // 202 "Test Enabled": bgTestColor replaces the background
  int16_t backingRed;        // 204 sampled backing colour
  int16_t backingGreen;      // 206
  int16_t backingBlue;       // 208
  int16_t screenColor;       // 210 dominant channel of the backing: 0 red, 1 green, 2 blue
  uint8_t reserved[100];     // 212 never interpreted, never written by the defaults
};

static_assert(offsetof(CntrlRecord, leadingValue) == 0, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, matteNormalizer) == 4, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, matteDensity) == 8, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, blackGloss) == 12, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, blackGloss2) == 16, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, density1) == 20, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, density2) == 24, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, cleanUp) == 28, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, cleanUpBalance) == 32, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, bgLevelBalance) == 36, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, shadowNoise) == 40, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, sizing) == 44, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, screenRed) == 48, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, screenGreen) == 52, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, screenBlue) == 56, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, whiteBalance) == 60, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, grayBalance) == 64, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, blackBalance) == 68, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, gate13) == 72, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, gate2) == 76, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, fgLevel) == 80, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, fgGamma) == 92, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, fgBlack) == 104, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, fgSaturation) == 116, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, bgLevel) == 128, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, bgGamma) == 140, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, bgBlack) == 152, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, bgSaturation) == 164, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, bgTestColor) == 176, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, fgMatteSource) == 188, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, fgMatteInvert) == 190, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, bgMatteSource) == 192, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, bgMatteInvert) == 194, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, matteOutEnable) == 196, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, matteOutInvert) == 198, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, matteOnly) == 200, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, bgTestEnable) == 202, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, backingRed) == 204, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, backingGreen) == 206, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, backingBlue) == 208, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, screenColor) == 210, "CntrlRecord layout");
static_assert(offsetof(CntrlRecord, reserved) == 212, "CntrlRecord layout");
static_assert(sizeof(CntrlRecord) == 312, "CntrlRecord layout");

constexpr size_t kRecordBytes = sizeof(CntrlRecord);

// Writes the factory default of every field; `matteNormalizer` and the reserved
// tail are left as they are.
void SetCompositorDefaults(CntrlRecord& record);

// Copies the carried fields (bytes 0..3 and 8..211) of `src` into `dst`; bytes
// 4..7 and 212..311 of `dst` keep their values.
void CopyControlRecord(const CntrlRecord& src, CntrlRecord& dst);

// Every field by its record name ("fgGamma.r" for a group member, the leading
// value as "leadingValue"), for tools that show and edit record files. The
// reserved tail is not listed.
cv::RecordFieldTable CompositorFieldTable();

// The record part of the backing-colour pick: the sample becomes the backing
// colour, `screenColor` its dominant channel, and a green result whose `gate2`
// is exactly 0.0 gets `gate2` 0.5. The caller reloads the preferences first.
void ApplyBackingColor(CntrlRecord& record, int red, int green, int blue);

}  // namespace corvaline
