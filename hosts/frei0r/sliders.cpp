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
  template <class Title, class Panel>
  static std::vector<SliderParam> List(Title title, Panel panel) {
    const cv::SliderTable table = Table();
    std::vector<SliderParam> list;
    for (int i = 0; i < table.count; ++i)
      list.push_back(
          {table.rows[i].field, title(table.rows[i]), panel(i), table.rows[i].sliderId, Apply, Position, i});
    return list;
  }
};

// The dialog's panel of each of Corvaline's sliders, by field; a group's
// members (".r", ".g", ".b") are on the panel that names the group.
struct CompositorPanel {
  const char* field;  // field, or group before the ".r"/".g"/".b"
  const char* panel;
};
constexpr CompositorPanel kCompositorPanels[] = {
    {"matteDensity", "Black Matte"},  {"blackGloss", "Black Matte"},     {"blackGloss2", "Black Matte"},
    {"density1", "Black Matte"},      {"density2", "Black Matte"},       {"cleanUp", "White Matte"},
    {"cleanUpBalance", "White Matte"}, {"bgLevelBalance", "White Matte"}, {"shadowNoise", "White Matte"},
    {"sizing", "White Matte"},        {"screenRed", "Screen"},           {"screenGreen", "Screen"},
    {"screenBlue", "Screen"},         {"whiteBalance", "Flare"},         {"grayBalance", "Flare"},
    {"blackBalance", "Flare"},        {"gate13", "Flare"},               {"gate2", "Flare"},
    {"fgLevel", "FG Level"},          {"fgGamma", "FG Gamma"},           {"fgBlack", "FG Black"},
    {"fgSaturation", "FG Saturation"}, {"bgLevel", "BG Level"},          {"bgGamma", "BG Gamma"},
    {"bgBlack", "BG Black"},          {"bgSaturation", "BG Saturation"}, {"bgTestColor", "BG Test"},
};

std::string CompositorPanelOf(const std::string& field) {
  const std::string base = field.substr(0, field.find('.'));
  for (const CompositorPanel& p : kCompositorPanels)
    if (base == p.field) return p.panel;
  return "Sliders";
}

}  // namespace

std::vector<SliderParam> CompositorSliders() {
  const cv::SliderTable table = corvaline::CompositorSliderTable();
  return TableSliders<corvaline::CompositorSliderTable>::List(
      [](const cv::SliderRow& row) { return corvaline::SliderCaption(row.field); },
      [&](int i) { return CompositorPanelOf(table.rows[i].field); });
}

// Veltrane's first two sliders are on its "Black Matte" panel, the other
// four on "Filter Area".
std::vector<SliderParam> GrainSliders() {
  return TableSliders<veltrane::GrainSliderTable>::List(
      [](const cv::SliderRow& row) { return std::string(row.label); },
      [](int i) { return std::string(i < veltrane::kSliderMasterOffset ? "Black Matte" : "Filter Area"); });
}

// Tessamar's two sliders are both on its "Black Matte" panel.
std::vector<SliderParam> ScreenSliders() {
  return TableSliders<tessamar::ScreenSliderTable>::List(
      [](const cv::SliderRow& row) { return std::string(row.label); },
      [](int) { return std::string("Black Matte"); });
}

}  // namespace frei0r_host
