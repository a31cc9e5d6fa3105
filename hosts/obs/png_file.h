// Clean plates as PNG files through libpng: read into RGBA rows top-down
// (any PNG colour type and depth; 16-bit samples reduced to 8 bits, no alpha
// becomes 255), and written as 8-bit RGBA.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace obs_host {

struct RgbaPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width x height x 4, rows top-down
};

// Pictures larger than this many pixels are refused before their rows are read.
constexpr int64_t kMaxPlatePixels = int64_t(16384) * 16384;

bool ReadPng(const std::string& path, RgbaPicture& picture, std::string& error);
// Through a temporary in the same folder, renamed into place when complete.
bool WritePng(const std::string& path, const RgbaPicture& picture, std::string& error);

}  // namespace obs_host
