// Pictures the test host hands to plug-ins: PNG files or generated patterns.
#include "tools/testhost/pictures.h"

#include <cstdio>

namespace {

uint32_t NextRandom(uint32_t& x) {
  x ^= x << 13, x ^= x >> 17, x ^= x << 5;
  return x;
}

// Pixel (x, y) counted from the top of a bottom-up BGRA image.
uint8_t* PixelAt(cv::Image& image, int x, int y) {
  return image.pixels.data() + (size_t(image.height - 1 - y) * size_t(image.width) + size_t(x)) * 4;
}

void Fill(cv::Image& image, int width, int height) {
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t(width) * size_t(height) * 4, 255);
}

// A subject on a blue backing: a skin-coloured head over a red body, with a
// green stripe; `shift` moves it right (the frame number of a keyed clip).
void DrawKeyed(cv::Image& image, int shift) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      uint8_t* p = PixelAt(image, x, y);
      const int cx = image.width / 3 + shift, cy = image.height / 3, r = image.height / 8;
      const bool head = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
      const bool body = x > cx - r * 2 && x < cx + r * 2 && y > cy + r && y < image.height - image.height / 10;
      const bool stripe = y > image.height * 8 / 10 && y < image.height * 9 / 10 && x > image.width * 2 / 3;
      int red = 40, green = 80, blue = 200;
      if (head) red = 230, green = 180, blue = 140;
      else if (body) red = 170, green = 40, blue = 50;
      else if (stripe) red = 60, green = 150, blue = 60;
      p[0] = uint8_t(blue), p[1] = uint8_t(green), p[2] = uint8_t(red), p[3] = 255;
    }
}

}  // namespace

bool LoadPicture(const std::string& spec, int frameShift, cv::Image& image) {
  unsigned w = 0, h = 0, seed = 0, r = 0, g = 0, b = 0;
  if (std::sscanf(spec.c_str(), "random:%ux%u:%u", &w, &h, &seed) == 3) {
    Fill(image, int(w), int(h));
    uint32_t x = seed * 2654435761u + 1;
    for (auto& byte : image.pixels) byte = uint8_t(NextRandom(x) >> 7);
    return true;
  }
  if (std::sscanf(spec.c_str(), "solid:%ux%u:%u,%u,%u", &w, &h, &r, &g, &b) == 5) {
    Fill(image, int(w), int(h));
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
      image.pixels[i] = uint8_t(b), image.pixels[i + 1] = uint8_t(g), image.pixels[i + 2] = uint8_t(r);
    }
    return true;
  }
  if (std::sscanf(spec.c_str(), "keyed:%ux%u", &w, &h) == 2) {
    Fill(image, int(w), int(h));
    DrawKeyed(image, frameShift);
    return true;
  }
  std::string error;
  if (!host::ReadPng(spec, image, error)) {
    std::fprintf(stderr, "corvaline_host: %s: %s\n", spec.c_str(), error.c_str());
    return false;
  }
  return true;
}

