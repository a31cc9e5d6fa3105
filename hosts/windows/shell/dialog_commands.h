// Small pieces that every plug-in's dialog commands use: enabling groups of
// buttons, the current dropper sample, the backing-colour pick and the
// dropper's refusal (the cursors around a command are
// ShowWaitCursor and ShowArrowCursor of dialog_state.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>

#include "hosts/windows/shell/dialog_state.h"

namespace cv {

inline void EnableButtons(std::initializer_list<int> ids, BOOL enable) {
  for (const int id : ids) EnableWindow(GetDlgItem(gDialog, id), enable);
}

// A button of a plug-in's command table and what its click does.
struct ButtonAction {
  int id;
  void (*action)();
};
// A plug-in's command routine over a table of buttons: true when `id` is one
// of them (its action runs on a click, other notifications are taken and
// ignored), false when the id is not the table's.
inline bool RunButtonAction(std::initializer_list<ButtonAction> actions, int id, int notification) {
  for (const ButtonAction& button : actions) {
    if (button.id != id) continue;
    if (notification == BN_CLICKED) button.action();
    return true;
  }
  return false;
}

// The current sample: the average of the held foreground samples.
struct CurrentSample {
  int32_t red = gFGAverage[0];
  int32_t green = gFGAverage[1];
  int32_t blue = gFGAverage[2];
};

// "&Backing Color", the same steps in every plug-in: the wait cursor, the
// Undo snapshot, gBackingKnown, the user's preferences reloaded into the
// record, `store` puts the current sample into it as the backing colour (and
// updates what follows the new screenColor), every control shows the record,
// the sample-driven buttons and Undo are disabled, the plug-in's fit
// references reset, a render shown from work image `shownImage`, Undo enabled
// again and both sample sets emptied.
void PickBackingColor(void (*store)(const CurrentSample& sample), int shownImage);

// A dropper rule's refusal: a beep and the Eye Dropper message; nothing is
// sampled.
DropperChoice RefuseDropperSample();

}  // namespace cv
