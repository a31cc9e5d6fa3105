/*
 * Converts pictures between depths sample by sample, the fourth channel included. Widening then
 * narrowing restores each byte: 200 becomes 51400, and (51400 + 128) / 257 truncates to 200.
 */
#include "framework/image.h"

#include "framework/depth.h"

namespace cv {

DeepImage Widened(const Image& image) {
  DeepImage deep;
  deep.width = image.width;
  deep.height = image.height;
  deep.samples.resize(image.pixels.size());
  for (size_t i = 0; i < image.pixels.size(); ++i) deep.samples[i] = Widen8To16(image.pixels[i]);
  return deep;
}

Image Narrowed(const DeepImage& deep) {
  Image image;
  image.width = deep.width;
  image.height = deep.height;
  image.pixels.resize(deep.samples.size());
  for (size_t i = 0; i < deep.samples.size(); ++i) image.pixels[i] = Narrow16To8(deep.samples[i]);
  return image;
}

}  // namespace cv
