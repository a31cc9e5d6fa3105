// Control numbers of Veltrane's setup dialog beyond those every plug-in shares
// (hosts/windows/shell/dialog_ids.h). Included by veltrane.rc (RC_INVOKED) and by
// the grain reducer's dialog code.
//
// Numbering of the six sliders, in record order from `matteDensity`: number
// boxes 101..106, scrollbars 107..112 (box + 6), titles 113..118; end labels
// 119..130, two per slider (Matte Density 119/120, Black Gloss 121/122, then
// the four offsets 123..130).
#pragma once

#include "hosts/windows/shell/dialog_ids.h"

#define IDC_SCREEN_VALUES 43

#define IDC_FIRST_NUMBER_BOX 101
#define IDC_FIRST_SLIDER 107
#define IDC_FIRST_TITLE 113
#define IDC_FIRST_END_LABEL 119
