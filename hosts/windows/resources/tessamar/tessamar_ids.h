// Control numbers of Tessamar's setup dialog beyond those every plug-in shares
// (hosts/windows/shell/dialog_ids.h). Included by tessamar.rc (RC_INVOKED) and by
// the screen corrector's dialog code.
//
// Numbering of the two sliders, Matte Density then Black Gloss: number boxes
// 101, 102, scrollbars 103, 104 (box + 2), titles 105, 106; end labels 107
// and 108 (Matte Density, left and right), 109 and 110 (Black Gloss).
#pragma once

#include "hosts/windows/shell/dialog_ids.h"

#define IDC_DENSITY_LESS_LABEL 107
#define IDC_DENSITY_MORE_LABEL 108
#define IDC_GLOSS_LESS_LABEL 109
#define IDC_GLOSS_MORE_LABEL 110
