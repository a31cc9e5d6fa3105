// The data of a plug-in's setup dialog that the shell reads: panels, slot
// rows, views and lists of buttons. Free of Windows types, so that each
// plug-in's tables (hosts/windows/<effect>/dialog_tables.h) are the same
// ones the tests under Wine check the dialog against.
#pragma once

#include <cstdint>

namespace cv {

constexpr int kMaxSlotRows = 5;
constexpr int kButtonSlots = 4;
constexpr int kMaxPanelFixed = 10;
constexpr int kMaxViews = 4;
constexpr int kWorkImageSlots = 4;  // images at the preview resolution
constexpr int kMaxInputs = 2;
constexpr int kMaxSampleButtons = 8;

// One slider row of a panel: title (clickable), number box, scrollbar and
// the two end labels.
struct PanelRow {
  int16_t title;
  int16_t edit;
  int16_t scrollbar;
  int16_t leftLabel;
  int16_t rightLabel;
};

struct PanelButton {
  int16_t id;
  int8_t slot;  // 1..4
};

// A control the panel places at a fixed top-left corner (client pixels).
struct PanelFixed {
  int16_t id;
  int16_t x;
  int16_t y;
};

struct PanelEntry {
  const char* name;  // entry of the panel list
  PanelRow rows[kMaxSlotRows];
  int8_t rowCount;
  PanelButton buttons[kButtonSlots];
  int8_t buttonCount;
  PanelFixed fixed[kMaxPanelFixed];
  int8_t fixedCount;
};

// A list of control ids.
struct ButtonList {
  int16_t ids[kMaxSampleButtons];
  int8_t count;
};

// The preview images at the preview resolution (up to four), the host inputs
// fetched into the first of them, and the view list.
struct PreviewViews {
  int8_t workImageCount;
  int8_t inputCount;               // input n is fetched into work image n
  const char* viewNames[kMaxViews];  // entries of the view list, in order
  int8_t viewImage[kMaxViews];       // work image of each entry
  int8_t viewCount;
  int8_t renderedView;  // shown on opening with a known backing and after a frame change
};

}  // namespace cv
