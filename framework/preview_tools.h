// The arithmetic of the setup preview's mouse tools, apart from any window:
// where a preview point lies in the image, the zoom tool's steps, the view
// kept inside the image for zoom and pan, and the dropper's sample averages.
//
// The preview is 320 x 240 pixels; `zoom` is image pixels per preview pixel
// and the pan is the image position of the preview's top-left pixel. Every
// product of a pixel distance and the zoom is formed exactly (one float times
// an integer) and truncated toward zero through cv::TruncToInt; pan sums are
// formed in 64 bits and saturated, so any zoom and any point are safe.
//
// Header only: the plug-ins' dialogs and the native tests share it.
#pragma once

#include <cstdint>

#include "framework/numeric.h"

namespace cv {

// The preview window's picture in the dialog, in pixels.
constexpr int32_t kPreviewWidth = 320;
constexpr int32_t kPreviewHeight = 240;

// An image (or preview) position in pixels.
struct PixelPoint {
  int32_t x;
  int32_t y;
  bool operator==(const PixelPoint& o) const { return x == o.x && y == o.y; }
};

// The part of the image the preview shows.
struct PreviewView {
  float zoom;    // image pixels per preview pixel
  int32_t panX;  // image position of the preview's top-left pixel
  int32_t panY;
};

// trunc(distance x zoom): a preview distance in image pixels.
inline int32_t ScaledDistance(int32_t distance, float zoom) {
  return TruncToInt(static_cast<long double>(distance) * zoom);
}

// The image point under preview offset (dx, dy) from the preview's top-left.
inline PixelPoint ImagePointOf(const PreviewView& view, int32_t dx, int32_t dy) {
  return {SaturateToInt32(int64_t(ScaledDistance(dx, view.zoom)) + view.panX),
          SaturateToInt32(int64_t(ScaledDistance(dy, view.zoom)) + view.panY)};
}

// Keeps a pan inside a width x height image at `zoom`: the view's right or
// bottom edge is pulled back to the image's, then a negative pan becomes 0.
inline PixelPoint KeepViewInside(int64_t panX, int64_t panY, float zoom, int32_t width, int32_t height) {
  const int64_t spanX = ScaledDistance(kPreviewWidth, zoom);
  const int64_t spanY = ScaledDistance(kPreviewHeight, zoom);
  if (panX + spanX > width) panX = width - spanX;
  if (panY + spanY > height) panY = height - spanY;
  if (panX < 0) panX = 0;
  if (panY < 0) panY = 0;
  return {SaturateToInt32(panX), SaturateToInt32(panY)};
}

// The zoom tool works in eighths of the full view (the zoom at which the
// whole image fills the preview) and stops at half of it, where one image
// pixel covers two preview pixels.
constexpr float kZoomStepsPerFullView = 8.0f;
constexpr float kClosestViewFraction = 0.5f;

struct ZoomLimits {
  float step;
  float closest;  // smallest zoom
  float full;     // largest zoom
};
inline ZoomLimits ZoomLimitsFor(float fullZoom) {
  return {Stored(static_cast<long double>(fullZoom) / kZoomStepsPerFullView),
          Stored(static_cast<long double>(fullZoom) * kClosestViewFraction), fullZoom};
}

// One zoom click at preview offset (dx, dy) on a width x height image: one
// step closer (or, with `zoomOut`, one step back towards the full view), the
// pressed image point moved to the preview's centre, the view kept inside
// the image.
inline PreviewView ZoomAt(const PreviewView& view, int32_t dx, int32_t dy, bool zoomOut, float fullZoom,
                          int32_t width, int32_t height) {
  const ZoomLimits limits = ZoomLimitsFor(fullZoom);
  const PixelPoint a = ImagePointOf(view, dx, dy);
  float zoom;
  if (zoomOut) {
    zoom = Stored(static_cast<long double>(view.zoom) + limits.step);
    if (zoom > limits.full) zoom = limits.full;
  } else {
    zoom = Stored(static_cast<long double>(view.zoom) - limits.step);
    if (zoom < limits.closest) zoom = limits.closest;
  }
  if (!(zoom == zoom)) zoom = limits.full;  // a NaN zoom falls back to the full view
  const int64_t panX = int64_t(a.x) - ScaledDistance(kPreviewWidth / 2, zoom);
  const int64_t panY = int64_t(a.y) - ScaledDistance(kPreviewHeight / 2, zoom);
  const PixelPoint pan = KeepViewInside(panX, panY, zoom, width, height);
  return {zoom, pan.x, pan.y};
}

// The hand moved from preview point `last` to `point`: the picture follows
// the pointer, and stops at the image's edges.
inline PreviewView PanBy(const PreviewView& view, PixelPoint last, PixelPoint point, int32_t width, int32_t height) {
  const int64_t panX = int64_t(view.panX) + ScaledDistance(SaturateToInt32(int64_t(last.x) - point.x), view.zoom);
  const int64_t panY = int64_t(view.panY) + ScaledDistance(SaturateToInt32(int64_t(last.y) - point.y), view.zoom);
  const PixelPoint pan = KeepViewInside(panX, panY, view.zoom, width, height);
  return {view.zoom, pan.x, pan.y};
}

// ---- dropper samples ---------------------------------------------------------

constexpr int kMaxSamples = 20;
constexpr int kSampleChannels = 3;

// A sample the dropper holds: R, G, B and a spare byte.
struct SamplePixel {
  uint8_t red, green, blue, spare;
};

// Adds `sample` to the set of `count` held samples and replaces its R, G, B
// by the truncated averages over the set. A full set (20 samples) takes no
// more: false is returned, the set is unchanged and `sample` becomes the
// average of the held samples. A count outside 0..20 is treated as the
// nearest end.
inline bool AddSampleAndAverage(int16_t& count, SamplePixel* pixels, SamplePixel& sample) {
  if (count < 0) count = 0;
  const bool added = count < kMaxSamples;
  if (added) {
    pixels[count] = sample;
    ++count;
  } else {
    count = kMaxSamples;
  }
  int32_t red = 0, green = 0, blue = 0;
  for (int i = 0; i < count; ++i) {
    red += pixels[i].red;
    green += pixels[i].green;
    blue += pixels[i].blue;
  }
  sample.red = static_cast<uint8_t>(red / count);
  sample.green = static_cast<uint8_t>(green / count);
  sample.blue = static_cast<uint8_t>(blue / count);
  return added;
}

}  // namespace cv
