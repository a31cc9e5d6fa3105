// PNG files through libpng directly (the other formats go through
// OpenImageIO): its errors come back to us as text instead of lines on
// standard error, and the pixel limit is checked right after the header.
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/footage/internal.h"

namespace footage::detail {
namespace {

struct PngErrors {
  char message[256] = "unreadable";
};

void OnError(png_structp png, png_const_charp text) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", text ? text : "unreadable");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct File {
  FILE* f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
};

// 16-bit samples to 8 by the one rule (clamp to 0..1, scale by 255, round
// to nearest): v / 65535 * 255 = v / 257, never exactly halfway.
inline uint8_t From16(const uint8_t* bigEndian) {
  const unsigned v = unsigned(bigEndian[0]) << 8 | bigEndian[1];
  return uint8_t((v * 255u + 32767u) / 65535u);
}

// Reads the header (and with `image`, the pixels). Returns whether the
// samples are 16-bit. No object with a destructor lives between setjmp and
// the calls that may jump back to it.
// With `deepImage` instead of `image`, the pixels at 16 bits (8-bit samples
// widened by 257, the replication libpng's expand_16 does).
bool ReadPngFile(const std::string& path, const std::string& where, uint64_t maxPixels, const StillHeader* expect,
                 StillHeader& header, cv::Image* image, cv::DeepImage* deepImage = nullptr) {
  File file;
  file.f = std::fopen(path.c_str(), "rb");
  if (!file.f) throw Error(where + ": cannot open: " + std::strerror(errno));
  PngErrors errors;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw Error(where + ": out of memory reading the PNG header");
  }
  std::vector<uint8_t> wide;          // 16-bit rows, converted afterwards
  std::vector<png_bytep> rows;
  // Set after setjmp and read after a jump back: volatile.
  volatile bool deep = false;
  const bool toDeep = deepImage != nullptr;
  enum Failure { kNone, kPng, kLimit, kSize, kMemory };
  volatile Failure failure = kNone;
  if (setjmp(png_jmpbuf(png))) {
    failure = failure == kNone ? kPng : failure;
  } else {
    png_init_io(png, file.f);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    header.width = int(w);
    header.height = int(h);
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    deep = depth == 16;
    header.deep = deep;
    header.bits = deep ? 16 : 8;
    if (w == 0 || h == 0 || uint64_t(w) * h > maxPixels) failure = kLimit;
    else if (expect && (int(w) != expect->width || int(h) != expect->height)) failure = kSize;
    else if (image || toDeep) {
      png_set_expand(png);  // palette to RGB, low-bit grey to 8 bits, tRNS to alpha
      if (toDeep) png_set_expand_16(png);
      if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
      png_set_bgr(png);
      png_set_add_alpha(png, deep || toDeep ? 0xffff : 0xff, PNG_FILLER_AFTER);
      png_set_interlace_handling(png);
      png_read_update_info(png, info);
      const size_t row = size_t(w) * 4;
      const bool wideRows = deep || toDeep;
      try {
        rows.resize(h);
        if (toDeep) deepImage->samples.resize(row * h);
        else image->pixels.resize(row * h);
        if (wideRows) wide.resize(row * 2 * h);
      } catch (const std::bad_alloc&) {
        failure = kMemory;
      }
      if (failure == kNone) {
        if (toDeep) {
          deepImage->width = int(w);
          deepImage->height = int(h);
        } else {
          image->width = int(w);
          image->height = int(h);
        }
        // Bottom-up: the file's first row is the frame's last.
        for (png_uint_32 y = 0; y < h; ++y)
          rows[y] = wideRows ? wide.data() + size_t(y) * row * 2 : image->pixels.data() + size_t(h - 1 - y) * row;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  switch (failure) {
    case kNone: break;
    case kPng:
      // libpng's "Read Error" is a short read: the file ends too early.
      throw Error(where + ": " + (std::strcmp(errors.message, "Read Error") == 0 ? "the file ends too early" : errors.message));
    case kLimit: CheckPixelLimit(where, header.width, header.height, maxPixels); break;
    case kSize:
      throw Error(where + ": is " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                  ", the sequence's first frame is " + std::to_string(expect->width) + "x" +
                  std::to_string(expect->height));
    case kMemory:
      OutOfMemory(where, header.width, header.height, uint64_t(header.width) * uint64_t(header.height) * (deep ? 12 : 4));
  }
  if (toDeep) {
    const size_t row = size_t(header.width) * 4;
    for (int y = 0; y < header.height; ++y) {
      const uint8_t* in = wide.data() + size_t(y) * row * 2;
      uint16_t* out = deepImage->samples.data() + size_t(header.height - 1 - y) * row;
      for (size_t i = 0; i < row; ++i) out[i] = uint16_t(in[2 * i] << 8 | in[2 * i + 1]);
    }
  } else if (image && deep) {
    const size_t row = size_t(header.width) * 4;
    for (int y = 0; y < header.height; ++y) {
      const uint8_t* in = wide.data() + size_t(y) * row * 2;
      uint8_t* out = image->pixels.data() + size_t(header.height - 1 - y) * row;
      for (size_t i = 0; i < row; ++i) out[i] = From16(in + 2 * i);
    }
  }
  return deep;
}

}  // namespace

void ReadPngDeep(const std::string& path, const std::string& where, uint64_t maxPixels, const StillHeader* expect,
                 cv::DeepImage& image) {
  StillHeader header;
  ReadPngFile(path, where, maxPixels, expect, header, nullptr, &image);
}

StillHeader ReadPngHeader(const std::string& path, const std::string& where, uint64_t maxPixels) {
  StillHeader header;
  ReadPngFile(path, where, maxPixels, nullptr, header, nullptr);
  return header;
}

bool ReadPng(const std::string& path, const std::string& where, uint64_t maxPixels, const StillHeader* expect,
             cv::Image& image) {
  StillHeader header;
  return ReadPngFile(path, where, maxPixels, expect, header, &image);
}

void WritePng(const std::string& file, const std::string& name, const cv::Image& image) {
  File out;
  out.f = std::fopen(file.c_str(), "wb");
  if (!out.f) throw Error(name + ": cannot write: " + std::strerror(errno));
  PngErrors errors;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw Error(name + ": out of memory writing the PNG");
  }
  std::vector<png_bytep> rows;
  volatile bool failed = false;
  try {
    rows.resize(size_t(image.height));
  } catch (const std::bad_alloc&) {
    png_destroy_write_struct(&png, &info);
    OutOfMemory(name, image.width, image.height, uint64_t(image.height) * sizeof(png_bytep));
  }
  const size_t row = size_t(image.width) * 4;
  for (int y = 0; y < image.height; ++y)
    rows[size_t(y)] = const_cast<png_bytep>(image.pixels.data() + size_t(image.height - 1 - y) * row);
  if (setjmp(png_jmpbuf(png))) {
    failed = true;
  } else {
    png_init_io(png, out.f);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Each row filtered by its left neighbour (Sub) and the rows' bytes
    // deflated as runs (Z_RLE): on 1080p composites and grainy plates about
    // 2.4 times as fast as zlib level 3 with libpng's adaptive filters, and
    // 8 to 9 % smaller, since a keyed frame is mostly runs of equal pixels.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_strategy(png, Z_RLE);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    png_set_bgr(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  if (failed) throw Error(name + ": cannot write the PNG: " + errors.message);
  const bool flushed = std::fflush(out.f) == 0 && !std::ferror(out.f);
  const int closed = std::fclose(out.f);
  out.f = nullptr;
  if (!flushed || closed != 0) throw Error(name + ": cannot write: " + std::strerror(errno));
}

}  // namespace footage::detail
