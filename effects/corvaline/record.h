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

#include "framework/backing.h"
#include "framework/frame.h"
#include "framework/record_fields.h"

namespace corvaline {

// Index of a value in every red, green, blue group of the record and of the
// per-channel lookup tables: red first.
using cv::Channel;
using cv::kRedChannel;
using cv::kGreenChannel;
using cv::kBlueChannel;
using cv::kChannelCount;

// `screenColor`: the dominant channel of the backing colour, by channel index.
using cv::ScreenColor;
using cv::kRedScreen;
using cv::kGreenScreen;
using cv::kBlueScreen;

// `fgMatteSource`, `bgMatteSource`: which input's fourth byte is an external
// matte (the combo box's list index).
enum MatteSource : int16_t { kMatteNone = 0, kMatteFgImage = 1, kMatteBgImage = 2 };

// Every field in layout order, defined once (framework/record_fields.h):
//   FIELD(type, name, offset, factory value)
//   DERIVED(type, name, offset)              not written by the factory defaults
//   SLIDER(float, name, offset, factory value, slider id, title, form, reference reset)
//   GROUP(float, name, offset, factory value, first slider id, form, reference reset)
// A group is three floats, red, green, blue, with the sliders first .. first + 2
// titled "Red", "Green", "Blue"; its title clicks reset their own channel of
// the reference. Slider s has the number box s - 45 and the title s + 45; a
// title click stores the factory value. The forms are the slider family of
// effects/corvaline/sliders.cpp, which makes the slider table from this list.
#define CORVALINE_RECORD_FIELDS(FIELD, DERIVED, SLIDER, GROUP)                                                  \
  /* never read; written only by the factory defaults */                                                        \
  FIELD(float, leadingValue, 0, ::cv::kFactoryLeadingValue)                                                     \
  /* derived before every frame: matte value of the backing x shadowNoise, >= 1 */                              \
  DERIVED(float, matteNormalizer, 4)                                                                            \
  /* weight of the non-dominant channels in the matte */                                                        \
  SLIDER(float, matteDensity, 8, 1.0f, 146, "Matte Density", kDensityForm, kBrightSample)                       \
  /* constant subtracted from the matte */                                                                      \
  SLIDER(float, blackGloss, 12, 0.0f, 147, "Black Gloss", kGlossForm, kDarkSample)                              \
  /* darkening of the dominant channel before the matte */                                                      \
  SLIDER(float, blackGloss2, 16, 0.0f, 148, "Black Gloss 2", kGlossForm, kNone)                                 \
  /* densities of the first and second non-dominant channel (by screenColor) */                                 \
  SLIDER(float, density1, 20, 1.0f, 149, "Red Density", kPercentForm, kNone)                                    \
  SLIDER(float, density2, 24, 1.0f, 150, "Green Density", kPercentForm, kNone)                                  \
  /* clean-up strength */                                                                                       \
  SLIDER(float, cleanUp, 28, 0.0f, 151, "Clean Up", kPercentForm, kNone)                                        \
  /* foreground (0) to background (100) split; at 50 both clean-up halves act fully */                          \
  SLIDER(float, cleanUpBalance, 32, 50.0f, 152, "Clean Up Balance", kPlainForm, kNone)                          \
  /* gain of the matte that lets the background through */                                                      \
  SLIDER(float, bgLevelBalance, 36, 1.0f, 153, "BG Level Balance", kLevelBalanceForm, kNone)                    \
  /* factor on the backing's matte value */                                                                     \
  SLIDER(float, shadowNoise, 40, 0.95f, 154, "Shadow Noise", kShadowNoiseForm, kNone)                           \
  /* matte growth at edges */                                                                                   \
  SLIDER(float, sizing, 44, 0.0f, 155, "Sizing", kPercentForm, kNone)                                           \
  /* offsets of the subtracted backing red, green, blue ("Screen") */                                           \
  SLIDER(float, screenRed, 48, 0.0f, 156, "Red", kOffsetForm, kNone)                                            \
  SLIDER(float, screenGreen, 52, 0.0f, 157, "Green", kOffsetForm, kNone)                                        \
  SLIDER(float, screenBlue, 56, 0.0f, 158, "Blue", kOffsetForm, kNone)                                          \
  /* the flare limit curve: white balance, bend, lift and its two gates */                                      \
  SLIDER(float, whiteBalance, 60, 1.001f, 159, "White Balance", kWhiteBalanceForm, kNone)                       \
  SLIDER(float, grayBalance, 64, 0.5f, 160, "Gray Balance", kGammaForm, kNone)                                  \
  SLIDER(float, blackBalance, 68, 0.0f, 161, "Black Balance", kOffsetForm, kNone)                               \
  SLIDER(float, gate13, 72, 1.0f, 162, "Gate 1/3", kPercentForm, kNone)                                         \
  SLIDER(float, gate2, 76, 0.0f, 163, "Gate 2", kPercentForm, kNone)                                            \
  /* "FG Level", "FG Gamma" (1.0 is the identity after truncation, not the */                                   \
  /* slider's centre), "FG Black", "FG Saturation" */                                                           \
  GROUP(float, fgLevel, 80, 1.0f, 164, kLevelForm, kFgLevelRef)                                                 \
  GROUP(float, fgGamma, 92, 1.0f, 167, kGammaForm, kFgGammaRef)                                                 \
  GROUP(float, fgBlack, 104, 0.0f, 170, kOffsetForm, kFgBlackRef)                                               \
  GROUP(float, fgSaturation, 116, 1.0f, 173, kLevelForm, kNone)                                                 \
  /* the same for the background */                                                                             \
  GROUP(float, bgLevel, 128, 1.0f, 176, kLevelForm, kBgLevelRef)                                                \
  GROUP(float, bgGamma, 140, 1.0f, 179, kGammaForm, kBgGammaRef)                                                \
  GROUP(float, bgBlack, 152, 0.0f, 182, kOffsetForm, kBgBlackRef)                                               \
  GROUP(float, bgSaturation, 164, 1.0f, 185, kLevelForm, kNone)                                                 \
  /* "BG Test" colour (0..255 scale) */                                                                         \
  GROUP(float, bgTestColor, 176, 1.0f, 188, kTestColorForm, kNone)                                              \
  /* "FG Matte:", "BG Matte:" (MatteSource) and their "Invert" */                                               \
  FIELD(int16_t, fgMatteSource, 188, kMatteNone)                                                                \
  FIELD(int16_t, fgMatteInvert, 190, 0)                                                                         \
  FIELD(int16_t, bgMatteSource, 192, kMatteNone)                                                                \
  FIELD(int16_t, bgMatteInvert, 194, 0)                                                                         \
  /* "Matte Out Enable": matte into the output's fourth byte; "Matte Out Invert" */                             \
  FIELD(int16_t, matteOutEnable, 196, 0)                                                                        \
  FIELD(int16_t, matteOutInvert, 198, 0)                                                                        \
  /* "Matte Only": output the matte instead of the picture */                                                   \
  FIELD(int16_t, matteOnly, 200, 0)                                                                             \
  /* "Test Enabled": bgTestColor replaces the background */                                                     \
  FIELD(int16_t, bgTestEnable, 202, 0)                                                                          \
  /* sampled backing colour and its dominant channel: 0 red, 1 green, 2 blue */                                 \
  CV_BACKING_COLOR_FIELDS(FIELD, 204)

struct CntrlRecord {
  CV_RECORD_MEMBERS(CORVALINE_RECORD_FIELDS)
  uint8_t reserved[100];  // 212 never interpreted, never written by the defaults
};

CV_CHECK_RECORD_LAYOUT(CORVALINE_RECORD_FIELDS, 212, 312)

constexpr size_t kRecordBytes = sizeof(CntrlRecord);

// Every field by its record name ("fgGamma.r" for a group member, the leading
// value as "leadingValue") with its factory value, for the defaults, the
// copies and the tools that show and edit record files. The reserved tail is
// not listed.
inline constexpr cv::RecordField kCompositorFields[] = CV_RECORD_FIELD_TABLE(CORVALINE_RECORD_FIELDS);
inline cv::RecordFieldTable CompositorFieldTable() { return cv::FieldTableOf(kCompositorFields, kRecordBytes); }

// Writes the factory default of every field; `matteNormalizer` and the reserved
// tail are left as they are.
inline void SetCompositorDefaults(CntrlRecord& record) { cv::SetFactoryValues(CompositorFieldTable(), &record); }

// Copies the carried fields (bytes 0..3 and 8..211) of `src` into `dst`; bytes
// 4..7 and 212..311 of `dst` keep their values.
inline void CopyControlRecord(const CntrlRecord& src, CntrlRecord& dst) {
  cv::CopyCarriedFields(CompositorFieldTable(), &src, &dst);
}

// The record part of the backing-colour pick: the sample becomes the backing
// colour, `screenColor` its dominant channel, and a green result whose `gate2`
// is exactly 0.0 gets `gate2` 0.5. The caller reloads the preferences first.
void ApplyBackingColor(CntrlRecord& record, int red, int green, int blue);

}  // namespace corvaline
