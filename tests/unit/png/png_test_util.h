// Helpers for PNG tests: PNG files assembled by hand (chunks with their CRC,
// zlib streams made only of stored blocks, rows filtered with the textbook
// predictors), so decoder tests do not depend on our own deflate encoder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/png_io.h"

namespace pngtest {

using Bytes = std::vector<uint8_t>;

inline void PutBigEndian32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// One chunk: length, type, data and the CRC over type and data.
inline Bytes Chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  PutBigEndian32(out, uint32_t(data.size()));
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  PutBigEndian32(out, cv::Crc32(body.data(), body.size()));
  return out;
}

inline Bytes Ihdr(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType, uint8_t interlace = 0) {
  Bytes d;
  PutBigEndian32(d, width);
  PutBigEndian32(d, height);
  d.insert(d.end(), {bitDepth, colourType, 0, 0, interlace});
  return Chunk("IHDR", d);
}

// A zlib stream of stored blocks only (at most 65535 bytes each).
inline Bytes StoredZlib(const Bytes& data) {
  Bytes out = {0x78, 0x01};
  size_t pos = 0;
  do {
    const size_t n = data.size() - pos < 65535 ? data.size() - pos : 65535;
    const bool last = pos + n == data.size();
    out.push_back(last ? 1 : 0);  // BFINAL, block type 00
    out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    out.insert(out.end(), data.begin() + long(pos), data.begin() + long(pos + n));
    pos += n;
  } while (pos < data.size());
  PutBigEndian32(out, cv::Adler32(data.data(), data.size()));
  return out;
}

inline Bytes Signature() { return {137, 80, 78, 71, 13, 10, 26, 10}; }

// Signature, IHDR, the given middle chunks, then IEND.
inline Bytes Png(const Bytes& ihdr, const std::vector<Bytes>& chunks) {
  Bytes out = Signature();
  out.insert(out.end(), ihdr.begin(), ihdr.end());
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  const Bytes end = Chunk("IEND", {});
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

inline uint8_t PaethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

// Filters unfiltered rows (each rowBytes long) with filters[y % filters.size()]
// and returns the scanlines with their filter bytes.
inline Bytes FilterRows(const std::vector<Bytes>& rows, size_t pixelBytes, const std::vector<int>& filters) {
  Bytes out;
  Bytes above(rows.empty() ? 0 : rows[0].size(), 0);
  for (size_t y = 0; y < rows.size(); ++y) {
    const Bytes& row = rows[y];
    const int f = filters[y % filters.size()];
    out.push_back(uint8_t(f));
    for (size_t i = 0; i < row.size(); ++i) {
      const int a = i >= pixelBytes ? row[i - pixelBytes] : 0;
      const int b = above[i];
      const int c = i >= pixelBytes ? above[i - pixelBytes] : 0;
      int predicted = 0;
      if (f == 1) predicted = a;
      if (f == 2) predicted = b;
      if (f == 3) predicted = (a + b) / 2;
      if (f == 4) predicted = PaethPredictor(a, b, c);
      out.push_back(uint8_t(row[i] - predicted));
    }
    above = row;
  }
  return out;
}

// An image's pixels as RGBA, top row first.
inline Bytes TopDownRgba(const cv::Image& image) {
  Bytes out;
  for (int32_t y = image.height - 1; y >= 0; --y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  }
  return out;
}

// A small deterministic generator (64-bit LCG, high bits) for test content.
struct Lcg {
  uint64_t state;
  explicit Lcg(uint64_t seed) : state(seed) {}
  uint8_t Byte() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint8_t(state >> 56);
  }
};

}  // namespace pngtest
