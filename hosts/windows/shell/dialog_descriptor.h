// What a plug-in hands the setup dialog shell: its panels, its sliders, its
// views and inputs, and a few routines for the controls only it knows. The
// shell knows no plug-in; every table here is the plug-in's own data.
//
// Slots. The reference panel (entry referencePanel of the panel list) is laid out in the
// template on its own places; at initialisation the shell records the
// rectangles of its rows' edits, scrollbars, titles and end labels as the slot
// rows, and those of buttons 15 to 18 as the four button slots. Every panel's
// show routine moves its rows and buttons into those slots and its other
// controls to fixed client positions; its hide routine moves the same controls
// to 5000, 5000.
#pragma once

#include <windows.h>

#include <cstdint>

#include "framework/slider_table.h"
#include "hosts/windows/shell/dialog_tables.h"

namespace cv {

// The plug-in's sliders: slider i is row i of the table (number box, scrollbar
// and title ids, setter, converter, title-click value). The shell applies them
// to gControls.
struct SliderSet {
  SliderTable table;
  // A click on a slider's title also resets the retained reference that the
  // row names, in the references the plug-in keeps.
  void (*resetReference)(const SliderRow& row);
};

// The dropper's choice for one click: the work image read at the clicked
// image point and the sample set it goes into, or kDropperRefused when the
// view shown may not be sampled (the rule has told the user; nothing is
// sampled and the held samples stay as they are).
enum class SampleSet : int8_t { kForeground, kBackground };
constexpr int8_t kDropperRefused = -1;
struct DropperChoice {
  int8_t image;  // work image index, or kDropperRefused
  SampleSet set;
};

struct DialogDescriptor {
  const char* helpFile;  // "Corvaline.hlp"
  const PanelEntry* panels;
  int panelCount;
  SliderSet sliders;
  PreviewViews views;
  // Buttons that a dropper sample enables; disabled at the opening and by
  // every sample-driven command (Undo is handled by the shell).
  ButtonList sampleButtons;

  // Fills the plug-in's own lists (called once at the opening, before the
  // record's values are shown).
  void (*fillLists)(HWND dialog);
  // Shows the record's check states and list selections.
  void (*showRecordControls)(HWND dialog);
  // The plug-in's commands (ids not handled by the shell); false when the id
  // is not the plug-in's.
  bool (*command)(HWND dialog, int id, int notification);
  // The dropper rule: what a click at image point x, y samples while work
  // image `shown` is on view (-1: none of them). Null: the first work image,
  // into the foreground set.
  DropperChoice (*dropperRule)(int shown, int32_t x, int32_t y);
  // Resets the plug-in's retained references of the automatic fits (setup
  // start and backing-colour pick).
  void (*resetReferences)();
  // Entry of the panel list whose template places are the slots (0 unless
  // the panel shown first is laid out beyond the window).
  int8_t referencePanel;
  // Sample-driven buttons that every dropper sample enables, before a backing
  // colour is known too; none listed: Backing Color and Ignore Data Points.
  ButtonList anySampleButtons;
};

}  // namespace cv
