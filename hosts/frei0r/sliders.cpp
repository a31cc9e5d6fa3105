#include "hosts/frei0r/sliders.h"

#include <cstddef>

#include "effects/corvaline/sliders.h"
#include "framework/slider_table.h"
#include "effects/veltrane/parameters.h"
#include "effects/tessamar/parameters.h"

namespace frei0r_host {

namespace {

// One table of every plug-in: rows with the field's name and offset, its
// setter and its converter (framework/slider_table.h).
template <cv::SliderTable (*Table)()>
struct TableSliders {
  static void Apply(uint8_t* record, int index, int32_t position) {
    cv::ApplySliderPosition(static_cast<void*>(record), Table().rows[index], position);
  }
  static int32_t Position(const uint8_t* record, int index) {
    return cv::SliderPosition(static_cast<const void*>(record), Table().rows[index]);
  }
  template <class Title>
  static std::vector<SliderParam> List(Title title) {
    const cv::SliderTable table = Table();
    std::vector<SliderParam> list;
    for (int i = 0; i < table.count; ++i)
      list.push_back({table.rows[i].field, title(table.rows[i]), table.rows[i].sliderId, Apply, Position, i});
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
    {"matteDensity", "Matte Density"},
    {"blackGloss", "Black Gloss"},
    {"blackGloss2", "Black Gloss 2"},
    {"density1", "Red Density (Blue on a red backing)"},
    {"density2", "Green Density (Blue on a green backing)"},
    {"cleanUp", "Clean Up"},
    {"cleanUpBalance", "Clean Up Balance"},
    {"bgLevelBalance", "BG Level Balance"},
    {"shadowNoise", "Shadow Noise"},
    {"sizing", "Sizing"},
    {"screenRed", "Screen Red"},
    {"screenGreen", "Screen Green"},
    {"screenBlue", "Screen Blue"},
    {"whiteBalance", "White Balance"},
    {"grayBalance", "Gray Balance"},
    {"blackBalance", "Black Balance"},
    {"gate13", "Gate 1/3"},
    {"gate2", "Gate 2"},
    {"fgLevel", "FG Level"},
    {"fgGamma", "FG Gamma"},
    {"fgBlack", "FG Black"},
    {"fgSaturation", "FG Saturation"},
    {"bgLevel", "BG Level"},
    {"bgGamma", "BG Gamma"},
    {"bgBlack", "BG Black"},
    {"bgSaturation", "BG Saturation"},
    {"bgTestColor", "BG Test"},
};

std::string CompositorTitleOf(const std::string& field) {
  const size_t dot = field.find('.');
  const std::string base = field.substr(0, dot);
  for (const CompositorTitle& t : kCompositorTitles) {
    if (base != t.field) continue;
    if (dot == std::string::npos) return t.title;
    const char channel = field[dot + 1];
    return std::string(t.title) + (channel == 'r' ? " Red" : channel == 'g' ? " Green" : " Blue");
  }
  return field;
}

}  // namespace

std::vector<SliderParam> CompositorSliders() {
  return TableSliders<corvaline::CompositorSliderTable>::List(
      [](const cv::SliderRow& row) { return CompositorTitleOf(row.field); });
}

std::vector<SliderParam> GrainSliders() {
  return TableSliders<veltrane::GrainSliderTable>::List(
      [](const cv::SliderRow& row) { return std::string(row.label); });
}

std::vector<SliderParam> ScreenSliders() {
  return TableSliders<tessamar::ScreenSliderTable>::List(
      [](const cv::SliderRow& row) { return std::string(row.label); });
}

}  // namespace frei0r_host
