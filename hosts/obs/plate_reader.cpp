#include "hosts/obs/plate_reader.h"

#include <graphics/graphics.h>
#include <util/bmem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace obs_host {

namespace {

bool IsPng(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char head[8];
  const bool png = std::fread(head, 1, 8, f) == 8 && std::memcmp(head, kSignature, 8) == 0;
  std::fclose(f);
  return png;
}

}  // namespace

bool ReadPlate(const std::string& path, RgbaPicture& picture, std::string& error) {
  if (IsPng(path)) return ReadPng(path, picture, error);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  // libobs decodes the first picture of the file with straight alpha: 8-bit
  // RGBA or BGRA as the file holds it, 16-bit RGBA reduced to 8 bits, any
  // other form converted to BGRA by FFmpeg's point scaler (no filtering).
  gs_color_format format = GS_UNKNOWN;
  uint32_t width = 0, height = 0;
  uint8_t* data = gs_create_texture_file_data(path.c_str(), &format, &width, &height);
  if (!data) {
    error = "not a picture OBS can read";
    return false;
  }
  bool ok = width > 0 && height > 0 && int64_t(width) * height <= kMaxPlatePixels;
  if (!ok) error = "the picture is " + std::to_string(width) + "x" + std::to_string(height) + ", larger than allowed";
  const bool swap = format == GS_BGRA || format == GS_BGRX;
  if (ok && format != GS_RGBA && !swap) {
    error = "the picture has a sample form the filters do not take (" + std::to_string(int(format)) + ")";
    ok = false;
  }
  if (ok) {
    // Once per plate, not per frame: into the order the cores read.
    picture.width = int32_t(width);
    picture.height = int32_t(height);
    picture.pixels.assign(data, data + size_t(width) * height * 4);
    if (swap)
      for (size_t i = 0; i < picture.pixels.size(); i += 4) {
        if (swap) std::swap(picture.pixels[i], picture.pixels[i + 2]);
        if (format == GS_BGRX) picture.pixels[i + 3] = 255;
      }
  }
  bfree(data);
  return ok;
}

}  // namespace obs_host
