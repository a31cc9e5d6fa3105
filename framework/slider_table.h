// The slider mechanism of all three plug-ins: slider position <-> stored
// record value, title clicks, and the lookup of a slider's row by control id.
//
// A slider (scrollbar range 0..100; its number box also takes typed numbers up
// to 999, which go through the setter unclamped) edits one float of the
// record. Each plug-in lists its sliders in one table of SliderRow; set-up,
// display, scrolling, typed values and title clicks in the dialog, and every
// other host that maps its parameters to the record, go through that table.
//
// Setter:    v = stored((p - pivot) x multiplier + addend), multiplier and
//            addend single-precision constants, the value formed exactly in
//            extended precision and rounded to float once.
// Converter: p = trunc((v - base) x scale + centre [+ 0.1]), in extended
//            precision; the added 0.1 is the double constant. It absorbs the
//            representation error of the multipliers, so that a value stored
//            from a grid position shows that position again (0.02f is not
//            exactly 1/50: without it 80 of the 101 Matte Density positions
//            would come back one lower).
//
// Fields are addressed by byte offset, so one row type serves every record
// and a three-float group member ("fgGamma.g") is a row like any other.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "framework/black_matte_fit.h"
#include "framework/numeric.h"
#include "framework/record_fields.h"

namespace cv {

// The scrollbar range of every slider.
constexpr int32_t kSliderMinPosition = 0;
constexpr int32_t kSliderMaxPosition = 100;

// The added 0.1 of the nudged converters: a double constant, promoted.
constexpr double kPositionNudge = 0.1;
constexpr int16_t kSliderCentre = 50;

struct SliderSetter {
  int16_t pivot;     // subtracted from the position first
  float multiplier;  // single-precision constant
  float addend;      // single-precision constant
};

// Whether a converter adds the double 0.1 before truncating.
enum class Nudge : bool { kNone, kTenth };

struct SliderConverter {
  float base;    // subtracted from the stored value first
  float scale;   // single-precision constant
  float centre;  // position of `base`
  Nudge nudge;
};

// A setter with its converter.
struct SliderForm {
  SliderSetter setter;
  SliderConverter converter;
};

// The forms more than one plug-in uses.
// p x 0.02, trunc(v x 50 + 0.1)
constexpr SliderForm kDensityForm{{0, 0.02f, 0.0f}, {0.0f, 50.0f, 0.0f, Nudge::kTenth}};
// p x 0.5, trunc(v x 2)
constexpr SliderForm kGlossForm{{0, 0.5f, 0.0f}, {0.0f, 2.0f, 0.0f, Nudge::kNone}};
// p, trunc(v)
constexpr SliderForm kPlainForm{{0, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f, Nudge::kNone}};
// p - 50, trunc(v + 50)
constexpr SliderForm kOffsetForm{{kSliderCentre, 1.0f, 0.0f}, {0.0f, 1.0f, 50.0f, Nudge::kNone}};

// The retained reference of the automatic fits that a title click also
// resets. The two Black Matte samples belong to every plug-in; the colour
// references to the compositor's colour matching.
enum class ReferenceReset : uint8_t {
  kNone,
  kBrightSample,  // gBrightSample := (v, v, v)
  kDarkSample,    // gDarkSample := (v, v, v)
  kFgLevelRef,    // one channel (or all) of gFgLevelRef := v
  kFgGammaRef,
  kFgBlackRef,
  kBgLevelRef,
  kBgGammaRef,
  kBgBlackRef,
};
constexpr int8_t kAllReferenceChannels = -1;  // the reset sets the whole triple

struct SliderRow {
  int16_t sliderId;         // horizontal scrollbar
  int16_t numberBoxId;      // edit box showing the position (3 characters)
  int16_t labelId;          // clickable title
  const char* label;        // the title's text as the template has it
  const char* field;        // record field name, "fgGamma.r" for a group member
  uint16_t offset;          // byte offset of the float in the record
  SliderSetter setter;
  SliderConverter converter;
  float labelValue;         // stored by a title click: the field's factory value
  ReferenceReset reference; // reset by the same click
  int8_t referenceChannel;  // channel of the reference, or kAllReferenceChannels
  int16_t referenceValue;   // value the reference (channel) gets
};

// A plug-in's sliders in slider order.
struct SliderTable {
  const SliderRow* rows;
  int count;
  uint32_t recordSize;  // bytes of the record the offsets point into
};

// Setter and converter of one row, on values.
inline float SliderValueAt(const SliderRow& row, int32_t position) {
  const SliderSetter& s = row.setter;
  return Stored(static_cast<long double>(int64_t{position} - s.pivot) * s.multiplier + s.addend);
}

inline int32_t SliderPositionOf(const SliderRow& row, float value) {
  const SliderConverter& c = row.converter;
  const long double shown = (static_cast<long double>(value) - c.base) * c.scale + c.centre;
  return TruncToInt(c.nudge == Nudge::kTenth ? shown + kPositionNudge : shown);
}

// The same on a record's field. The untyped forms serve the dialog shell,
// which holds the record as bytes; the typed ones take the record itself.
inline float SliderFieldValue(const void* record, const SliderRow& row) {
  return ReadFloatField(static_cast<const uint8_t*>(record), row.offset);
}

// Stores the setter's value of `position` into the row's field.
inline void ApplySliderPosition(void* record, const SliderRow& row, int32_t position) {
  WriteFloatField(static_cast<uint8_t*>(record), row.offset, SliderValueAt(row, position));
}

// The position shown for the field's stored value (may lie outside 0..100
// for typed values and fits).
inline int32_t SliderPosition(const void* record, const SliderRow& row) {
  return SliderPositionOf(row, SliderFieldValue(record, row));
}

// A title click's record part: stores the row's label-click value. The caller
// resets the reference the row names (ResetMatteReference or its own).
inline void ClickSliderLabel(void* record, const SliderRow& row) {
  WriteFloatField(static_cast<uint8_t*>(record), row.offset, row.labelValue);
}

// Typed forms for a record object (a pointer goes to the untyped forms).
template <class Record>
using IfRecord = std::enable_if_t<std::is_trivially_copyable<Record>::value && !std::is_pointer<Record>::value, int>;

template <class Record, IfRecord<Record> = 0>
float SliderFieldValue(const Record& record, const SliderRow& row) {
  return SliderFieldValue(static_cast<const void*>(&record), row);
}
template <class Record, IfRecord<Record> = 0>
void ApplySliderPosition(Record& record, const SliderRow& row, int32_t position) {
  ApplySliderPosition(static_cast<void*>(&record), row, position);
}
template <class Record, IfRecord<Record> = 0>
int32_t SliderPosition(const Record& record, const SliderRow& row) {
  return SliderPosition(static_cast<const void*>(&record), row);
}
template <class Record, IfRecord<Record> = 0>
void ClickSliderLabel(Record& record, const SliderRow& row) {
  ClickSliderLabel(static_cast<void*>(&record), row);
}

// True when the rows' slider and title ids run on by one from the first
// row's, as the dialog templates number them.
constexpr bool SliderIdsConsecutive(const SliderRow* rows, int count) {
  for (int i = 0; i < count; ++i)
    if (rows[i].sliderId != rows[0].sliderId + i || rows[i].labelId != rows[0].labelId + i) return false;
  return true;
}

// The row whose slider, number box or title has control id `id`, or null.
inline const SliderRow* FindSliderRow(const SliderTable& table, int32_t id) {
  for (int i = 0; i < table.count; ++i) {
    const SliderRow& row = table.rows[i];
    if (row.sliderId == id || row.numberBoxId == id || row.labelId == id) return &row;
  }
  return nullptr;
}

// The Black Matte part of a title click's reset: the sample the row names
// becomes (v, v, v). Rows naming no Black Matte sample change nothing.
inline void ResetMatteReference(FitReferences& references, const SliderRow& row) {
  const int32_t v = row.referenceValue;
  if (row.reference == ReferenceReset::kBrightSample) references.gBrightSample = {v, v, v};
  if (row.reference == ReferenceReset::kDarkSample) references.gDarkSample = {v, v, v};
}

// Start values of the retained references, to which a title click returns
// the reference (channel) it names.
constexpr int16_t kLevelReferenceStart = 255;
constexpr int16_t kGammaReferenceStart = 127;
constexpr int16_t kBlackReferenceStart = 0;

constexpr int16_t ReferenceStartValue(ReferenceReset reference) {
  switch (reference) {
    case ReferenceReset::kBrightSample: return int16_t(kBrightSampleStart.dominant);
    case ReferenceReset::kDarkSample: return int16_t(kDarkSampleStart.dominant);
    case ReferenceReset::kFgLevelRef:
    case ReferenceReset::kBgLevelRef: return kLevelReferenceStart;
    case ReferenceReset::kFgGammaRef:
    case ReferenceReset::kBgGammaRef: return kGammaReferenceStart;
    case ReferenceReset::kFgBlackRef:
    case ReferenceReset::kBgBlackRef: return kBlackReferenceStart;
    case ReferenceReset::kNone: break;
  }
  return 0;
}

// Consumer of the SLIDER entries of a record's field list
// (framework/record_fields.h):
//   SLIDER(float, name, offset, factory value, slider id, title, form, reference reset)
// gives the slider's row; its title click stores the factory value and resets
// the whole reference sample. The ids of the number box and the title follow
// from the slider's by the plug-in's kSliderToNumberBox and kSliderToTitle.
#define CV_SLIDER_ROW(type, name, offset, factory, slider, title, form, reference)                             \
  {(slider), (slider) - kSliderToNumberBox, (slider) + kSliderToTitle, title, #name, (offset), (form).setter,   \
   (form).converter, (factory), ::cv::ReferenceReset::reference, ::cv::kAllReferenceChannels,                  \
   ::cv::ReferenceStartValue(::cv::ReferenceReset::reference)},

// Consumer of the SLIDER entries that names each slider's row in the slider
// table after its field: `enum Row { LIST(CV_NOTHING, CV_NOTHING,
// CV_SLIDER_INDEX, CV_NOTHING) kCount };` gives matteDensity = 0 and so on.
#define CV_SLIDER_INDEX(type, name, ...) name,

// Consumers that count a field list's sliders (a group has three):
// `0 LIST(CV_NOTHING, CV_NOTHING, CV_ONE_SLIDER, CV_THREE_SLIDERS)`.
#define CV_ONE_SLIDER(...) +1
#define CV_THREE_SLIDERS(...) +3

}  // namespace cv
