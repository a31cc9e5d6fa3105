// Slider rows of a control record: slider position <-> stored value.
//
// A slider (range 0..100, or a typed number up to 999) stores
//   stored(p x multiplier + offset)
// with the multiplier and offset single-precision constants, the product formed
// exactly and rounded to float once. The number box and the thumb show the
// stored value through the row's position form. The forms that multiply by 50
// add 0.1 (a double constant) before truncating, so that a value stored from a
// grid position shows that position again although 0.02f is not exactly 1/50.
//
// One table per plug-in holds a row per slider (control ids, label, field,
// arithmetic, the value a label click restores, and which reference sample
// that click resets); set-up, display, scrolling, typed values and label
// clicks are all driven from it.
#pragma once

#include <cstdint>

#include "framework/core/black_matte_fit.h"
#include "framework/core/numeric.h"

namespace cv {

// Stored value -> slider position.
enum class PositionForm : uint8_t {
  kTimes50Nudged,  // trunc(v x 50 + 0.1)
  kTimes2,         // trunc(v x 2)
  kPlain,          // trunc(v)
  kPlus50,         // trunc(v + 50)
};

// The 0.1 added by kTimes50Nudged is the double constant, promoted.
constexpr double kPositionNudge = 0.1;
constexpr int32_t kDensityPositionsPerUnit = 50;
constexpr int32_t kGlossPositionsPerUnit = 2;
constexpr int32_t kOffsetPositionShift = 50;

inline float SliderStoredValue(int32_t position, float multiplier, float offset) {
  return Stored(static_cast<long double>(position) * multiplier + offset);
}

inline int32_t SliderPositionOf(float value, PositionForm form) {
  const long double v = value;
  switch (form) {
    case PositionForm::kTimes50Nudged:
      return TruncToInt(v * kDensityPositionsPerUnit + static_cast<long double>(kPositionNudge));
    case PositionForm::kTimes2:
      return TruncToInt(v * kGlossPositionsPerUnit);
    case PositionForm::kPlain:
      return TruncToInt(v);
    case PositionForm::kPlus50:
      return TruncToInt(v + kOffsetPositionShift);
  }
  return 0;
}

template <class Record>
struct SliderRow {
  int16_t sliderId;     // horizontal scrollbar, range 0..100
  int16_t numberBoxId;  // edit box showing the position (3 characters)
  int16_t labelId;      // clickable title: restores factoryValue
  const char* label;    // the title's text
  float Record::*field;
  float multiplier;     // single-precision constant
  float offset;         // single-precision constant
  PositionForm form;
  float factoryValue;
  ReferenceReset referenceReset;
};

// Setter: stores the converted position into the row's field.
template <class Record>
void ApplySliderPosition(Record& record, const SliderRow<Record>& row, int32_t position) {
  record.*row.field = SliderStoredValue(position, row.multiplier, row.offset);
}

// Reverse converter: the position shown for the field's stored value.
template <class Record>
int32_t SliderPosition(const Record& record, const SliderRow<Record>& row) {
  return SliderPositionOf(record.*row.field, row.form);
}

// Label click: restores the field's factory value and resets the reference
// sample of the fits that the row names.
template <class Record>
void ClickSliderLabel(Record& record, const SliderRow<Record>& row, FitReferences& references) {
  record.*row.field = row.factoryValue;
  ResetReference(references, row.referenceReset);
}

// The row whose slider, number box or label has control id `id`, or null.
template <class Record, int N>
const SliderRow<Record>* FindSliderRow(const SliderRow<Record> (&table)[N], int32_t id) {
  for (const auto& row : table)
    if (row.sliderId == id || row.numberBoxId == id || row.labelId == id) return &row;
  return nullptr;
}

}  // namespace cv
