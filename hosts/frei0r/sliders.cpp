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

}  // namespace

std::vector<SliderParam> CompositorSliders() {
  return TableSliders<corvaline::CompositorSliderTable>::List(
      [](const cv::SliderRow& row) { return corvaline::SliderCaption(row.field); });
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
