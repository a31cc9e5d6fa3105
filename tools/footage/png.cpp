// PNG files without the codec module (the other formats go through
// OpenImageIO): read through libpng, whose errors come back to us as text
// instead of lines on standard error, with the pixel limit checked right after
// the header; written whole-frame through libdeflate (its fastest level is
// about 2.5 times as fast as zlib's fastest, Z_RLE, on 1080p frames).
#include <fcntl.h>
#include <libdeflate.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>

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

namespace {

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A buffer whose bytes are all written before they are read, left
// uninitialised: no pass of zeros over a frame's worth of memory, and only the
// pages written are ever touched.
struct Bytes {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  void Allocate(size_t n) {
    bytes.reset(new uint8_t[n]);
    size = n;
  }
  uint8_t* data() const { return bytes.get(); }
};

std::vector<uint8_t>& Samples(cv::Image& image) { return image.pixels; }
std::vector<uint16_t>& Samples(cv::DeepImage& image) { return image.samples; }

uint32_t BigEndian32(const uint8_t* at) {
  return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// Undoes the rows' filters in place: `data` holds `height` rows of a filter
// byte and `rowBytes` bytes, `bpp` bytes a pixel. False for an unknown filter.
bool Unfilter(uint8_t* data, size_t rowBytes, size_t height, size_t bpp) {
  const uint8_t* prev = nullptr;
  for (size_t y = 0; y < height; ++y) {
    uint8_t* cur = data + y * (rowBytes + 1) + 1;
    const size_t first = std::min(bpp, rowBytes);
    switch (cur[-1]) {
      case 0: break;
      case 1:
        for (size_t i = bpp; i < rowBytes; ++i) cur[i] = uint8_t(cur[i] + cur[i - bpp]);
        break;
      case 2:
        if (prev)
          for (size_t i = 0; i < rowBytes; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
        break;
      case 3:
        for (size_t i = 0; i < first; ++i) cur[i] = uint8_t(cur[i] + ((prev ? prev[i] : 0) >> 1));
        for (size_t i = bpp; i < rowBytes; ++i)
          cur[i] = uint8_t(cur[i] + ((unsigned(cur[i - bpp]) + (prev ? prev[i] : 0)) >> 1));
        break;
      case 4:
        for (size_t i = 0; i < rowBytes; ++i) {
          const int a = i >= bpp ? cur[i - bpp] : 0, b = prev ? prev[i] : 0, c = prev && i >= bpp ? prev[i - bpp] : 0;
          const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
          cur[i] = uint8_t(cur[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
        }
        break;
      default: return false;
    }
    prev = cur;
  }
  return true;
}

// The common PNG, 8 or 16-bit RGB or RGBA, not interlaced, without a tRNS
// chunk, read whole and inflated by libdeflate (about twice as fast as
// zlib's inflate); the same samples as the libpng path gives. False, with
// nothing thrown, for any other PNG and for anything amiss (a CRC, a short
// or long stream, an unknown critical chunk, a size over the limit or not
// the one expected): libpng then reads the file and names what is wrong.
// Memory: the file (refused here when larger than its pixels could need)
// and its rows unpacked, the IDAT data gathered inside the file's buffer.
template <class I>
bool ReadPngWhole(const std::string& path, uint64_t maxPixels, const StillHeader* expect, I& image, bool& deep) {
  Descriptor in;
  in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 8 + 25) return false;
  uint8_t head[8 + 25];
  if (::pread(in.fd, head, sizeof head, 0) != ssize_t(sizeof head)) return false;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::memcmp(head, kSignature, 8) != 0 || BigEndian32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0)
    return false;
  const uint32_t w = BigEndian32(head + 16), h = BigEndian32(head + 20);
  const int depth = head[24], type = head[25];
  if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu || uint64_t(w) * h > maxPixels) return false;
  if (expect && (int(w) != expect->width || int(h) != expect->height)) return false;
  if ((depth != 8 && depth != 16) || (type != 2 && type != 6) || head[26] || head[27] || head[28]) return false;
  if (libdeflate_crc32(0, head + 12, 17) != BigEndian32(head + 29)) return false;
  const size_t channels = type == 6 ? 4 : 3, bytes = size_t(depth) / 8, bpp = channels * bytes;
  const size_t rowBytes = size_t(w) * bpp;
  const size_t filteredBytes = (rowBytes + 1) * size_t(h);
  // Deflate's stored blocks add 5 bytes in 65535; a file larger than that
  // and some room for other chunks is read by libpng, as it streams.
  if (uint64_t(st.st_size) > uint64_t(filteredBytes) + filteredBytes / 4096 + (uint64_t(1) << 20)) return false;
  Bytes file, filtered;
  try {
    file.Allocate(size_t(st.st_size));
    filtered.Allocate(filteredBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t at = 0; at < file.size;) {
    const ssize_t n = ::pread(in.fd, file.data() + at, file.size - at, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += size_t(n);
  }
  // The chunks after IHDR: the IDAT data moved together to the front.
  size_t gathered = 0, at = 8 + 25;
  bool idat = false, idatEnded = false, ended = false;
  while (!ended) {
    if (file.size - at < 12) return false;
    const uint32_t length = BigEndian32(file.data() + at);
    if (length > file.size - at - 12) return false;
    const uint8_t* chunk = file.data() + at + 4;
    const bool critical = !(chunk[0] & 0x20);
    if (std::memcmp(chunk, "IDAT", 4) == 0) {
      if (idatEnded) return false;
      if (libdeflate_crc32(0, chunk, 4 + size_t(length)) != BigEndian32(chunk + 4 + length)) return false;
      std::memmove(file.data() + gathered, chunk + 4, length);
      gathered += length;
      idat = true;
    } else {
      idatEnded = idat;
      if (std::memcmp(chunk, "IEND", 4) == 0) ended = true;
      else if (std::memcmp(chunk, "tRNS", 4) == 0 || std::memcmp(chunk, "IHDR", 4) == 0) return false;
      else if (critical && std::memcmp(chunk, "PLTE", 4) != 0) return false;
    }
    at += 12 + size_t(length);
  }
  if (!idat) return false;
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (!inflater) return false;
  const libdeflate_result inflated =
      libdeflate_zlib_decompress(inflater, file.data(), gathered, filtered.data(), filteredBytes, nullptr);
  libdeflate_free_decompressor(inflater);
  if (inflated != LIBDEFLATE_SUCCESS || !Unfilter(filtered.data(), rowBytes, h, bpp)) return false;
  file = Bytes();
  try {
    image = I(int(w), int(h));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Top-down rows of the file to the frame's bottom-up BGRA, full alpha
  // where the file has none; 16-bit samples to 8 bits by the one rule, 8-bit
  // samples to 16 by v x 257, as libpng's expansion does.
  using Sample = std::remove_reference_t<decltype(Samples(image)[0])>;
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* row = filtered.data() + y * (rowBytes + 1) + 1;
    Sample* out = Samples(image).data() + (size_t(h) - 1 - y) * size_t(w) * 4;
    for (size_t x = 0; x < w; ++x, row += bpp, out += 4) {
      auto sample = [&](size_t c) -> Sample {
        const uint8_t* v = row + c * bytes;
        if (sizeof(Sample) == 1) return Sample(bytes == 1 ? v[0] : From16(v));
        return Sample(bytes == 1 ? v[0] * 257u : unsigned(v[0]) << 8 | v[1]);
      };
      out[cv::kRed] = sample(0);
      out[cv::kGreen] = sample(1);
      out[cv::kBlue] = sample(2);
      out[cv::kFourth] = channels == 4 ? sample(3) : Sample(sizeof(Sample) == 1 ? 255 : 65535);
    }
  }
  deep = depth == 16;
  return true;
}

}  // namespace

void ReadPngDeep(const std::string& path, const std::string& where, uint64_t maxPixels, const StillHeader* expect,
                 cv::DeepImage& image) {
  bool deep = false;
  if (ReadPngWhole(path, maxPixels, expect, image, deep)) return;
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
  bool deep = false;
  if (ReadPngWhole(path, maxPixels, expect, image, deep)) return deep;
  StillHeader header;
  return ReadPngFile(path, where, maxPixels, expect, header, &image);
}

namespace {

void PutBigEndian32(uint8_t* at, uint32_t v) {
  at[0] = uint8_t(v >> 24);
  at[1] = uint8_t(v >> 16);
  at[2] = uint8_t(v >> 8);
  at[3] = uint8_t(v);
}

// One chunk: length, type, data, the CRC of type and data.
void WriteChunk(int fd, const char type[4], const uint8_t* data, size_t size, const std::string& name) {
  uint8_t head[8], tail[4];
  PutBigEndian32(head, uint32_t(size));
  std::memcpy(head + 4, type, 4);
  uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  if (size) crc = libdeflate_crc32(crc, data, size);  // (with no data it would start again at 0)
  PutBigEndian32(tail, crc);
  WriteAll(fd, head, sizeof head, name);
  if (size) WriteAll(fd, data, size, name);
  WriteAll(fd, tail, sizeof tail, name);
}

}  // namespace

void WritePngFile(const std::string& file, const std::string& name, int width, int height, int bytesPerSample,
                  int level, const std::function<void(int, uint8_t*)>& row) {
  const size_t rowBytes = size_t(width) * 4 * size_t(bytesPerSample);
  const size_t step = 4 * size_t(bytesPerSample);  // the Sub filter's distance: one pixel
  const size_t filteredBytes = (rowBytes + 1) * size_t(height);
  Bytes filtered, compressed;
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(std::clamp(level, kFastestPngLevel, kSmallestPngLevel)), libdeflate_free_compressor);
  std::vector<uint8_t> line;
  try {
    if (!compressor) throw std::bad_alloc();
    filtered.Allocate(filteredBytes);
    line.resize(rowBytes);
    compressed.Allocate(libdeflate_zlib_compress_bound(compressor.get(), filteredBytes));
  } catch (const std::bad_alloc&) {
    OutOfMemory(name, width, height, uint64_t(filteredBytes) * 2);
  }
  // Each row filtered by its left neighbour (Sub): a keyed frame is mostly
  // runs of equal pixels, which that makes runs of zeros.
  for (int y = 0; y < height; ++y) {
    uint8_t* out = filtered.data() + size_t(y) * (rowBytes + 1);
    row(y, line.data());
    out[0] = 1;  // Sub
    for (size_t i = 0; i < step && i < rowBytes; ++i) out[1 + i] = line[i];
    for (size_t i = step; i < rowBytes; ++i) out[1 + i] = uint8_t(line[i] - line[i - step]);
  }
  const size_t size = libdeflate_zlib_compress(compressor.get(), filtered.data(), filteredBytes, compressed.data(),
                                               compressed.size);
  if (size == 0) throw Error(name + ": cannot write the PNG: its pixels did not compress");
  Descriptor out;
  out.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out.fd < 0) throw Error(name + ": cannot write: " + std::strerror(errno));
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  WriteAll(out.fd, kSignature, sizeof kSignature, name);
  uint8_t header[13];
  PutBigEndian32(header, uint32_t(width));
  PutBigEndian32(header + 4, uint32_t(height));
  header[8] = uint8_t(8 * bytesPerSample);
  header[9] = 6;  // RGBA
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, not interlaced
  WriteChunk(out.fd, "IHDR", header, sizeof header, name);
  // IDAT chunks of at most 1 GiB (a chunk's length is below 2^31).
  constexpr size_t kMaxChunk = size_t(1) << 30;
  for (size_t at = 0; at < size; at += kMaxChunk)
    WriteChunk(out.fd, "IDAT", compressed.data() + at, std::min(kMaxChunk, size - at), name);
  WriteChunk(out.fd, "IEND", nullptr, 0, name);
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) throw Error(name + ": cannot write: " + std::strerror(errno));
}

void WritePng(const std::string& file, const std::string& name, const cv::Image& image, int level) {
  const int w = image.width, h = image.height;
  const size_t row = size_t(w) * 4;
  // Bottom-up BGRA to the file's top-down RGBA.
  WritePngFile(file, name, w, h, 1, level, [&](int y, uint8_t* out) {
    const uint8_t* in = image.pixels.data() + size_t(h - 1 - y) * row;
    for (size_t x = 0; x < row; x += 4) {
      out[x] = in[x + cv::kRed];
      out[x + 1] = in[x + cv::kGreen];
      out[x + 2] = in[x + cv::kBlue];
      out[x + 3] = in[x + cv::kFourth];
    }
  });
}

void WritePngDeep(const std::string& file, const std::string& name, const cv::DeepImage& image, int level) {
  const int w = image.width, h = image.height;
  const size_t row = size_t(w) * 4;
  // Bottom-up BGRA samples to the file's top-down RGBA, big-endian.
  WritePngFile(file, name, w, h, 2, level, [&](int y, uint8_t* out) {
    const uint16_t* in = image.samples.data() + size_t(h - 1 - y) * row;
    for (size_t x = 0; x < row; x += 4, out += 8) {
      const uint16_t rgba[4] = {in[x + cv::kRed], in[x + cv::kGreen], in[x + cv::kBlue], in[x + cv::kFourth]};
      for (int c = 0; c < 4; ++c) {
        out[2 * c] = uint8_t(rgba[c] >> 8);
        out[2 * c + 1] = uint8_t(rgba[c]);
      }
    }
  });
}

}  // namespace footage::detail
