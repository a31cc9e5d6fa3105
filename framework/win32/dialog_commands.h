// Small pieces that every plug-in's dialog commands use: enabling groups of
// buttons and the current dropper sample (the cursors around a command are
// ShowWaitCursor and ShowArrowCursor of dialog_state.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>

#include "framework/win32/dialog_state.h"

namespace cv {

inline void EnableButtons(std::initializer_list<int> ids, BOOL enable) {
  for (const int id : ids) EnableWindow(GetDlgItem(gDialog, id), enable);
}

// The current sample: the average of the held foreground samples.
struct CurrentSample {
  int32_t red = gFGAverage[0];
  int32_t green = gFGAverage[1];
  int32_t blue = gFGAverage[2];
};

}  // namespace cv
