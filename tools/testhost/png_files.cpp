/*
 * Loads PNG files into the host's images and writes them back, with the stb implementations
 * compiled into this unit by the macros below. ReadPng has stb decode to top-down RGBA and Convert
 * turns that into bottom-up BGRA; WritePng sends the pixels through the same Convert, since the
 * swap and the row flip undo themselves. Failures come back as false with a text in the error
 * argument.
 */
#include "tools/testhost/png_files.h"

#include <cstring>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO_WARNINGS
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace host {
namespace {

// Swaps red and blue and reverses the row order: top-down RGBA <-> bottom-up BGRA.
void Convert(const uint8_t* from, uint8_t* to, int width, int height) {
  const size_t row = size_t(width) * 4;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = from + size_t(y) * row;
    // With height 3, input row 0 goes to output row 2, row 1 stays and row 2 goes to row 0.
    uint8_t* out = to + size_t(height - 1 - y) * row;
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = in[3];
    }
  }
}

}  // namespace

bool ReadPng(const std::string& path, cv::Image& image, std::string& error) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* rgba = stbi_load(path.c_str(), &width, &height, &channels, 4);
  if (!rgba) {
    error = std::string("cannot read the PNG: ") + stbi_failure_reason();
    return false;
  }
  image.width = width;
  image.height = height;
  image.pixels.resize(cv::FrameBytes(width, height));
  Convert(rgba, image.pixels.data(), width, height);
  stbi_image_free(rgba);
  return true;
}

bool WritePng(const std::string& path, const cv::Image& image, std::string& error) {
  // A mismatch is refused here because Convert reads by width and height alone.
  if (image.width < 1 || image.height < 1 || image.pixels.size() != cv::FrameBytes(image.width, image.height)) {
    error = "the picture's pixels do not match its size";
    return false;
  }
  std::vector<uint8_t> rgba(image.pixels.size());
  Convert(image.pixels.data(), rgba.data(), image.width, image.height);
  if (!stbi_write_png(path.c_str(), image.width, image.height, 4, rgba.data(), image.width * 4)) {
    error = "cannot write the PNG";
    return false;
  }
  return true;
}

}  // namespace host
