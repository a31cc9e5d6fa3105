#include "hosts/windows/shell/sampling_tools.h"

#include <windows.h>
#include <windowsx.h>

#include "framework/frame.h"
#include "framework/preview_tools.h"
#include "hosts/windows/shell/dialog_ids.h"
#include "hosts/windows/shell/preview.h"

namespace cv {
namespace {

bool KeyDown(int key) { return GetKeyState(key) < 0; }

// The work image index of the image shown, or -1.
int ShownWorkImage() {
  for (int i = 0; i < TheDialog().views.workImageCount; ++i)
    if (gView == &gWorkImages[i]) return i;
  return -1;
}

PreviewView CurrentView() { return {gZoom, gPanX, gPanY}; }

void StoreView(const PreviewView& view) {
  gZoom = view.zoom;
  gPanX = view.panX;
  gPanY = view.panY;
}

// A mouse message's point in the dialog's client pixels (a message for a
// child window carries the child's client pixels).
POINT DialogPointOf(const MSG& message) {
  POINT p = {GET_X_LPARAM(message.lParam), GET_Y_LPARAM(message.lParam)};
  if (message.hwnd && message.hwnd != gDialog) MapWindowPoints(message.hwnd, gDialog, &p, 1);
  return p;
}

// Waits for and removes the next mouse message (mouse move through middle
// double click) for `window` (null: any window of the thread). Taken
// messages are not dispatched. False when the dialog has lost the mouse
// capture (another window took it): the release will never come, so a drag
// loop must end.
bool NextMouseMessage(HWND window, MSG& message) {
  for (;;) {
    if (GetCapture() != gDialog) return false;
    if (PeekMessageA(&message, window, WM_MOUSEMOVE, WM_MBUTTONDBLCLK, PM_REMOVE)) return true;
    WaitMessage();
  }
}

void InformationBox(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
}

// Adds the sample to one set; the limit message names the set.
void AverageInto(int16_t& count, SamplePixel* pixels, SamplePixel& sample, const char* text, const char* caption) {
  if (count >= kMaxSamples) InformationBox(text, caption);
  AddSampleAndAverage(count, pixels, sample);
}

void StoreAverage(int16_t* average, const SamplePixel& sample) {
  average[0] = sample.red;
  average[1] = sample.green;
  average[2] = sample.blue;
}

// True for the buttons every sample enables: the plug-in's list, or Backing
// Color and Ignore Data Points.
bool EnabledByAnySample(int id) {
  const DialogDescriptor& dialog = TheDialog();
  if (dialog.anySampleButtons.count == 0) return id == IDC_BACKING_COLOR || id == IDC_IGNORE_POINTS;
  for (int i = 0; i < dialog.anySampleButtons.count && i < kMaxSampleButtons; ++i)
    if (dialog.anySampleButtons.ids[i] == id) return true;
  return false;
}

// Enables the buttons a sample makes available: those of every sample, the
// plug-in's other sample-driven buttons once a backing colour is known.
void EnableSampleButtons() {
  const DialogDescriptor& dialog = TheDialog();
  for (int i = 0; i < dialog.sampleButtons.count; ++i) {
    const int id = dialog.sampleButtons.ids[i];
    if (EnabledByAnySample(id) || gBackingKnown) EnableWindow(GetDlgItem(gDialog, id), TRUE);
  }
}

void Zoom(int x, int y) {
  const bool zoomOut = KeyDown(VK_MENU);
  StoreView(ZoomAt(CurrentView(), x - gPreviewX, y - gPreviewY, zoomOut, ResolutionFor(gResolution).fullZoom,
                   gImageWidth, gImageHeight));
  RefreshPreview(gView, true);
}

// The hand's drag loop: the picture follows the pointer until the release.
void Pan(int x, int y) {
  SetCapture(gDialog);
  PixelPoint last = {x, y};
  MSG message;
  while (NextMouseMessage(nullptr, message)) {
    const POINT p = DialogPointOf(message);
    const PixelPoint point = {p.x, p.y};
    if (InPreview(p.x, p.y) && !(point == last)) {
      StoreView(PanBy(CurrentView(), last, point, gImageWidth, gImageHeight));
      RefreshPreview(gView, true);
      last = point;
    }
    if (message.message == WM_LBUTTONUP) break;
  }
  SetCursorSlot(kHandOpenCursor);
}

// The wipe's drag loop: above the line the current picture, below it the
// previous one, until the release brings the whole current picture back.
void Wipe(int y0) {
  SetCapture(gDialog);
  DrawWipe(y0, y0 + 1);
  int last = y0;
  const int top = gPreviewY;
  const int bottom = gPreviewY + kPreviewHeight;
  MSG message;
  while (NextMouseMessage(gDialog, message)) {
    int y = DialogPointOf(message).y;
    if (y > bottom) y = bottom;
    if (y < top) y = top;
    if (y != last) DrawWipe(y, last);
    if (message.message == WM_LBUTTONUP) break;
    last = y;
  }
  RefreshPreview(gView, false);
  SetCursorSlot(kWipeCursor);
}

}  // namespace

void DrawToolIcons() {
  if (!gGUI || !gGUI->dc) return;
  for (int tool = 1; tool <= kToolCount; ++tool) {
    const bool current = tool == gTool;
    HICON icon = gGUI->icons[ToolIcon(tool, current) - IDI_TOOL_DROPPER];
    DrawIcon(gGUI->dc, gGUI->tools[tool - 1].left, gGUI->tools[tool - 1].top, icon);
  }
}

void SelectTool(int tool) {
  if (tool < 1 || tool > kToolCount) return;
  gTool = static_cast<int16_t>(tool);
  DrawToolIcons();
}

SamplePixel ReadImagePixel(int image, int32_t x, int32_t y) {
  SamplePixel pixel = {0, 0, 0, 0};
  if (!PreviewImagesReady() || image < 0 || image >= TheDialog().views.workImageCount) return pixel;
  const PreviewImage& source = gWorkImages[image];
  const int64_t width = source.header.biWidth;
  const int64_t height = source.header.biHeight;
  if (!source.pixels || width <= 0 || height <= 0) return pixel;
  const int64_t cx = x < 0 ? 0 : (x >= width ? width - 1 : x);
  const int64_t cy = y < 0 ? 0 : (y >= height ? height - 1 : y);
  const uint8_t* p = source.pixels + ((height - 1 - cy) * width + cx) * kBytesPerPixel;
  pixel.red = p[kRed];
  pixel.green = p[kGreen];
  pixel.blue = p[kBlue];
  pixel.spare = p[kFourth];
  return pixel;
}

void Average_FGPixel(SamplePixel& sample) {
  AverageInto(gFGPixelCount, gFGPixels, sample, "gFGPixelCount > 20", "Average_FGPixel");
}

void Average_BGPixel(SamplePixel& sample) {
  AverageInto(gBGPixelCount, gBGPixels, sample, "gBGPixelCount > 20", "Average_BGPixel");
}

void SampleAt(int x, int y) {
  if (!PreviewImagesReady()) return;
  const PixelPoint at = ImagePointOf(CurrentView(), x - gPreviewX, y - gPreviewY);
  const DialogDescriptor& dialog = TheDialog();
  const DropperChoice choice =
      dialog.dropperRule ? dialog.dropperRule(ShownWorkImage(), at.x, at.y) : DropperChoice{0, SampleSet::kForeground};
  if (choice.image == kDropperRefused) return;
  SamplePixel sample = ReadImagePixel(choice.image, at.x, at.y);
  // A plain click starts a new set, a Shift-click adds to it.
  const bool adding = KeyDown(VK_SHIFT);
  if (choice.set == SampleSet::kForeground) {
    if (!adding) gFGPixelCount = 0;
    Average_FGPixel(sample);
    StoreAverage(gFGAverage, sample);
  } else {
    if (!adding) gBGPixelCount = 0;
    Average_BGPixel(sample);
    StoreAverage(gBGAverage, sample);
  }
}

void ToolAction(int x, int y) {
  if (!gGUI || !InPreview(x, y)) return;
  switch (gTool) {
    case kToolDropper:
      SampleAt(x, y);
      EnableSampleButtons();
      break;
    case kToolZoom:
      if (PreviewImagesReady()) Zoom(x, y);
      break;
    case kToolHand:
      if (PreviewImagesReady()) Pan(x, y);
      break;
    case kToolWipe:
      if (PreviewImagesReady()) Wipe(y);
      break;
    default: break;
  }
}

void OnToolRelease(int x, int y) {
  if (!gGUI) return;
  if (!InPreview(x, y)) {
    SetCursorSlot(kArrowCursor);
    return;
  }
  switch (gTool) {
    case kToolDropper: SetCursorSlot(kDropperCursor); break;
    case kToolZoom: SetCursorSlot(KeyDown(VK_MENU) ? kZoomOutCursor : kZoomInCursor); break;
    case kToolHand: SetCursorSlot(kHandOpenCursor); break;
    case kToolWipe:
      RefreshPreview(gView, false);
      SetCursorSlot(kWipeCursor);
      break;
    default: break;
  }
}

void DrawWipe(int y, int last) {
  if (!gGUI || !gGUI->dc || !PreviewImagesReady()) return;
  int row = y - gPreviewY;
  if (row < 0) row = 0;
  if (row > kPreviewHeight) row = kPreviewHeight;
  if (y < last) {
    BitBlt(gGUI->dc, gPreviewX, gPreviewY + row, kPreviewWidth, kPreviewHeight - row, gPreviousImage.dc(), 0, row,
           SRCCOPY);
  } else {
    BitBlt(gGUI->dc, gPreviewX, gPreviewY, kPreviewWidth, row, gDisplayImage.dc(), 0, 0, SRCCOPY);
  }
}

void DisableSampleButtons(bool render) {
  const DialogDescriptor& dialog = TheDialog();
  for (int i = 0; i < dialog.sampleButtons.count; ++i)
    EnableWindow(GetDlgItem(gDialog, dialog.sampleButtons.ids[i]), FALSE);
  if (render) RenderAndRefresh();
  gFGPixelCount = 0;
  gBGPixelCount = 0;
}

}  // namespace cv
