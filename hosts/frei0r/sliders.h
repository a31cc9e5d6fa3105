// The sliders of the three plug-ins' dialogs, seen as host parameters.
//
// This is the one place where the frei0r layer touches the plug-ins' slider
// tables: each slider is named by its record field ("matteDensity",
// "fgGamma.r"), labelled with its dialog title, and set through the
// plug-in's own setter, so a position chosen in an editor stores exactly the
// value the dialog stores for that position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frei0r_host {

struct SliderParam {
  std::string field;  // record field name, also the frei0r parameter name
  std::string label;  // the dialog's title of the slider
  std::string panel;  // the dialog's panel that shows the slider ("Black Matte")
  int16_t sliderId;   // the dialog's scrollbar control
  // Stores the setter's value of `position` into the field (the record's bytes).
  void (*apply)(uint8_t* record, int sliderIndex, int32_t position);
  // The position the dialog shows for the field's stored value.
  int32_t (*position)(const uint8_t* record, int sliderIndex);
  int index;  // row of the plug-in's slider table
};

// Every slider of one plug-in in the dialog's slider order.
std::vector<SliderParam> CompositorSliders();
std::vector<SliderParam> GrainSliders();
std::vector<SliderParam> ScreenSliders();

}  // namespace frei0r_host
