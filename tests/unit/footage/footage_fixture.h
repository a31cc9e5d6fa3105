// A private folder per test and small pictures for the footage tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/image.h"
#include "tools/footage/footage.h"

namespace footagetest {

namespace fs = std::filesystem;

// Every byte varies, the fourth too (0 and 255 included), from a seed.
inline cv::Image Picture(int width, int height, unsigned seed) {
  cv::Image image(width, height);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    image.pixels[i] = uint8_t(state >> 24);
  }
  image.pixels[3] = 0;
  if (image.pixels.size() > 7) image.pixels[7] = 255;  // a frame of one pixel has one fourth byte
  return image;
}

// A smooth picture (gradients, an opaque-to-clear ramp in the fourth byte),
// the kind of content lossy codecs are meant for.
inline cv::Image Smooth(int width, int height, unsigned seed) {
  cv::Image image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.Set(x, y, x * 200 / (width - 1) + int(seed % 5) * 10, y * 255 / (height - 1), 128 + (x - y) / 4,
                x * 255 / (width - 1));
  return image;
}

inline uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// The temporaries of output sets anywhere below `dir`.
inline std::vector<std::string> TemporariesIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(footage::kTemporaryTag) != std::string::npos)
      found.push_back(e.path().string());
  return found;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Rewrites the BitsPerSample values of a little-endian TIFF's first
// directory in place (a 16-bit file made to claim 8 bits, say).
inline void PatchBitsPerSample(const std::string& path, uint16_t bits) {
  std::string file = ReadAll(path);
  ASSERT_EQ(file.compare(0, 4, std::string("II*\0", 4)), 0) << path;
  auto u16 = [&](size_t at) { return uint16_t(uint8_t(file.at(at)) | uint8_t(file.at(at + 1)) << 8); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  const size_t ifd = u32(4);
  bool patched = false;
  for (size_t e = 0; e < u16(ifd); ++e) {
    const size_t entry = ifd + 2 + e * 12;
    if (u16(entry) != 258) continue;  // BitsPerSample: SHORT values, inline when two fit
    const uint32_t count = u32(entry + 4);
    const size_t at = count <= 2 ? entry + 8 : u32(entry + 8);
    for (uint32_t i = 0; i < count; ++i) {
      file.at(at + i * 2) = char(bits & 0xff);
      file.at(at + i * 2 + 1) = char(bits >> 8);
    }
    patched = true;
  }
  ASSERT_TRUE(patched) << path;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
}

class FootageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = (fs::temp_directory_path() / ("footage-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name()))
              .string();
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  // The message of the footage::Error `f` throws ("" and a failure if none).
  template <class F>
  static std::string ErrorOf(F&& f) {
    try {
      f();
    } catch (const footage::Error& e) {
      return e.what();
    }
    ADD_FAILURE() << "no footage::Error";
    return "";
  }
  std::vector<std::string> Temporaries() const { return TemporariesIn(dir); }
  std::string dir;
};

}  // namespace footagetest
