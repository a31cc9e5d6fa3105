// Reading and writing 8-bit PNG files as host frames, for the native tools and
// the Windows test host. No third-party library: a small inflate/deflate of our
// own, so the same code builds for both targets.
//
// In memory an image is a cv::Image (framework/core/image.h): rows bottom-up,
// so row 0 in memory is the PNG's last row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/image.h"

namespace cv {

// Reads a non-interlaced greyscale, grey+alpha, RGB, RGBA or palette PNG with
// 8 bits per sample (greyscale and palette also with 1, 2 or 4). Without an
// alpha channel (or a tRNS entry) the fourth byte is 255. On failure returns
// false and sets `error` to a one-line reason (without the file name).
bool ReadPng(const std::string& path, Image& image, std::string& error);

// Writes an RGBA PNG holding the four bytes of every pixel. The file is written
// to a temporary name beside `path` and renamed into place, so a failure leaves
// no partial file. On failure returns false and sets `error`.
bool WritePng(const std::string& path, const Image& image, std::string& error);

// In-memory forms of the above (used by tests and by WritePng/ReadPng).
// EncodePng returns an empty vector when the image is empty, its pixel buffer
// does not hold width * height * 4 bytes, or memory runs out.
bool DecodePng(const std::vector<uint8_t>& file, Image& image, std::string& error);
std::vector<uint8_t> EncodePng(const Image& image);

// The pieces of the codec, exposed so tests can assemble PNG files by hand.
// CRC-32 as PNG chunks use it (over the chunk type and data); pass the result
// of an earlier call as `crc` to continue it over more bytes.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
// Adler-32 as zlib streams end with it.
uint32_t Adler32(const uint8_t* data, size_t size, uint32_t adler = 1);
// A zlib stream (header, deflate blocks, Adler-32) of `size` bytes.
std::vector<uint8_t> ZlibCompress(const uint8_t* data, size_t size);
// Inflates a zlib stream that must produce exactly `expectedSize` bytes; on
// failure returns false and sets `error`.
bool ZlibDecompress(const uint8_t* data, size_t size, size_t expectedSize, std::vector<uint8_t>& out,
                    std::string& error);

}  // namespace cv
