/*
 * Builds, for three plug-ins, the list of sliders a host can offer as parameters. Each entry joins
 * a field name, a title and a slider id with two functions and a row index, so that one caller can
 * set or read a slider of any plug-in through raw record bytes. Corvaline's rows already carry
 * their field name and only need a title; the other two carry a label and a member pointer, from
 * which the name is looked up by offset. The record bytes passed in must be those of the plug-in
 * whose list the entry came from.
 */
#include "frei0r/sliders.h"

#include <cstddef>

#include "compositor/core/record.h"
#include "compositor/core/sliders.h"
#include "framework/core/record_fields.h"
#include "grain/core/parameters.h"
#include "screen/core/parameters.h"

namespace frei0r_host {

namespace {

// Corvaline: rows addressed by slider control.
void ApplyCompositor(uint8_t* record, int index, int32_t position) {
  // The index counts from kFirstSlider, and the position is narrowed to 16 bits, so it has to lie
  // within -32768 to 32767 to arrive unchanged.
  corvaline::ApplySliderPosition(*reinterpret_cast<corvaline::CntrlRecord*>(record),
                                 corvaline::kFirstSlider + index, static_cast<int16_t>(position));
}
int32_t CompositorPosition(const uint8_t* record, int index) {
  return corvaline::SliderPositionFor(*reinterpret_cast<const corvaline::CntrlRecord*>(record),
                                      corvaline::kFirstSlider + index);
}

// Veltrane and Tessamar: rows with a member pointer; the field name comes from
// the record's field table by the member's offset.
template <class Record>
uint16_t OffsetOf(float Record::*field) {
  // One probe per record type is enough, since only the distance between two addresses inside it
  // is used.
  static const Record probe{};
  return static_cast<uint16_t>(reinterpret_cast<const uint8_t*>(&(probe.*field)) -
                               reinterpret_cast<const uint8_t*>(&probe));
}

std::string FieldNameAt(const cv::RecordFieldTable& table, uint16_t offset) {
  for (int i = 0; i < table.count; ++i)
    if (table.fields[i].offset == offset) return table.fields[i].name;
  return {};
}

// The table is a template argument, so Apply and Position are plain functions that need no more
// than the index to find their row.
template <class Record, int N, const cv::SliderRow<Record> (&kTable)[N]>
struct MemberSliders {
  static void Apply(uint8_t* record, int index, int32_t position) {
    cv::ApplySliderPosition(*reinterpret_cast<Record*>(record), kTable[index], position);
  }
  static int32_t Position(const uint8_t* record, int index) {
    return cv::SliderPosition(*reinterpret_cast<const Record*>(record), kTable[index]);
  }
  static std::vector<SliderParam> List(const cv::RecordFieldTable& fields) {
    std::vector<SliderParam> list;
    for (int i = 0; i < N; ++i)
      list.push_back({FieldNameAt(fields, OffsetOf(kTable[i].field)), kTable[i].label, kTable[i].sliderId, Apply,
                      Position, i});
    return list;
  }
};

// The dialog's titles of Corvaline's sliders; a group member's title is its
// channel ("Red") under the panel that names the group ("FG Level").
struct CompositorTitle {
  const char* field;  // field, or group before the ".r"/".g"/".b"
  const char* title;
};
constexpr CompositorTitle kCompositorTitles[] = {
    {"matteDensity", "Matte Density"}, {"blackGloss", "Black Gloss"}, {"blackGloss2", "Black Gloss 2"},
    {"density1", "Red Density (Blue on a red backing)"},
    {"density2", "Green Density (Blue on a green backing)"}, {"cleanUp", "Clean Up"},
    {"cleanUpBalance", "Clean Up Balance"}, {"bgLevelBalance", "BG Level Balance"},
    {"shadowNoise", "Shadow Noise"}, {"sizing", "Sizing"}, {"screenRed", "Screen Red"},
    {"screenGreen", "Screen Green"}, {"screenBlue", "Screen Blue"}, {"whiteBalance", "White Balance"},
    {"grayBalance", "Gray Balance"}, {"blackBalance", "Black Balance"}, {"gate13", "Gate 1/3"},
    {"gate2", "Gate 2"}, {"fgLevel", "FG Level"}, {"fgGamma", "FG Gamma"}, {"fgBlack", "FG Black"},
    {"fgSaturation", "FG Saturation"}, {"bgLevel", "BG Level"}, {"bgGamma", "BG Gamma"},
    {"bgBlack", "BG Black"}, {"bgSaturation", "BG Saturation"}, {"bgTestColor", "BG Test"},
};

// For example, "fgLevel.r" splits into "fgLevel" and 'r' and gives "FG Level Red"; "sizing" has no
// dot and gives "Sizing".
std::string CompositorTitleOf(const std::string& field) {
  const size_t dot = field.find('.');
  const std::string base = field.substr(0, dot);
  for (const CompositorTitle& t : kCompositorTitles) {
    if (base != t.field) continue;
    if (dot == std::string::npos) return t.title;
    const char channel = field[dot + 1];
    return std::string(t.title) + (channel == 'r' ? " Red" : channel == 'g' ? " Green" : " Blue");
  }
  // A field without a row in the title table is shown under its own name.
  return field;
}

}  // namespace

std::vector<SliderParam> CompositorSliders() {
  std::vector<SliderParam> list;
  const corvaline::SliderRow* rows = corvaline::SliderTable();
  // Names and ids come from row i while the functions address control kFirstSlider + i, so the
  // table has to be in control order.
  for (int i = 0; i < corvaline::kSliderCount; ++i)
    list.push_back({rows[i].field, CompositorTitleOf(rows[i].field), rows[i].slider, ApplyCompositor,
                    CompositorPosition, i});
  return list;
}

// The field table must describe the same record type as the template argument, because names are
// matched by byte offset alone.
std::vector<SliderParam> GrainSliders() {
  return MemberSliders<veltrane::CntrlRecord, veltrane::kGrainSliderCount, veltrane::kGrainSliders>::List(
      veltrane::GrainFieldTable());
}

std::vector<SliderParam> ScreenSliders() {
  return MemberSliders<tessamar::CntrlRecord, tessamar::kScreenSliderCount, tessamar::kScreenSliders>::List(
      tessamar::ScreenFieldTable());
}

}  // namespace frei0r_host
