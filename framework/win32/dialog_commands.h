// Small pieces that every plug-in's dialog commands use: the cursors around a
// command, enabling groups of buttons, the current dropper sample, and the
// shell's slider routines for a plug-in whose sliders form a cv::SliderRow
// table (framework/core/slider_table.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>

#include "framework/core/slider_table.h"
#include "framework/win32/dialog_state.h"

namespace cv {

// The hourglass while a command works, the arrow when it is done.
inline void ShowWaitCursor() { SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT))); }
inline void ShowArrowCursor() { SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW))); }

inline void EnableButtons(std::initializer_list<int> ids, BOOL enable) {
  for (const int id : ids) EnableWindow(GetDlgItem(gDialog, id), enable);
}

// The current sample: the average of the held foreground samples.
struct CurrentSample {
  int32_t red = gFGAverage[0];
  int32_t green = gFGAverage[1];
  int32_t blue = gFGAverage[2];
};

// SliderSet routines over a row table; a title click also resets the row's
// retained reference in `References`.
template <class Record, const SliderRow<Record>* Rows, FitReferences* References>
struct TableSliders {
  static int32_t PositionOf(const void* record, int slider) {
    return SliderPosition(*static_cast<const Record*>(record), Rows[slider]);
  }
  static void Apply(void* record, int slider, int16_t p) {
    ApplySliderPosition(*static_cast<Record*>(record), Rows[slider], p);
  }
  static void ResetByTitle(void* record, int slider) {
    ClickSliderLabel(*static_cast<Record*>(record), Rows[slider], *References);
  }
};

}  // namespace cv
