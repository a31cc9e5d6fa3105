// Decoding: each colour type and bit depth, each filter, files made by
// another encoder, and corrupt or hostile files.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tests/unit/png/png_test_util.h"

using pngtest::Bytes;
using pngtest::Chunk;
using pngtest::Ihdr;
using pngtest::Png;
using pngtest::StoredZlib;

namespace {

// Grey, with an 8-bit tRNS key (2 bytes) or an RGB one (6 bytes).
Bytes Key16(std::initializer_list<uint16_t> samples) {
  Bytes d;
  // The high byte goes first, as PNG stores a tRNS key in 16 bits per sample whatever the bit
  // depth: Key16({17}) gives the bytes 0, 17.
  for (uint16_t s : samples) d.insert(d.end(), {uint8_t(s >> 8), uint8_t(s)});
  return d;
}

// One small image given twice: as packed PNG scanlines without filter bytes, and as the RGBA
// pixels the decoder must produce. An empty plte or trns means that the chunk is left out of the
// file.
struct ColourCase {
  const char* name;
  uint32_t width, height;
  uint8_t bitDepth, colourType;
  std::vector<Bytes> rows;  // unfiltered
  Bytes plte, trns;
  Bytes rgba;  // expected, top row first
};

// A transparency key is compared with the raw sample, before scaling to 8 bits. In grey2_key the
// byte 0x90 holds the 2-bit samples 2 and 1; key 2 clears the alpha of the first pixel, whose
// colour still becomes 2 * 85 = 170.
const ColourCase kColourCases[] = {
    {"grey8", 2, 2, 8, 0, {{0, 255}, {17, 128}}, {}, {},
     {0, 0, 0, 255, 255, 255, 255, 255, 17, 17, 17, 255, 128, 128, 128, 255}},
    // 1, 0, 1, 1, 0, 0, 0, 0 | 0, 1
    {"grey1", 10, 1, 1, 0, {{0xB0, 0x40}}, {}, {},
     {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255,
      0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
    // 0, 1, 2, 3 scaled by 85
    {"grey2", 4, 1, 2, 0, {{0x1B}}, {}, {}, {0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 255}},
    // 0, 15, 7 scaled by 17
    {"grey4", 3, 1, 4, 0, {{0x0F, 0x70}}, {}, {}, {0, 0, 0, 255, 255, 255, 255, 255, 119, 119, 119, 255}},
    {"grey8_key", 2, 1, 8, 0, {{17, 18}}, {}, Key16({17}), {17, 17, 17, 0, 18, 18, 18, 255}},
    {"grey2_key", 2, 1, 2, 0, {{0x90}}, {}, Key16({2}), {170, 170, 170, 0, 85, 85, 85, 255}},
    {"grey_alpha", 2, 1, 8, 4, {{10, 20, 30, 40}}, {}, {}, {10, 10, 10, 20, 30, 30, 30, 40}},
    {"rgb", 2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}}, {}, {}, {1, 2, 3, 255, 4, 5, 6, 255}},
    {"rgb_key", 2, 1, 8, 2, {{1, 2, 3, 4, 5, 6}}, {}, Key16({4, 5, 6}), {1, 2, 3, 255, 4, 5, 6, 0}},
    {"rgba", 1, 2, 8, 6, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {}, {}, {1, 2, 3, 4, 5, 6, 7, 8}},
    // Entries 0 and 1 carry tRNS alphas, entry 2 stays opaque.
    {"palette8_trns", 3, 1, 8, 3, {{2, 0, 1}}, {10, 20, 30, 40, 50, 60, 70, 80, 90}, {0, 128},
     {70, 80, 90, 255, 10, 20, 30, 0, 40, 50, 60, 128}},
    // Indices 3, 2, 1, 0 | 3
    {"palette2", 5, 1, 2, 3, {{0xE4, 0xC0}}, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}, {},
     {4, 4, 4, 255, 3, 3, 3, 255, 2, 2, 2, 255, 1, 1, 1, 255, 4, 4, 4, 255}},
};

// Builds a complete file from a case. The chunk order matters: PNG wants PLTE before tRNS and both
// before IDAT. The filter list is handed to FilterRows, and the default {0} leaves the row bytes
// as they are.
Bytes MakePng(const ColourCase& c, const std::vector<int>& filters = {0}) {
  std::vector<Bytes> chunks;
  if (!c.plte.empty()) chunks.push_back(Chunk("PLTE", c.plte));
  if (!c.trns.empty()) chunks.push_back(Chunk("tRNS", c.trns));
  // Samples per pixel by colour type: 3 for RGB, 2 for grey with alpha, 4 for RGBA, and 1 for grey
  // and palette images.
  const int channels = c.colourType == 2 ? 3 : c.colourType == 4 ? 2 : c.colourType == 6 ? 4 : 1;
  // The distance in bytes to the left neighbour that the Sub, Average and Paeth filters use. PNG
  // rounds it up to 1 when several pixels share a byte; 8 is the largest depth in these cases, so
  // otherwise it equals the channel count.
  const size_t pixelBytes = c.bitDepth < 8 ? 1 : size_t(channels);
  chunks.push_back(Chunk("IDAT", StoredZlib(pngtest::FilterRows(c.rows, pixelBytes, filters))));
  return Png(Ihdr(c.width, c.height, c.bitDepth, c.colourType), chunks);
}

class DecodeColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(DecodeColour, GivesBgraBottomUp) {
  const ColourCase& c = GetParam();
  cv::Image image;
  std::string error;
  ASSERT_TRUE(cv::DecodePng(MakePng(c), image, error)) << error;
  ASSERT_EQ(image.width, int32_t(c.width));
  ASSERT_EQ(image.height, int32_t(c.height));
  // Four bytes per pixel whatever the source type. This must hold before the pointer into the last
  // row is formed below.
  ASSERT_EQ(image.pixels.size(), size_t(c.width) * c.height * 4);
  EXPECT_EQ(pngtest::TopDownRgba(image), c.rgba);
  // The first pixel of the PNG (top left) is in the last row of memory, blue first.
  const uint8_t* topLeft = &image.pixels[size_t(c.height - 1) * c.width * 4];
  // Reads memory directly rather than through TopDownRgba, so the row and channel order is pinned
  // without that helper. Green has index 1 in both orders, so bytes 0 and 2 are the ones that tell
  // BGRA from RGBA.
  EXPECT_EQ(topLeft[0], c.rgba[2]);
  EXPECT_EQ(topLeft[2], c.rgba[0]);
}

// The case name becomes part of the test name, so names in the table must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Types, DecodeColour, ::testing::ValuesIn(kColourCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Random rows of several layouts, filtered with each filter type and with a
// mix of all five, must decode to what the unfiltered rows decode to.
struct FilterLayout {
  const char* name;
  uint32_t width, height;
  uint8_t bitDepth, colourType;
  // Packed length of a row without its filter byte, rounded up to whole bytes: 9 grey pixels of 2
  // bits take 18 bits, hence 3 bytes.
  size_t rowBytes;
};

// The layouts cover left-neighbour distances of 1, 2, 3 and 4 bytes. In the single column the
// whole row is one pixel, so its left neighbours lie before the row and must count as zero.
// Heights of 5 or more leave room for a mix of five filters.
const FilterLayout kFilterLayouts[] = {
    {"grey8", 7, 5, 8, 0, 7},  {"grey2", 9, 5, 2, 0, 3},    {"grey_alpha", 5, 5, 8, 4, 10},
    {"rgb", 5, 6, 8, 2, 15},   {"rgba", 3, 5, 8, 6, 12},    {"single_column_rgba", 1, 6, 8, 6, 4},
};

class DecodeFilters : public ::testing::TestWithParam<FilterLayout> {};

TEST_P(DecodeFilters, AllFiveFiltersAndMixes) {
  const FilterLayout& l = GetParam();
  ColourCase c{l.name, l.width, l.height, l.bitDepth, l.colourType, {}, {}, {}, {}};
  // The seed comes from the layout alone, so a failure repeats with the same bytes on the next
  // run.
  pngtest::Lcg rng(l.width * 131 + l.colourType);
  for (uint32_t y = 0; y < l.height; ++y) {
    Bytes row(l.rowBytes);
    for (auto& v : row) v = rng.Byte();
    c.rows.push_back(row);
  }
  cv::Image reference;
  std::string error;
  // Filter 0 stores the rows unchanged, so this decode involves no prediction and can serve as the
  // reference for the filtered versions.
  ASSERT_TRUE(cv::DecodePng(MakePng(c, {0}), reference, error)) << error;
  // Sets that start with 2, 3 or 4 also test the top row, where Up, Average and Paeth refer to a
  // row above the image that must count as zero.
  const std::vector<std::vector<int>> filterSets = {{1}, {2}, {3}, {4}, {0, 1, 2, 3, 4}, {4, 3, 2, 1}};
  for (const auto& filters : filterSets) {
    cv::Image image;
    ASSERT_TRUE(cv::DecodePng(MakePng(c, filters), image, error)) << error;
    EXPECT_EQ(image.pixels, reference.pixels) << "first filter " << filters[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DecodeFilters, ::testing::ValuesIn(kFilterLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// Files made by another encoder, kept as bytes.
// ImageMagick 6 (zlib): 4 x 3 RGB, filters Sub, Paeth, Paeth, one fixed-code block,
// with gAMA, cHRM, bKGD, tIME and tEXt chunks to skip. Pixel (x, y) is
// (40x + 7y, 50y + 3, 9xy).
const Bytes kMagickRgb = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x08, 0x02, 0x00, 0x00, 0x00, 0x3b, 0x96, 0x39, 0x91, 0x00, 0x00, 0x00,
    0x04, 0x67, 0x41, 0x4d, 0x41, 0x00, 0x00, 0xb1, 0x8f, 0x0b, 0xfc, 0x61, 0x05, 0x00, 0x00, 0x00, 0x20, 0x63,
    0x48, 0x52, 0x4d, 0x00, 0x00, 0x7a, 0x26, 0x00, 0x00, 0x80, 0x84, 0x00, 0x00, 0xfa, 0x00, 0x00, 0x00, 0x80,
    0xe8, 0x00, 0x00, 0x75, 0x30, 0x00, 0x00, 0xea, 0x60, 0x00, 0x00, 0x3a, 0x98, 0x00, 0x00, 0x17, 0x70, 0x9c,
    0xba, 0x51, 0x3c, 0x00, 0x00, 0x00, 0x06, 0x62, 0x4b, 0x47, 0x44, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0xa0,
    0xbd, 0xa7, 0x93, 0x00, 0x00, 0x00, 0x07, 0x74, 0x49, 0x4d, 0x45, 0x07, 0xea, 0x0c, 0x16, 0x10, 0x1d, 0x36,
    0xe7, 0x79, 0x2d, 0xf3, 0x00, 0x00, 0x00, 0x1d, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0x64, 0x60, 0x66,
    0xd0, 0x60, 0x80, 0x22, 0x16, 0x76, 0x23, 0x06, 0x76, 0x06, 0x4e, 0x08, 0x82, 0x73, 0x84, 0xd8, 0x19, 0x84,
    0x00, 0x1c, 0xa3, 0x01, 0x69, 0xd6, 0x6d, 0xd1, 0x50, 0x00, 0x00, 0x00, 0x25, 0x74, 0x45, 0x58, 0x74, 0x64,
    0x61, 0x74, 0x65, 0x3a, 0x63, 0x72, 0x65, 0x61, 0x74, 0x65, 0x00, 0x32, 0x30, 0x32, 0x36, 0x2d, 0x31, 0x32,
    0x2d, 0x32, 0x32, 0x54, 0x31, 0x36, 0x3a, 0x32, 0x39, 0x3a, 0x35, 0x34, 0x2b, 0x30, 0x30, 0x3a, 0x30, 0x30,
    0x19, 0x1e, 0x32, 0xb6, 0x00, 0x00, 0x00, 0x25, 0x74, 0x45, 0x58, 0x74, 0x64, 0x61, 0x74, 0x65, 0x3a, 0x6d,
    0x6f, 0x64, 0x69, 0x66, 0x79, 0x00, 0x32, 0x30, 0x32, 0x36, 0x2d, 0x31, 0x32, 0x2d, 0x32, 0x32, 0x54, 0x31,
    0x36, 0x3a, 0x32, 0x39, 0x3a, 0x35, 0x34, 0x2b, 0x30, 0x30, 0x3a, 0x30, 0x30, 0x68, 0x43, 0x8a, 0x0a, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82
};

// ImageMagick 6 (zlib): 16 x 8 greyscale, filters None, Sub, Paeth, Paeth, Up, Sub,
// Up, Paeth, one dynamic-code block; pixels from LcgGrey().
const Bytes kMagickGrey = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x08, 0x00, 0x00, 0x00, 0x00, 0xd5, 0x1d, 0x20, 0x4b, 0x00, 0x00, 0x00,
    0x50, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x2d, 0xc7, 0x41, 0x71, 0x03, 0x41, 0x10, 0x04, 0x30, 0xd9, 0x75,
    0x00, 0x16, 0xc2, 0x40, 0x6c, 0x08, 0x07, 0xa1, 0x21, 0x2e, 0x84, 0x81, 0xe0, 0x47, 0xa2, 0x9f, 0xec, 0x39,
    0xe7, 0xbc, 0xbb, 0x7b, 0xde, 0x3d, 0xbb, 0xef, 0x67, 0xd1, 0xde, 0x41, 0xe0, 0xa9, 0x3f, 0xc9, 0x34, 0xd1,
    0x47, 0x45, 0x24, 0x73, 0x47, 0xe5, 0xcb, 0x4d, 0x8c, 0xaa, 0xe2, 0xb3, 0x06, 0x5c, 0x9a, 0x91, 0x6f, 0xdd,
    0xff, 0xd3, 0xc8, 0x63, 0x84, 0xaa, 0xf4, 0x6a, 0x7f, 0x3d, 0xb4, 0x23, 0x83, 0x1f, 0xc6, 0xc1, 0xe2, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82
};

// Recomputes the pixels stored in kMagickGrey, top row first. That file is fixed bytes, so the
// seed, the constants and the levels here must stay as they are.
Bytes LcgGrey() {
  const uint8_t levels[3] = {0x10, 0x80, 0xF0};
  Bytes out;
  uint32_t s = 1;
  for (int i = 0; i < 16 * 8; ++i) {
    // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The first step gives
    // 1103527590; its upper half is 16838, and 16838 % 3 = 2 picks 0xF0. The low bits of such a
    // generator repeat quickly, hence the shift.
    s = s * 1103515245u + 12345u;
    out.push_back(levels[(s >> 16) % 3]);
  }
  return out;
}

}  // namespace

TEST(DecodeOtherEncoder, FixedBlockRgbWithAncillaryChunks) {
  cv::Image image;
  std::string error;
  ASSERT_TRUE(cv::DecodePng(kMagickRgb, image, error)) << error;
  ASSERT_EQ(image.width, 4);
  ASSERT_EQ(image.height, 3);
  // Rebuilt from the formula given with the file. The largest values, at x = 3 and y = 2, are 134,
  // 103 and 54, so the casts to a byte lose nothing.
  Bytes expected;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) expected.insert(expected.end(), {uint8_t(40 * x + 7 * y), uint8_t(50 * y + 3), uint8_t(9 * x * y), 255});
  EXPECT_EQ(pngtest::TopDownRgba(image), expected);
}

TEST(DecodeOtherEncoder, DynamicBlockGreyWithMixedFilters) {
  cv::Image image;
  std::string error;
  ASSERT_TRUE(cv::DecodePng(kMagickGrey, image, error)) << error;
  ASSERT_EQ(image.width, 16);
  ASSERT_EQ(image.height, 8);
  Bytes expected;
  // A grey sample fills red, green and blue alike, and without a tRNS chunk the pixel is opaque.
  for (uint8_t v : LcgGrey()) expected.insert(expected.end(), {v, v, v, 255});
  EXPECT_EQ(pngtest::TopDownRgba(image), expected);
}

// A valid 3 x 2 RGB file and ways to break it.
namespace {

// Two rows of nine sample bytes. Filtering puts one byte before each, so the scanlines take 20
// bytes and the filter byte of row 1 sits at offset 10; the cases below index by these numbers.
std::vector<Bytes> Rgb3x2Rows() { return {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}}; }
Bytes Rgb3x2Scanlines() { return pngtest::FilterRows(Rgb3x2Rows(), 3, {0}); }
Bytes Idat(const Bytes& scanlines) { return Chunk("IDAT", StoredZlib(scanlines)); }
// The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, CRC 4), so the
// IDAT chunk starts at offset 33. The closing IEND chunk takes the last 12 bytes. Cases that patch
// or cut this file depend on those positions.
Bytes GoodPng() { return Png(Ihdr(3, 2, 8, 2), {Idat(Rgb3x2Scanlines())}); }

// Palette file of 2 x 1 with a 2-entry palette and the given indices.
Bytes PalettePng(Bytes indices, Bytes plte, std::vector<Bytes> extra = {}) {
  // An empty palette leaves out the PLTE chunk, which is how the missing-palette case is made.
  // Extra chunks go between PLTE and IDAT, the place where tRNS belongs.
  std::vector<Bytes> chunks;
  if (!plte.empty()) chunks.push_back(Chunk("PLTE", plte));
  chunks.insert(chunks.end(), extra.begin(), extra.end());
  // The image has a single row, so one leading zero is the whole filter information.
  indices.insert(indices.begin(), 0);
  chunks.push_back(Idat(indices));
  return Png(Ihdr(2, 1, 8, 3), chunks);
}

// A broken file and the exact message it must give. The maker is a plain function pointer, so the
// lambdas in the table cannot capture anything, and a file is built when its test runs.
struct BadFile {
  const char* name;
  Bytes (*make)();
  const char* error;
};

// Most cases break one thing, so the message shows which check fired. Several bad headers keep the
// 3 x 2 RGB data, which does not fit them; their messages require the header to be rejected before
// the data is measured. The CRC cases hit the last byte of the IDAT CRC (size - 13, just before
// IEND) and the first width byte (offset 16). The 32767 x 32767 case passes the size limit, would
// need about 4.3 GB of pixels, and must fail on its 20 bytes of data.
const BadFile kBadFiles[] = {
    {"empty", [] { return Bytes{}; }, "not a PNG file"},
    {"other_format", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}; }, "not a PNG file"},
    {"bad_crc_in_idat", [] { Bytes f = GoodPng(); f[f.size() - 13] ^= 0x40; return f; }, "bad CRC in chunk IDAT"},
    {"bad_crc_in_ihdr", [] { Bytes f = GoodPng(); f[16] ^= 1; return f; }, "bad CRC in chunk IHDR"},
    {"sixteen_bit", [] { return Png(Ihdr(3, 2, 16, 2), {Idat(Rgb3x2Scanlines())}); }, "16-bit PNG is not supported"},
    {"interlaced", [] { return Png(Ihdr(3, 2, 8, 2, 1), {Idat(Rgb3x2Scanlines())}); }, "interlaced PNG is not supported"},
    {"unknown_interlace", [] { return Png(Ihdr(3, 2, 8, 2, 2), {Idat(Rgb3x2Scanlines())}); }, "unknown PNG interlace method 2"},
    {"colour_type_5", [] { return Png(Ihdr(3, 2, 8, 5), {Idat(Rgb3x2Scanlines())}); }, "unknown PNG colour type 5"},
    {"rgb_4_bit", [] { return Png(Ihdr(3, 2, 4, 2), {Idat(Rgb3x2Scanlines())}); }, "bad bit depth 4 for PNG colour type 2"},
    {"zero_width", [] { return Png(Ihdr(0, 2, 8, 2), {Idat(Rgb3x2Scanlines())}); }, "bad image size 0 x 2"},
    {"wider_than_a_frame", [] { return Png(Ihdr(40000, 2, 8, 2), {Idat(Rgb3x2Scanlines())}); },
     "image of 40000 x 2 is larger than the largest frame (32767 x 32767)"},
    {"huge_size_tiny_data", [] { return Png(Ihdr(32767, 32767, 8, 6), {Idat(Rgb3x2Scanlines())}); },
     "image data is shorter than the image size"},
    {"width_beyond_png_range", [] { return Png(Ihdr(0x80000000u, 1, 8, 2), {Idat(Rgb3x2Scanlines())}); },
     "bad image size 2147483648 x 1"},
    {"ihdr_not_first", [] {
       Bytes f = pngtest::Signature();
       const Bytes text = Chunk("tEXt", {'a', 0, 'b'});
       f.insert(f.end(), text.begin(), text.end());
       const Bytes rest = GoodPng();
       // Skips the second signature, so a proper IHDR does follow and its position is the one
       // thing wrong.
       f.insert(f.end(), rest.begin() + 8, rest.end());
       return f;
     }, "first PNG chunk is not IHDR"},
    {"short_ihdr", [] {
       Bytes f = pngtest::Signature();
       // One byte less than the 13 that IHDR needs.
       const Bytes h = Chunk("IHDR", Bytes(12, 1));
       f.insert(f.end(), h.begin(), h.end());
       return f;
     }, "bad length of chunk IHDR"},
    {"no_iend", [] { Bytes f = GoodPng(); f.resize(f.size() - 12); return f; }, "truncated PNG data"},
    {"no_idat", [] { return Png(Ihdr(3, 2, 8, 2), {}); }, "no image data (IDAT chunk) in PNG"},
    {"idat_split_by_another_chunk", [] {
       // The two parts join into a valid stream, so the tEXt chunk between them is the only fault.
       const Bytes z = StoredZlib(Rgb3x2Scanlines());
       const Bytes a(z.begin(), z.begin() + 10), b(z.begin() + 10, z.end());
       return Png(Ihdr(3, 2, 8, 2), {Chunk("IDAT", a), Chunk("tEXt", {'a', 0}), Chunk("IDAT", b)});
     }, "IDAT chunks are not consecutive"},
    {"unknown_critical_chunk", [] { return Png(Ihdr(3, 2, 8, 2), {Chunk("CRIT", {1}), Idat(Rgb3x2Scanlines())}); },
     "unknown critical chunk CRIT"},
    {"chunk_type_not_letters", [] { return Png(Ihdr(3, 2, 8, 2), {Chunk("ab1d", {}), Idat(Rgb3x2Scanlines())}); },
     "bad PNG chunk type"},
    {"chunk_length_beyond_limit", [] {
       Bytes f = GoodPng();
       // Makes the length at least 2^31, above the PNG limit of 2^31 - 1. The expected message
       // also fixes the order of checks: the limit comes before the comparison with the bytes left
       // in the file, which would report truncation.
       f[33] = 0x80;  // the IDAT length's top byte
       return f;
     }, "bad length of chunk IDAT"},
    {"data_one_byte_short", [] {
       Bytes s = Rgb3x2Scanlines();
       // Leaves 19 of the 20 bytes. The zlib stream is built afterwards from the shortened data,
       // so its own checksum agrees and the length is what fails.
       s.pop_back();
       return Png(Ihdr(3, 2, 8, 2), {Idat(s)});
     }, "image data is shorter than the image size"},
    {"data_one_byte_long", [] {
       Bytes s = Rgb3x2Scanlines();
       s.push_back(0);
       return Png(Ihdr(3, 2, 8, 2), {Idat(s)});
     }, "image data is longer than the image size"},
    {"bad_filter_type", [] {
       Bytes s = Rgb3x2Scanlines();
       // Five is the first value past the filter types 0 to 4. The row number in the message
       // counts from zero.
       s[10] = 5;  // filter byte of row 1
       return Png(Ihdr(3, 2, 8, 2), {Idat(s)});
     }, "bad filter type 5 in row 1"},
    {"bad_adler", [] {
       Bytes z = StoredZlib(Rgb3x2Scanlines());
       // The Adler-32 value ends the zlib stream. The chunk is made after the change, so its CRC
       // covers the damaged byte and the decoder gets as far as the inner checksum.
       z.back() ^= 1;
       return Png(Ihdr(3, 2, 8, 2), {Chunk("IDAT", z)});
     }, "bad Adler-32 checksum in image data"},
    {"missing_plte", [] { return PalettePng({0, 1}, {}); }, "missing PLTE chunk"},
    {"plte_not_triples", [] { return PalettePng({0, 1}, {1, 2, 3, 4}); }, "bad length of chunk PLTE"},
    {"palette_index_out_of_range", [] { return PalettePng({0, 2}, {1, 2, 3, 4, 5, 6}); }, "palette index out of range"},
    {"trns_longer_than_palette", [] { return PalettePng({0, 1}, {1, 2, 3, 4, 5, 6}, {Chunk("tRNS", {1, 2, 3})}); },
     "bad length of chunk tRNS"},
    {"trns_with_alpha_channel", [] {
       // The data is one filter byte and one RGBA pixel, which fits the 1 x 1 header, so the tRNS
       // chunk is the sole reason to refuse.
       return Png(Ihdr(1, 1, 8, 6), {Chunk("tRNS", {0, 0}), Idat({0, 1, 2, 3, 4})});
     }, "tRNS chunk in a PNG with an alpha channel"},
};

class DecodeRejects : public ::testing::TestWithParam<BadFile> {};

TEST_P(DecodeRejects, WithOneLineMessage) {
  cv::Image image;
  std::string error;
  EXPECT_FALSE(cv::DecodePng(GetParam().make(), image, error));
  EXPECT_EQ(error, GetParam().error);
  // A failed decode must not hand back a partly filled pixel buffer.
  EXPECT_EQ(image.pixels.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeRejects, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST(DecodeCorrupt, SkipsAncillaryChunksItDoesNotKnow) {
  cv::Image image;
  std::string error;
  // The lower-case first letter marks a chunk as ancillary in PNG, so a decoder may skip it; CRIT
  // in the table above starts with a capital and must be refused. One skipped chunk stands before
  // the image data and one after it.
  const Bytes f = Png(Ihdr(3, 2, 8, 2), {Chunk("zzZz", {9, 9}), Idat(Rgb3x2Scanlines()), Chunk("tEXt", {'k', 0})});
  ASSERT_TRUE(cv::DecodePng(f, image, error)) << error;
  EXPECT_EQ(image.width, 3);
}

TEST(DecodeCorrupt, EveryTruncationFails) {
  // Covers both a stored and a dynamic-code stream, cut at each length from zero up to one byte
  // short of the whole file.
  for (const Bytes& file : {GoodPng(), kMagickGrey}) {
    for (size_t n = 0; n < file.size(); ++n) {
      cv::Image image;
      std::string error;
      ASSERT_FALSE(cv::DecodePng(Bytes(file.begin(), file.begin() + long(n)), image, error)) << n;
      // A part of the signature, even its first byte alone, counts as a truncated PNG; just the
      // empty input is called a foreign file.
      EXPECT_EQ(error, n == 0 ? "not a PNG file" : "truncated PNG data") << n;
    }
  }
}

TEST(DecodeCorrupt, EveryFlippedByteFails) {
  // Every byte sits in the signature or is covered by a chunk CRC.
  const Bytes good = kMagickGrey;
  for (size_t i = 0; i < good.size(); ++i) {
    Bytes f = good;
    // Flips one bit, so the byte is sure to differ. Which check notices depends on the position,
    // so the test asks for a message without fixing its text.
    f[i] ^= 0x10;
    cv::Image image;
    std::string error;
    EXPECT_FALSE(cv::DecodePng(f, image, error)) << i;
    EXPECT_FALSE(error.empty()) << i;
  }
}

TEST(DecodeCorrupt, GarbledImageDataWithValidCrcNeverCrashes) {
  // Random damage inside the compressed data, with the chunk CRC made valid
  // again, reaches the inflater and the filters; under the sanitizers this
  // shows any out-of-bounds access. Either outcome is fine as long as a
  // success gives a whole image.
  cv::Image source;
  source.width = 23;
  source.height = 9;
  pngtest::Lcg rng(11);
  // One byte in seven is random and the others stay equal for stretches of 40 bytes, which gives
  // the encoder both noise and repetition to work on.
  for (int i = 0; i < 23 * 9 * 4; ++i) source.pixels.push_back(uint8_t(i % 7 == 0 ? rng.Byte() : i / 40));
  const Bytes encoded = cv::EncodePng(source);
  // IHDR takes 25 bytes with its length, type and CRC. The offsets below rely on the encoder
  // writing IDAT directly after it.
  const size_t idatAt = 8 + 25;  // after the signature and IHDR
  const uint32_t idatLength = (uint32_t(encoded[idatAt]) << 24) | (uint32_t(encoded[idatAt + 1]) << 16) |
                              (uint32_t(encoded[idatAt + 2]) << 8) | encoded[idatAt + 3];
  int accepted = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    Bytes f = encoded;
    const int hits = 1 + rng.Byte() % 4;
    for (int h = 0; h < hits; ++h) {
      // Skips the length and type fields. Two random bytes give a number up to 65535, and the
      // remainder keeps the hit inside the compressed data.
      const size_t at = idatAt + 8 + (size_t(rng.Byte()) << 8 | rng.Byte()) % idatLength;
      // The new byte can equal the old one, so a trial may leave the file intact and decode
      // properly.
      f[at] = rng.Byte();
    }
    // A chunk CRC covers the type and the data but not the length, hence the start at offset 4 and
    // the 4 extra bytes.
    const uint32_t crc = cv::Crc32(&f[idatAt + 4], idatLength + 4);
    // Stored high byte first, right behind the data. Without this step the decoder would stop at
    // the CRC and the damage would not reach the inflater.
    for (int k = 0; k < 4; ++k) f[idatAt + 8 + idatLength + k] = uint8_t(crc >> (24 - 8 * k));
    cv::Image image;
    std::string error;
    if (cv::DecodePng(f, image, error)) {
      ++accepted;
      EXPECT_EQ(image.pixels.size(), source.pixels.size());
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  EXPECT_LT(accepted, 3000);  // the Adler-32 check catches nearly all of them
}
