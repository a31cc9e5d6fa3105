// Panels and sliders of the setup dialog.
//
// Panels. The template holds every control of every panel at a place of its
// own; a panel is shown by moving its controls into the slots recorded from
// the reference panel and hidden by moving them to 5000, 5000. No control is
// created or destroyed while the dialog is open.
//
// Sliders. A slider is a number box and a horizontal scrollbar (the ids of
// its row in the plug-in's slider table) with the range 0..100; the box shows the
// position as an unsigned number and also takes typed numbers of up to three
// digits, which reach the setter unclamped (only the thumb is held to 0..100).
#pragma once

#include <windows.h>

#include <cstdint>

#include "framework/slider_table.h"

namespace cv {

constexpr int kAwayPosition = 5000;
constexpr int kSliderRangeMax = kSliderMaxPosition;
constexpr int kSliderDigits = 3;

// The unsigned number in box `id`: 0 when its text is not a number, numbers
// beyond 32 bits saturate.
uint32_t UnsignedBoxNumber(int id);

// Client rectangle of a control (its window rectangle less the client origin).
RECT ControlRect(int id);

void MoveToSlot(int id, int x, int y);
void MoveAway(int id);

// Records the reference panel's rows as the slot rows and buttons 15 to 18 as
// the button slots.
void RecordSlots();

void ShowPanel(int panel);
void HidePanel(int panel);
// List 12 selection change: hide gPanel, show the selected entry.
void OnPanelListChange();

// Every slider: range 0..100, handle kept, number box limited to 3 digits.
void SetUpSliders();

// Shows the record's value of slider `slider` in its box and thumb.
void ShowSliderValue(int slider);
void ShowAllSliderValues();
// Sliders, then the plug-in's check boxes and lists.
void ShowControlValues();

// The slider whose scrollbar is `scrollbar`, or -1.
int SliderOfScrollbar(HWND scrollbar);
// WM_HSCROLL from a slider scrollbar.
void StepSlider(int slider, int code, int position);

// The number typed into slider `slider`'s box moves its thumb and goes
// through the setter.
void ApplyTypedValue(int slider);
// Every slider of the shown panel in row order, then render and refresh.
void ApplyTypedValues();

// A left press in title slot `row` (0-based): undo snapshot, the shown
// panel's title reset of that row if it has one, render and refresh.
void ClickTitleSlot(int row);
// The title slot under client x, y, or -1.
int TitleSlotAt(int x, int y);

// Copies the record into the Undo snapshot and enables Undo.
void TakeUndoSnapshot();

}  // namespace cv
