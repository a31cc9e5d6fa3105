// The four mouse tools of the preview and the sample-driven buttons' common
// part. The tool icons are drawn and selected here and every tool has its
// cursor; a press in the preview samples (dropper), zooms, pans (hand, a drag
// loop) or compares the picture with the one before the last change (wipe,
// a drag loop). The arithmetic of zoom, pan and the sample averages is
// framework/preview_tools.h.
#pragma once

#include <cstdint>

#include "hosts/windows/shell/dialog_state.h"

namespace cv {

// Draws the four tool icons, the current one on its highlighted face.
void DrawToolIcons();
// Commands 38 to 41: tool 1..4 becomes the current tool.
void SelectTool(int tool);

// Command 21: a left press inside the preview rectangle at client x, y.
// The hand and wipe tools take the mouse messages themselves until the left
// button is released.
void ToolAction(int x, int y);
// A left release at client x, y: the tool's cursor inside the preview, the
// arrow outside; the wipe tool brings the whole current picture back.
void OnToolRelease(int x, int y);

// The dropper at client x, y: samples the plug-in's image into the chosen set.
void SampleAt(int x, int y);
// Adds `sample` to the foreground (background) set and replaces it by the
// set's average; the twenty-first sample is refused with a message.
void Average_FGPixel(SamplePixel& sample);
void Average_BGPixel(SamplePixel& sample);

// The pixel of work image `image` at image point x, y (clamped into the
// image); zero when the image does not exist.
SamplePixel ReadImagePixel(int image, int32_t x, int32_t y);

// Disables the sample-driven buttons; with `render` renders and refreshes
// the view; then forgets the held samples of both sets.
void DisableSampleButtons(bool render);

// Shows the rows of the previous picture from line y down (y < last) or
// the current picture's rows above line y; client pixels.
void DrawWipe(int y, int last);

}  // namespace cv
