// An image held in memory as a host frame: blue, green, red, fourth byte per
// pixel, rows packed and bottom-up (row 0 in memory is the picture's bottom
// row). The native tools, the Windows test host and the tests all pass
// pictures around in this one type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "framework/frame.h"

namespace cv {

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes, BGRA, bottom-up

  Image() = default;
  // A width x height image with every byte set to `fill`.
  Image(int32_t w, int32_t h, uint8_t fill = 0) : width(w), height(h), pixels(FrameBytes(w, h), fill) {}

  // The pixel in memory row `y` (0 = bottom), column `x`.
  uint8_t* At(int32_t x, int32_t y) { return pixels.data() + RowOffset(width, y) + size_t(x) * kBytesPerPixel; }
  const uint8_t* At(int32_t x, int32_t y) const {
    return pixels.data() + RowOffset(width, y) + size_t(x) * kBytesPerPixel;
  }
  void Set(int32_t x, int32_t y, int red, int green, int blue, int fourth = 255) {
    uint8_t* p = At(x, y);
    p[kBlue] = uint8_t(blue);
    p[kGreen] = uint8_t(green);
    p[kRed] = uint8_t(red);
    p[kFourth] = uint8_t(fourth);
  }
  void Fill(int red, int green, int blue, int fourth = 255) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) Set(x, y, red, green, blue, fourth);
  }
  int Red(int32_t x, int32_t y) const { return At(x, y)[kRed]; }
  int Green(int32_t x, int32_t y) const { return At(x, y)[kGreen]; }
  int Blue(int32_t x, int32_t y) const { return At(x, y)[kBlue]; }
  int Fourth(int32_t x, int32_t y) const { return At(x, y)[kFourth]; }
};

// The same picture at 16 bits: blue, green, red, fourth sample per pixel
// (0..65535 each), rows packed and bottom-up. The 16-bit pipelines and the
// footage read and written at depth use it.
struct DeepImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint16_t> samples;  // width * height * 4, BGRA, bottom-up

  DeepImage() = default;
  DeepImage(int32_t w, int32_t h, uint16_t fill = 0)
      : width(w), height(h), samples(FrameBytes(w, h), fill) {}
  uint16_t* At(int32_t x, int32_t y) { return samples.data() + RowOffset(width, y) + size_t(x) * kBytesPerPixel; }
  const uint16_t* At(int32_t x, int32_t y) const {
    return samples.data() + RowOffset(width, y) + size_t(x) * kBytesPerPixel;
  }
};

// An 8-bit picture widened exactly (v x 257), and a 16-bit one narrowed to
// the nearest 8-bit levels (round(v / 257)).
DeepImage Widened(const Image& image);
Image Narrowed(const DeepImage& image);

// The samples of a picture of either depth, its full level (255 or 65535),
// and the picture made opaque (every fourth sample at the full level), for
// code written once for both depths.
inline std::vector<uint8_t>& SamplesOf(Image& image) { return image.pixels; }
inline std::vector<uint16_t>& SamplesOf(DeepImage& image) { return image.samples; }
inline const std::vector<uint8_t>& SamplesOf(const Image& image) { return image.pixels; }
inline const std::vector<uint16_t>& SamplesOf(const DeepImage& image) { return image.samples; }
template <class I>
constexpr unsigned kFullLevel = std::is_same<I, DeepImage>::value ? 65535u : 255u;
template <class I>
void MakeOpaque(I& image) {
  auto& samples = SamplesOf(image);
  for (size_t i = kFourth; i < samples.size(); i += kBytesPerPixel) samples[i] = kFullLevel<I>;
}

}  // namespace cv
