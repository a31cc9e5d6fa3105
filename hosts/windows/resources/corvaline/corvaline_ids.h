// Control numbers of Corvaline's setup dialog beyond those every plug-in
// shares (hosts/windows/shell/dialog_ids.h). Included by corvaline.rc
// (RC_INVOKED) and by the compositor's dialog code.
//
// Numbering of the 45 sliders: slider s (146..190) has the number box s - 45
// (101..145) and the clickable title s + 45 (191..235); sliders run in record
// order from `matteDensity`. End labels are 236..277; panels that share end
// labels (the red, green, blue panels) move the same controls.
#pragma once

#include "hosts/windows/shell/dialog_ids.h"

// Sample-driven buttons of the compositor beyond 15 to 17.
#define IDC_WHITE_MATTE 44
#define IDC_FG_TO_BG 45
#define IDC_BG_TO_FG 46

// External Matte panel and BG Test's switch.
#define IDC_FG_MATTE_LIST 47
#define IDC_FG_MATTE_LABEL 48
#define IDC_BG_MATTE_LIST 49
#define IDC_BG_MATTE_LABEL 50
#define IDC_FG_INVERT 51
#define IDC_BG_INVERT 52
#define IDC_MATTE_OUT_ENABLE 53
#define IDC_MATTE_OUT_INVERT 54
#define IDC_MATTE_ONLY 55
#define IDC_TEST_ENABLED 56

#define IDC_FIRST_NUMBER_BOX 101
#define IDC_FIRST_SLIDER 146
#define IDC_FIRST_TITLE 191
#define IDC_FIRST_END_LABEL 236
#define IDC_LAST_END_LABEL 277

// End labels by panel: Black Matte 236..245, White Matte 246..255, the
// red/green/blue panels 256..261, Flare 262..271, the saturation and test
// colour panels 272..277.
#define IDC_BLACK_MATTE_LABELS 236
#define IDC_WHITE_MATTE_LABELS 246
#define IDC_RGB_LABELS 256
#define IDC_FLARE_LABELS 262
#define IDC_LESS_MORE_LABELS 272
