// Reading and writing 8-bit PNG files as host frames, for the native tools and
// the Windows test host. No third-party library: a small inflate/deflate of our
// own, so the same code builds for both targets.
//
// In memory an image is a frame in the host's layout: blue, green, red, fourth
// byte per pixel, rows bottom-up (row 0 in memory is the picture's bottom row,
// the PNG's last row).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cv {

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes, BGRA, bottom-up
};

// Reads an 8-bit greyscale, grey+alpha, RGB, RGBA or palette PNG. Without an
// alpha channel the fourth byte is 255. On failure returns false and sets
// `error` to a one-line reason (without the file name).
bool ReadPng(const std::string& path, Image& image, std::string& error);

// Writes an RGBA PNG holding the four bytes of every pixel. The file is written
// to a temporary name beside `path` and renamed into place, so a failure leaves
// no partial file. On failure returns false and sets `error`.
bool WritePng(const std::string& path, const Image& image, std::string& error);

// In-memory forms of the above (used by tests and by WritePng/ReadPng).
bool DecodePng(const std::vector<uint8_t>& file, Image& image, std::string& error);
std::vector<uint8_t> EncodePng(const Image& image);

}  // namespace cv
