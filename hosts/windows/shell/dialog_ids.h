// Control and resource numbers of the setup dialog that every plug-in shares.
// Included by the resource scripts (RC_INVOKED) and by the C++ shell, so that
// a number is written once. Each plug-in's own numbers live beside its
// resource script.
#pragma once

// Dialogs.
#define IDD_SETUP 1000   // the setup dialog
#define IDD_SPLASH 1001  // the About splash
#define IDR_ACCELERATOR1 1100

// Frame selector and lists.
#define IDC_FRAME_NUMBER 9
#define IDC_FRAME_SCROLL 10
#define IDC_PANEL_LIST 12
#define IDC_TOOL_FRAME 13
#define IDC_VIEW_LIST 14

// Buttons 15 to 18: the four button slots of the reference panel.
#define IDC_BACKING_COLOR 15
#define IDC_BLACK_MATTE 16
#define IDC_IGNORE_POINTS 17
#define IDC_UNDO 18
#define IDC_CANCEL 19
#define IDC_OK 20
#define IDC_PREVIEW 21
#define IDC_HELP_BUTTON 23

// Colour readout under the preview.
#define IDC_READOUT_R_LABEL 24
#define IDC_READOUT_G_LABEL 25
#define IDC_READOUT_B_LABEL 26
#define IDC_READOUT_R 27
#define IDC_READOUT_G 28
#define IDC_READOUT_B 29

#define IDC_LOGO 30  // also bitmap 30

// Preference buttons and the preview resolution.
#define IDC_RESET_PREFERENCES 33
#define IDC_SAVE_PREFERENCES 34
#define IDC_SAVE_CONTROL_FILE 35
#define IDC_LOAD_CONTROL_FILE 36
#define IDC_RESOLUTION_LIST 37
#define IDC_RESOLUTION_LABEL 42

// Hidden icon controls that only mark the places of the tool icons; the
// icons themselves are drawn by the shell.
#define IDC_TOOL_1 38
#define IDC_TOOL_2 39
#define IDC_TOOL_3 40
#define IDC_TOOL_4 41

#define IDC_BUTTON_SEPARATOR 887

// Bitmaps, cursors and icons.
#define IDB_LOGO 30
#define IDB_SPLASH 31
#define IDCUR_DROPPER 100
#define IDCUR_ZOOM_IN 101
#define IDCUR_ZOOM_OUT 102
#define IDCUR_HAND_OPEN 103
#define IDCUR_WIPE 104
#define IDCUR_HAND_CLOSED 105
#define IDI_TOOL_DROPPER 38  // tools on a plain face: 38 to 41
#define IDI_TOOL_ZOOM 39
#define IDI_TOOL_HAND 40
#define IDI_TOOL_WIPE 41
#define IDI_TOOL_DROPPER_ON 42  // the same on a highlighted face: 42 to 45
#define IDI_TOOL_ZOOM_ON 43
#define IDI_TOOL_HAND_ON 44
#define IDI_TOOL_WIPE_ON 45

#ifndef RC_INVOKED

namespace cv {

constexpr int kToolCount = 4;
// Tool n (1..4) is marked by control 37 + n and drawn with icon 37 + n, or
// 41 + n while it is the current tool.
constexpr int ToolControl(int tool) { return IDC_TOOL_1 - 1 + tool; }
constexpr int ToolIcon(int tool, bool current) {
  return (current ? IDI_TOOL_DROPPER_ON : IDI_TOOL_DROPPER) - 1 + tool;
}

}  // namespace cv

#endif
