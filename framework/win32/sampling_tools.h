// The four mouse tools of the preview and the sample-driven buttons' common
// part. The tool icons are drawn and selected here and every tool has its
// cursor; what a press in the preview does with each tool (the dropper's
// samples, zoom, pan and wipe) is ToolAction's.
#pragma once

namespace cv {

// Draws the four tool icons, the current one on its highlighted face.
void DrawToolIcons();
// Commands 38 to 41: tool 1..4 becomes the current tool.
void SelectTool(int tool);

// Command 21: a left press inside the preview rectangle at client x, y.
void ToolAction(int x, int y);
// A left release at client x, y: the tool's cursor inside the preview, the
// arrow outside; the wipe tool brings the whole current picture back.
void OnToolRelease(int x, int y);

// Disables the sample-driven buttons; with `render` renders and refreshes
// the view; then forgets the held samples of both sets.
void DisableSampleButtons(bool render);

}  // namespace cv
