// TIFF files and the depth their header claims: genuine 8-bit files of every
// compression and strip layout libtiff writes read as they are; 16-bit files
// whose BitsPerSample tag was patched to 8 are refused with one line.
#include <tiffio.h>

#include <cstring>

#include "tests/unit/footage/footage_fixture.h"

namespace {

using namespace footagetest;

// One row of the table that drives both tests. The name becomes part of the written file's name
// and, with dashes replaced, the test's name, so it must be unique.
struct Layout {
  const char* name;
  uint16_t compression;
  uint16_t predictor;  // 1 none, 2 horizontal differencing
  // A value above the frame height, such as 1000, puts the whole frame in one strip.
  uint32_t rowsPerStrip;  // 0: tiles of 16 x 16
  uint16_t channels;
};

// Every compression Debian's libtiff writes losslessly, with and without the
// predictor, one row, two, an odd count and the whole frame per strip, tiles.
const Layout kLayouts[] = {
    {"none-1", COMPRESSION_NONE, 1, 1, 4},         {"none-3", COMPRESSION_NONE, 1, 3, 3},
    {"none-all", COMPRESSION_NONE, 1, 1000, 4},    {"none-tiles", COMPRESSION_NONE, 1, 0, 4},
    {"lzw-1", COMPRESSION_LZW, 1, 1, 4},           {"lzw-3-pred", COMPRESSION_LZW, 2, 3, 3},
    {"lzw-all", COMPRESSION_LZW, 1, 1000, 4},      {"lzw-tiles-pred", COMPRESSION_LZW, 2, 0, 4},
    {"zip-2", COMPRESSION_ADOBE_DEFLATE, 1, 2, 4}, {"zip-3-pred", COMPRESSION_ADOBE_DEFLATE, 2, 3, 4},
    {"zip-all-pred", COMPRESSION_ADOBE_DEFLATE, 2, 1000, 3}, {"zip-tiles", COMPRESSION_ADOBE_DEFLATE, 1, 0, 4},
    {"packbits-1", COMPRESSION_PACKBITS, 1, 1, 4}, {"packbits-5", COMPRESSION_PACKBITS, 1, 5, 3},
    {"packbits-all", COMPRESSION_PACKBITS, 1, 1000, 4}, {"packbits-tiles", COMPRESSION_PACKBITS, 1, 0, 3},
    {"zstd-3-pred", COMPRESSION_ZSTD, 2, 3, 4},    {"zstd-tiles", COMPRESSION_ZSTD, 1, 0, 3},
    {"lzma-1", COMPRESSION_LZMA, 1, 1, 4},         {"lzma-all-pred", COMPRESSION_LZMA, 2, 1000, 4},
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

// Neither side is a multiple of 16, so tiles cover the frame as 3 by 2 with partly filled ones at
// the right and bottom. 21 rows at 5 per strip leave a last strip of one row.
constexpr uint32_t kWidth = 37, kHeight = 21;

// Top-down interleaved samples of `bytes` (1 or 2) bytes, native order.
std::vector<uint8_t> Samples(uint16_t channels, int bytes) {
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * channels * size_t(bytes));
  // The fixed seed makes equal arguments give equal samples; the unsigned arithmetic wraps by
  // definition.
  uint32_t state = 12345u + channels;
  for (uint8_t& b : out) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    b = uint8_t(state >> 24);
  }
  return out;
}

// A TIFF written by libtiff, samples of `bits` bits.
void WriteTiff(const std::string& path, const Layout& l, uint16_t bits, const std::vector<uint8_t>& samples) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.channels);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
  // The predictor tag belongs to the codec, so libtiff accepts it only after the compression is
  // set, and not for none or PackBits.
  if (l.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
  // RGB accounts for three samples; the fourth has to be declared, here as alpha that is not
  // multiplied into the colour.
  if (l.channels == 4) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // Bytes per row: 37 x 4 channels is 148 at 8 bits and 296 at 16.
  const size_t row = size_t(kWidth) * l.channels * (bits / 8);
  if (l.rowsPerStrip == 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    const size_t pixel = size_t(l.channels) * (bits / 8);
    // The size follows from the tags set above: 16 x 16 x 4 is 1024 bytes at 8 bits, twice that at
    // 16.
    std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
    for (uint32_t ty = 0; ty < kHeight; ty += 16)
      for (uint32_t tx = 0; tx < kWidth; tx += 16) {
        // Edge tiles are stored at full size. The one at tx 32 holds only 5 frame columns, and
        // without clearing, the rest would keep the previous tile's bytes.
        std::fill(tile.begin(), tile.end(), 0);
        for (uint32_t y = ty; y < std::min(ty + 16, kHeight); ++y)
          for (uint32_t x = tx; x < std::min(tx + 16, kWidth); ++x)
            std::memcpy(&tile[((y - ty) * 16 + (x - tx)) * pixel], &samples[y * row + x * pixel], pixel);
        ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
      }
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
    std::vector<uint8_t> line(row);
    for (uint32_t y = 0; y < kHeight; ++y) {
      std::memcpy(line.data(), &samples[y * row], row);  // libtiff may change the row it is given
      ASSERT_EQ(TIFFWriteScanline(tif, line.data(), y, 0), 1);
    }
  }
  // Closing flushes the last strip and writes the directory, so the file can be read or patched
  // only after this.
  TIFFClose(tif);
}

class TiffDepth : public FootageTest, public ::testing::WithParamInterface<Layout> {};

// Reads the same frame through both the 8-bit and the deep overload and checks each against the
// samples written.
TEST_P(TiffDepth, GenuineEightBitFilesReadAsWritten) {
  const Layout& l = GetParam();
  const std::vector<uint8_t> samples = Samples(l.channels, 1);
  const std::string path = Path(std::string(l.name) + ".tif");
  WriteTiff(path, l, 8, samples);
  const auto source = footage::OpenSource(path);
  EXPECT_FALSE(source->deep()) << l.name;
  cv::Image image;
  cv::DeepImage deep;
  source->Read(0, image);
  source->Read(0, deep);
  ASSERT_EQ(image.width, int(kWidth));
  ASSERT_EQ(deep.height, int(kHeight));
  // Counted rather than asserted per channel, so a broken layout gives one failure instead of
  // thousands.
  size_t mismatches = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint8_t* s = &samples[(y * kWidth + x) * l.channels];
      // The file stores RGB order; a file without alpha must read as opaque.
      const uint8_t want[4] = {s[2], s[1], s[0], l.channels == 4 ? s[3] : uint8_t(255)};  // BGRA
      // Images are held bottom row first: file row 0 is expected at image row 20.
      const uint8_t* got = image.At(int(x), int(kHeight - 1 - y));
      const uint16_t* wide = deep.At(int(x), int(kHeight - 1 - y));
      // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 0 stays 0.
      for (int c = 0; c < 4; ++c) mismatches += got[c] != want[c] || wide[c] != want[c] * 257;
    }
  EXPECT_EQ(mismatches, 0u) << l.name;
}

TEST_P(TiffDepth, SixteenBitDataUnderAnEightBitHeaderIsRefused) {
  const Layout& l = GetParam();
  const std::string path = Path(std::string(l.name) + "-claims8.tif");
  // The data is written as true 16-bit samples; only the tag is altered afterwards, so the strips
  // or tiles hold twice the bytes the header implies.
  WriteTiff(path, l, 16, Samples(l.channels, 2));
  PatchBitsPerSample(path, 8);
  // Opening and reading share the lambda, so the refusal may come from either step.
  const std::string eight = ErrorOf([&] {
    cv::Image image;
    footage::OpenSource(path)->Read(0, image);
  });
  const std::string deep = ErrorOf([&] {
    cv::DeepImage image;
    footage::OpenSource(path)->Read(0, image);
  });
  EXPECT_NE(eight.find(path + ": the header claims 8 bits per sample, but the data holds 16 bits per sample; not read"),
            std::string::npos)
      << eight;
  // The refusal must not depend on the depth the caller asks for.
  EXPECT_EQ(deep, eight);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffDepth, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) {
                           // GoogleTest allows only letters, digits and underscores here:
                           // "lzw-3-pred" becomes "lzw_3_pred".
                           std::string name = i.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
