// PNG files for the test host, through the header-only stb_image and
// stb_image_write: pictures in the host's frame layout (BGRA, rows bottom-up).
#pragma once

#include <string>

#include "framework/image.h"

namespace host {

// Reads any 8- or 16-bit PNG (16-bit samples keep their high byte); the fourth
// byte is the file's alpha, 255 without one. False with `error` set on failure.
bool ReadPng(const std::string& path, cv::Image& image, std::string& error);
// Writes an RGBA PNG of the four bytes of every pixel.
bool WritePng(const std::string& path, const cv::Image& image, std::string& error);

}  // namespace host
