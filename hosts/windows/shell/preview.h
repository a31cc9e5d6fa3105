// The setup dialog's preview: the images at the preview resolution, the frame
// fetched from the host, the render over them, and the 320 x 240 picture.
//
// Images. The plug-in's work images (up to four, at gImageWidth x
// gImageHeight) hold the host's inputs of the current frame and the outputs
// of the preview render; gDisplayImage is the picture the preview area shows
// and gPreviousImage the one it showed before the last refresh that kept it.
// Pixel arrays are 32-bit bottom-up rows (blue, green, red, fourth byte), the
// host's frame layout; the render writes the arrays, so an array is uploaded
// into its bitmap before every use.
//
// When no image can be allocated at all, none exists: every routine here then
// leaves the images alone (the dialog goes on without a preview).
#pragma once

#include <windows.h>

#include <cstdint>

#include "framework/preview_tools.h"
#include "hosts/windows/shell/dialog_descriptor.h"
#include "hosts/windows/shell/unique_handle.h"

namespace cv {

// Each part owns its handle. They go in the reverse of this order (the
// destructor's, and Free's): the bitmap is selected out of the memory DC
// before the DC is deleted, and the bitmap is deleted last.
struct PreviewImage {
  UniqueBitmap bitmap;           // compatible with the dialog's device context
  UniqueMemoryDC memoryDC;
  ScopedSelection selection;     // the bitmap selected into memoryDC
  BITMAPINFOHEADER header = {};  // 32 bits, positive height (bottom-up)
  UniqueGlobal block;            // fixed, zero-filled: a copy of the header, then the pixels
  uint8_t* pixels = nullptr;     // block + kPreviewBlockHeader

  HDC dc() const { return memoryDC.get(); }
  void Free();
};

constexpr int kPreviewBlockHeader = 104;
constexpr int kPreviewFrame = 5;  // grey frame around the picture, each side
constexpr int kResolutionCount = 4;

extern PreviewImage gWorkImages[kWorkImageSlots];
extern PreviewImage gDisplayImage;
extern PreviewImage gPreviousImage;

// True while the images of the current resolution exist.
bool PreviewImagesReady();

// Size and full-view zoom of a resolution choice (1..4; others give 1).
struct ResolutionSize {
  int32_t width;
  int32_t height;
  float fullZoom;
};
ResolutionSize ResolutionFor(int resolution);
extern const char* const kResolutionNames[kResolutionCount];

// 0 when the images stand (at gResolution, possibly lowered with the
// "RESOLUTION" message), 1 after "Unable to allocate heap." (no images).
int AllocatePreviewImages();
void FreePreviewImages();

// Asks the host for the inputs of `frame` at the preview resolution.
void FetchInputs(int32_t frame);

// Shows `image` in the preview area at the current zoom and pan; with `keep`
// the picture shown so far becomes gPreviousImage.
void RefreshPreview(PreviewImage* image, bool keep);

// RunZones over the preview images with the hourglass shown.
void RenderPreview();
// Render, then refresh gView keeping the previous picture.
void RenderAndRefresh();

// The frame selector: fetch gFrame, render, show the rendered view.
void GoToFrame();
void OnFrameScroll(int code, int position);

// View list and resolution list selection changes.
void OnViewListChange();
void OnResolutionListChange();

// Colour readout and tool cursor for a mouse move at client x, y.
void OnPreviewMouseMove(int x, int y);

// The work image shown by view-list entry `view`, or null.
PreviewImage* ViewImage(int view);

bool InPreview(int x, int y);

}  // namespace cv
