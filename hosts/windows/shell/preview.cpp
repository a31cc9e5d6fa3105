#include "hosts/windows/shell/preview.h"

#include <cstring>

#include "framework/numeric.h"
#include "hosts/windows/shell/dialog_ids.h"
#include "hosts/windows/shell/dialog_state.h"
#include "hosts/windows/shell/module_state.h"
#include "hosts/windows/shell/panels.h"
#include "hosts/windows/shell/run_zones.h"

namespace cv {

PreviewImage gWorkImages[kWorkImageSlots];
PreviewImage gDisplayImage;
PreviewImage gPreviousImage;

const char* const kResolutionNames[kResolutionCount] = {"320 x 240", "640 x 480", "720 x 540", "2048 x 1536"};

namespace {

// Whether the images of the current resolution stand; false after the fatal
// allocation failure, so that nothing touches the missing images.
bool gImagesReady = false;

constexpr ResolutionSize kResolutions[kResolutionCount] = {
    {320, 240, 1.0f}, {640, 480, 2.0f}, {720, 540, 2.25f}, {2048, 1536, 6.4f}};

void InformationBox(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
}

// Creates one image of width x height; false when any part cannot be made
// (the parts made so far stay in `image` for FreePreviewImages).
bool CreateImage(PreviewImage& image, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || !gGUI || !gGUI->dc) return false;
  BITMAPINFOHEADER& h = image.header;
  std::memset(&h, 0, sizeof h);
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;  // positive: rows stored bottom-up
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  h.biSizeImage = DWORD(width) * DWORD(height) * 4;
  image.bitmap.reset(CreateDIBitmap(gGUI->dc, &h, 0, nullptr, nullptr, DIB_RGB_COLORS));
  if (!image.bitmap) return false;
  const SIZE_T bytes = SIZE_T(h.biSizeImage) + kPreviewBlockHeader;
  image.block.reset(GlobalAlloc(GPTR, bytes));
  if (!image.block) return false;
  uint8_t* block = static_cast<uint8_t*>(image.block.get());  // fixed memory: the handle is the address
  std::memcpy(block, &h, sizeof h);
  image.pixels = block + kPreviewBlockHeader;
  image.memoryDC.reset(CreateCompatibleDC(gGUI->dc));
  if (!image.dc()) return false;
  image.selection = ScopedSelection(image.dc(), image.bitmap.get());
  return true;
}

bool CreateImages(int32_t width, int32_t height) {
  const int count = TheDialog().views.workImageCount;
  for (int i = 0; i < count; ++i)
    if (!CreateImage(gWorkImages[i], width, height)) return false;
  return CreateImage(gDisplayImage, kPreviewWidth, kPreviewHeight) &&
         CreateImage(gPreviousImage, kPreviewWidth, kPreviewHeight);
}

// Copies the image's pixel array into its bitmap (all rows).
void UploadPixels(PreviewImage& image) {
  const BITMAPINFOHEADER& h = image.header;
  SetDIBitsToDevice(image.dc(), 0, 0, DWORD(h.biWidth), DWORD(h.biHeight), 0, 0, 0, UINT(h.biHeight),
                    image.pixels, reinterpret_cast<const BITMAPINFO*>(&h), DIB_RGB_COLORS);
}

int WorkImageIndex(const PreviewImage* image) {
  for (int i = 0; i < TheDialog().views.workImageCount; ++i)
    if (image == &gWorkImages[i]) return i;
  return -1;
}

// Entry of the view list that shows work image `index`, or -1.
int ViewOfImage(int index) {
  const PreviewViews& views = TheDialog().views;
  for (int v = 0; v < views.viewCount; ++v)
    if (views.viewImage[v] == index) return v;
  return -1;
}

int64_t FrameBoxNumber() { return UnsignedBoxNumber(IDC_FRAME_NUMBER); }

void Beep() { MessageBeep(MB_OK); }

// The frame selector and the view list only make sense with images.
void EnablePreviewControls(bool enable) {
  for (const int id : {IDC_FRAME_NUMBER, IDC_FRAME_SCROLL, IDC_VIEW_LIST})
    EnableWindow(GetDlgItem(gDialog, id), enable ? TRUE : FALSE);
}

}  // namespace

void PreviewImage::Free() {
  selection.reset();  // the DC's own bitmap back: a selected bitmap cannot be deleted
  memoryDC.reset();
  bitmap.reset();
  block.reset();
  pixels = nullptr;
  header = BITMAPINFOHEADER{};
}

bool PreviewImagesReady() { return gImagesReady; }

ResolutionSize ResolutionFor(int resolution) {
  if (resolution < 1 || resolution > kResolutionCount) return kResolutions[0];
  return kResolutions[resolution - 1];
}

PreviewImage* ViewImage(int view) {
  const PreviewViews& views = TheDialog().views;
  if (view < 0 || view >= views.viewCount) return nullptr;
  return &gWorkImages[views.viewImage[view]];
}

bool InPreview(int x, int y) {
  if (!gGUI) return false;
  const POINT p = {x, y};
  return PtInRect(&gGUI->preview, p) != FALSE;
}

void FreePreviewImages() {
  for (PreviewImage& image : gWorkImages) image.Free();
  gDisplayImage.Free();
  gPreviousImage.Free();
  gImagesReady = false;
}

int AllocatePreviewImages() {
  FreePreviewImages();
  const int32_t hostWidth = gHostSetup ? gHostSetup->frameWidth : 0;
  const int32_t hostHeight = gHostSetup ? gHostSetup->frameHeight : 0;
  int s = gResolution;
  while (s > 0) {
    const ResolutionSize size = ResolutionFor(s);
    if (!CreateImages(size.width, size.height)) {
      FreePreviewImages();
      --s;
      continue;
    }
    // The host cannot hand a frame larger than its own at this size.
    if (hostWidth < size.width || hostHeight < size.height) {
      FreePreviewImages();
      --s;
      continue;
    }
    gImagesReady = true;
    gImageWidth = size.width;
    gImageHeight = size.height;
    if (s != gResolution) {
      InformationBox("Unable to set the resoultion per user request.", "RESOLUTION");
      gResolution = static_cast<int16_t>(s);
    }
    if (gDialog) EnablePreviewControls(true);
    return 0;
  }
  gImageWidth = 0;
  gImageHeight = 0;
  gView = nullptr;
  if (gDialog) EnablePreviewControls(false);
  InformationBox("Unable to allocate heap.", "FATAL");
  return 1;
}

void FetchInputs(int32_t frame) {
  if (!gImagesReady || !gSetupCallbacks.getFrame || !gHostSetup) return;
  const int inputs = TheDialog().views.inputCount;
  for (int n = 0; n < inputs; ++n) {
    PreviewImage& image = gWorkImages[n];
    gSetupCallbacks.getFrame(frame, n, image.pixels, gImageWidth, gImageHeight, gHostSetup->hostContext);
    UploadPixels(image);
  }
}

void RefreshPreview(PreviewImage* image, bool keep) {
  if (!gImagesReady || !image || !gGUI) return;
  gView = image;
  const int index = WorkImageIndex(image);
  if (index >= 0) {
    const int view = ViewOfImage(index);
    if (view >= 0) SendDlgItemMessageA(gDialog, IDC_VIEW_LIST, CB_SETCURSEL, WPARAM(view), 0);
    UploadPixels(*image);
  }
  const int32_t sourceWidth = TruncToInt(static_cast<long double>(kPreviewWidth) * gZoom);
  const int32_t sourceHeight = TruncToInt(static_cast<long double>(kPreviewHeight) * gZoom);
  if (keep) BitBlt(gPreviousImage.dc(), 0, 0, kPreviewWidth, kPreviewHeight, gDisplayImage.dc(), 0, 0, SRCCOPY);
  // Colour on colour: rows and columns are dropped or repeated, never blended.
  SetStretchBltMode(gDisplayImage.dc(), COLORONCOLOR);
  StretchBlt(gDisplayImage.dc(), 0, 0, kPreviewWidth, kPreviewHeight, image->dc(), gPanX, gPanY, sourceWidth,
             sourceHeight, SRCCOPY);
  BitBlt(gGUI->dc, gPreviewX, gPreviewY, kPreviewWidth, kPreviewHeight, gDisplayImage.dc(), 0, 0, SRCCOPY);
}

void RenderPreview() {
  if (!gImagesReady) return;
  SetCursorSlot(kWaitCursor);
  RunZones(gSetupZoneCalls);
  SetCursorSlot(kArrowCursor);
}

void RenderAndRefresh() {
  if (!gImagesReady) return;
  SetCursorSlot(kWaitCursor);
  RunZones(gSetupZoneCalls);
  RefreshPreview(gView, true);
  SetCursorSlot(kArrowCursor);
}

void GoToFrame() {
  if (!gSetupCallbacks.getFrame) {
    Beep();
    return;
  }
  const int32_t fetchCount = gHostSetup ? gHostSetup->fetchFrameCount : 0;
  if (gFrame < 0) {
    gFrame = 0;
    Beep();
  }
  if (gFrame >= fetchCount) {
    gFrame = fetchCount - 1;
    Beep();
  }
  FetchInputs(gFrame);
  SetDlgItemInt(gDialog, IDC_FRAME_NUMBER, UINT(gFrame), TRUE);
  if (!gImagesReady) return;
  SetCursorSlot(kWaitCursor);
  RunZones(gSetupZoneCalls);
  RefreshPreview(ViewImage(TheDialog().views.renderedView), true);
  SetCursorSlot(kArrowCursor);
}

void OnFrameScroll(int code, int position) {
  const int64_t n = FrameBoxNumber();
  const int64_t last = gLastFrame;
  int64_t p;
  switch (code) {
    case SB_LINELEFT: p = n - 1 < 0 ? 0 : n - 1; break;
    case SB_LINERIGHT: p = n + 1 > last ? last : n + 1; break;
    case SB_PAGELEFT: p = n - 10 < 0 ? 0 : n - 10; break;
    case SB_PAGERIGHT: p = n + 10 > last ? last : n + 10; break;
    case SB_THUMBPOSITION: p = position; break;
    case SB_THUMBTRACK:
      // While the thumb is dragged the raw foreground of each frame is shown.
      if (position != n) {
        SetScrollPos(GetDlgItem(gDialog, IDC_FRAME_SCROLL), SB_CTL, position, TRUE);
        SetDlgItemInt(gDialog, IDC_FRAME_NUMBER, UINT(position), FALSE);
        gFrame = static_cast<int32_t>(GetDlgItemInt(gDialog, IDC_FRAME_NUMBER, nullptr, TRUE));
        FetchInputs(gFrame);
        RefreshPreview(&gWorkImages[0], true);
      }
      return;
    default:
      return;
  }
  SetScrollPos(GetDlgItem(gDialog, IDC_FRAME_SCROLL), SB_CTL, static_cast<int>(p), TRUE);
  SetDlgItemInt(gDialog, IDC_FRAME_NUMBER, UINT(p), FALSE);
  gFrame = static_cast<int32_t>(GetDlgItemInt(gDialog, IDC_FRAME_NUMBER, nullptr, TRUE));
  GoToFrame();
}

void OnViewListChange() {
  const LRESULT selection = SendDlgItemMessageA(gDialog, IDC_VIEW_LIST, CB_GETCURSEL, 0, 0);
  if (selection == CB_ERR) return;
  RefreshPreview(ViewImage(static_cast<int>(selection)), true);
}

void OnResolutionListChange() {
  const LRESULT selection = SendDlgItemMessageA(gDialog, IDC_RESOLUTION_LIST, CB_GETCURSEL, 0, 0);
  if (selection == CB_ERR || selection < 0 || selection >= kResolutionCount) return;
  SetCursorSlot(kWaitCursor);
  gResolution = static_cast<int16_t>(selection + 1);
  if (AllocatePreviewImages() == 0) {
    SendDlgItemMessageA(gDialog, IDC_RESOLUTION_LIST, CB_SETCURSEL, WPARAM(gResolution - 1), 0);
    gPanX = 0;
    gPanY = 0;
    gZoom = ResolutionFor(gResolution).fullZoom;
    FetchInputs(gFrame);
    RunZones(gSetupZoneCalls);
    RefreshPreview(&gWorkImages[0], true);
    SendDlgItemMessageA(gDialog, IDC_VIEW_LIST, CB_SETCURSEL, 0, 0);
  }
  SetCursorSlot(kArrowCursor);
}

void OnPreviewMouseMove(int x, int y) {
  if (!gGUI) return;
  if (!InPreview(x, y)) {
    ReleaseCapture();
    return;
  }
  SetCapture(gDialog);
  switch (gTool) {
    case kToolDropper: SetCursorSlot(kDropperCursor); break;
    case kToolZoom: SetCursorSlot(GetKeyState(VK_MENU) < 0 ? kZoomOutCursor : kZoomInCursor); break;
    case kToolHand: SetCursorSlot(kHandOpenCursor); break;
    case kToolWipe: SetCursorSlot(kWipeCursor); break;
    default: break;
  }
  // The readout is the colour on the screen, after scaling.
  const COLORREF colour = GetPixel(gGUI->dc, x, y);
  SetDlgItemInt(gDialog, IDC_READOUT_R, GetRValue(colour), FALSE);
  SetDlgItemInt(gDialog, IDC_READOUT_G, GetGValue(colour), FALSE);
  SetDlgItemInt(gDialog, IDC_READOUT_B, GetBValue(colour), FALSE);
}

}  // namespace cv
