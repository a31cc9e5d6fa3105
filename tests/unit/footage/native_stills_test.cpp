// EXR, TIFF and DPX stills through OpenEXR, libtiff and our DPX codec
// against the same files through OpenImageIO: a table of files written by OpenImageIO and oiiotool
// in the layouts and sample types farm footage comes in, read both ways
// (8-bit and 16-bit frames, headers, clamping counts) with every sample
// compared; and the files each way writes, read back equal and alike.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/unit/footage/footage_fixture.h"
#include "tools/footage/internal.h"

namespace {

using namespace footagetest;
namespace fd = footage::detail;

const fd::CodecTable& Native() { return fd::Codecs(fd::CodecModule::kStills); }
const fd::CodecTable& ImageIO() { return fd::Codecs(fd::CodecModule::kImageIO); }

// Samples of every kind a format's type holds: for half, every bit pattern
// in turn (NaN, infinities, negatives and values over 1 included); for the
// others a spread from a seed with 0 and full in it.
std::vector<uint8_t> Samples(OIIO::TypeDesc type, size_t count, unsigned seed) {
  std::vector<uint8_t> bytes(count * type.size());
  uint32_t state = seed * 2654435761u + 7;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    if (type == OIIO::TypeDesc::HALF) {
      const uint16_t bits = uint16_t(i * 40503u + seed);  // odd step: every pattern once per 65536
      std::memcpy(&bytes[i * 2], &bits, 2);
    } else if (type == OIIO::TypeDesc::FLOAT) {
      const float v = float(int(state >> 8) % 2600 - 300) / 2000.0f;  // -0.15 .. 1.15
      std::memcpy(&bytes[i * 4], &v, 4);
    } else if (type == OIIO::TypeDesc::UINT16) {
      const uint16_t v = i < 2 ? uint16_t(i ? 65535 : 0) : uint16_t(i * 40503u + (state >> 20));
      std::memcpy(&bytes[i * 2], &v, 2);
    } else {
      bytes[i] = i < 2 ? uint8_t(i ? 255 : 0) : uint8_t(state >> 24);
    }
  }
  return bytes;
}

struct FileCase {
  const char* name;
  int width, height, channels;
  OIIO::TypeDesc type;
  // Attributes the writer is given, "name=value" (an int where it parses as one).
  std::vector<std::string> attributes;
  bool native;  // whether the OpenEXR/libtiff module takes the file
  int x = 0, y = 0;      // the data window's origin
  int tile = 0;          // tile size, 0 for scanlines or strips
  bool alphaFloat = false;  // EXR: a float A beside half R, G, B
};

void WriteWithImageIO(const std::string& path, const FileCase& c, unsigned seed) {
  OIIO::ImageSpec spec(c.width, c.height, c.channels, c.type);
  spec.x = c.x;
  spec.y = c.y;
  if (c.tile) spec.tile_width = spec.tile_height = c.tile;
  if (c.channels == 1 && std::strstr(c.name, ".exr")) spec.channelnames = {"Y"};
  if (c.alphaFloat) spec.channelformats = {OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF,
                                           OIIO::TypeDesc::FLOAT};
  for (const std::string& a : c.attributes) {
    const size_t eq = a.find('=');
    const std::string key = a.substr(0, eq), value = a.substr(eq + 1);
    char* end = nullptr;
    const long number = std::strtol(value.c_str(), &end, 10);
    if (*end == '\0') spec.attribute(key, int(number));
    else spec.attribute(key, value);
  }
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out && out->open(path, spec)) << path << ": " << OIIO::geterror();
  const size_t pixels = size_t(c.width) * size_t(c.height);
  if (c.alphaFloat) {
    // Native per-channel layout: three halves and a float a pixel.
    const std::vector<uint8_t> h = Samples(OIIO::TypeDesc::HALF, pixels * 3, seed);
    const std::vector<uint8_t> f = Samples(OIIO::TypeDesc::FLOAT, pixels, seed);
    std::vector<uint8_t> data(pixels * 10);
    for (size_t p = 0; p < pixels; ++p) {
      std::memcpy(&data[p * 10], &h[p * 6], 6);
      std::memcpy(&data[p * 10 + 6], &f[p * 4], 4);
    }
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UNKNOWN, data.data())) << out->geterror();
  } else {
    const std::vector<uint8_t> data = Samples(c.type, pixels * size_t(c.channels), seed);
    ASSERT_TRUE(out->write_image(c.type, data.data())) << out->geterror();
  }
  ASSERT_TRUE(out->close());
}

void ExpectSameReads(const std::string& path, const std::string& format) {
  constexpr uint64_t kLimit = 1u << 26;
  const fd::StillHeader a = Native().readStillHeader(format, path, path, kLimit);
  const fd::StillHeader b = ImageIO().readStillHeader(format, path, path, kLimit);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.deep, b.deep);
  EXPECT_EQ(a.bits, b.bits);

  cv::Image eightA, eightB;
  EXPECT_EQ(Native().readStill(format, path, path, kLimit, nullptr, eightA),
            ImageIO().readStill(format, path, path, kLimit, nullptr, eightB));
  EXPECT_EQ(eightA.width, eightB.width);
  EXPECT_EQ(eightA.height, eightB.height);
  EXPECT_TRUE(eightA.pixels == eightB.pixels) << "8-bit samples differ";

  // The default colour rule, none, and a named space.
  for (const char* space : {"", "raw", "sRGB"}) {
    cv::DeepImage deepA, deepB;
    fd::DeepReadCounts countsA, countsB;
    Native().readStillDeep(format, path, path, kLimit, nullptr, deepA, countsA, space);
    ImageIO().readStillDeep(format, path, path, kLimit, nullptr, deepB, countsB, space);
    EXPECT_TRUE(deepA.samples == deepB.samples) << "16-bit samples differ, colour space '" << space << "'";
    EXPECT_EQ(countsA.clamped, countsB.clamped) << space;
    EXPECT_EQ(countsA.notFinite, countsB.notFinite) << space;
    EXPECT_EQ(countsA.assumedLinear, countsB.assumedLinear) << space;
  }
}

TEST_F(FootageTest, ExrAndTiffFilesReadAsOpenImageIOReadsThem) {
  using T = OIIO::TypeDesc;
  const FileCase cases[] = {
      {"half-rgba-piz.exr", 128, 128, 4, T::HALF, {"compression=piz"}, true},
      {"half-rgb-zip.exr", 37, 21, 3, T::HALF, {"compression=zip"}, true},
      {"float-rgba-none.exr", 33, 17, 4, T::FLOAT, {"compression=none"}, true},
      {"float-rgb-pxr24.exr", 20, 12, 3, T::FLOAT, {"compression=pxr24"}, true},
      {"half-y-rle.exr", 256, 64, 1, T::HALF, {"compression=rle"}, true},
      {"half-rgba-b44.exr", 40, 24, 4, T::HALF, {"compression=b44"}, true},
      {"half-rgba-dwaa.exr", 40, 24, 4, T::HALF, {"compression=dwaa"}, true},
      {"window.exr", 30, 20, 4, T::HALF, {"compression=zips"}, true, 7, -5},
      {"tiled.exr", 50, 35, 4, T::HALF, {"compression=piz"}, true, 0, 0, 16},
      {"decreasing.exr", 24, 18, 4, T::FLOAT, {"openexr:lineOrder=decreasingY"}, true},
      {"half-rgb-float-a.exr", 26, 14, 4, T::HALF, {}, true, 0, 0, 0, true},
      {"rgba-z.exr", 16, 8, 5, T::HALF, {}, false},
      {"rgba8-none.tif", 45, 33, 4, T::UINT8, {"compression=none"}, true},
      {"rgb8-lzw.tif", 45, 33, 3, T::UINT8, {"compression=lzw"}, true},
      {"grey8-zip.tif", 70, 9, 1, T::UINT8, {"compression=zip"}, true},
      {"greyalpha16-none.tif", 31, 29, 2, T::UINT16, {"compression=none"}, true},
      {"rgba16-every-value.tif", 128, 128, 4, T::UINT16, {"compression=none"}, true},
      {"rgb16-lzw.tif", 64, 40, 3, T::UINT16, {"compression=lzw"}, true},
      {"rgba16-zip-strips-of-5.tif", 39, 23, 4, T::UINT16, {"compression=zip", "tiff:RowsPerStrip=5"}, true},
      {"rgba8-packbits.tif", 40, 30, 4, T::UINT8, {"compression=packbits"}, true},
      {"rgb8-planes.tif", 41, 19, 3, T::UINT8, {"planarconfig=separate", "compression=lzw"}, true},
      {"rgba16-planes.tif", 41, 19, 4, T::UINT16, {"planarconfig=separate"}, true},
      {"rgba8-tiled.tif", 70, 50, 4, T::UINT8, {"compression=zip"}, true, 0, 0, 32},
      {"rgba16-tiled-planes.tif", 70, 50, 4, T::UINT16, {"planarconfig=separate"}, true, 0, 0, 16},
      {"rotated.tif", 20, 10, 4, T::UINT8, {"Orientation=3"}, true},
      {"premultiplied.tif", 20, 10, 4, T::UINT8, {"oiio:UnassociatedAlpha=0"}, true},
      {"rgb8-jpeg.tif", 40, 24, 3, T::UINT8, {"compression=jpeg"}, false},
      {"float.tif", 10, 6, 3, T::FLOAT, {}, false},
  };
  unsigned seed = 1;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    WriteWithImageIO(path, c, seed++);
    const std::string format = std::strstr(c.name, ".exr") ? "openexr" : "tiff";
    ASSERT_EQ(Native().readsStill(format, path), c.native);
    if (c.native) ExpectSameReads(path, format);
  }
}

// Files oiiotool writes, as a compositor's exports would be.
TEST_F(FootageTest, OiiotoolFilesReadAsOpenImageIOReadsThem) {
  const struct {
    const char* name;
    const char* args;
  } files[] = {
      {"ramp.exr", "--pattern fill:topleft=0,0,0,1:topright=1,0,0,1:bottomleft=0,1,2,0:bottomright=-0.5,1,1,0.5 "
                   "64x48 4 -d half --compression piz"},
      {"checker.exr", "--pattern checker:color1=0.1,0.2,0.9,1:color2=1.5,0.3,0.1,0 40x30 4 -d float"},
      {"checker.tif", "--pattern checker:color1=0.1,0.2,0.9,1:color2=0.9,0.3,0.1,0 40x30 4 -d uint16"},
      {"ramp8.tif", "--pattern fill:top=0,0.5,1:bottom=1,0.2,0 33x65 3 -d uint8 --compression lzw"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = Path(f.name);
    const std::string command = std::string("oiiotool ") + f.args + " -o '" + path + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string format = std::strstr(f.name, ".exr") ? "openexr" : "tiff";
    ASSERT_TRUE(Native().readsStill(format, path));
    ExpectSameReads(path, format);
  }
}

// DPX files as OpenImageIO's writer lays them out, in every layout the
// stills module reads (RGB and RGBA; 8, 10, 12 and 16 bits; both byte
// orders; rows of 3n, 3n + 1 and 3n + 2 samples, where a 10-bit row may end
// on a sample alone in its word), and the ones it leaves to OpenImageIO:
// the same headers and samples both ways, the 10-bit rows' last samples
// included. The ramps hold every 16-bit and every 10-bit value.
TEST_F(FootageTest, DpxFilesReadAsOpenImageIOReadsThem) {
  struct DpxCase {
    int width, height, channels, bits;
    const char* endian;   // "" the writer's own (little-endian)
    const char* packing;  // "" the writer's default for the depth
    int step;             // 0: spread samples; else sample i is i x step
    bool native;
  };
  const DpxCase cases[] = {
      {256, 64, 4, 16, "", "", 1, true},      {1024, 1, 4, 10, "", "", 64, true},
      {1024, 1, 4, 10, "big", "", 64, true},  {512, 2, 4, 12, "", "", 16, true},
      {9, 5, 4, 8, "", "", 0, true},          {10, 5, 4, 8, "big", "", 0, true},
      {11, 4, 3, 8, "", "", 0, true},         {9, 5, 3, 16, "big", "", 0, true},
      {10, 5, 4, 16, "", "", 0, true},        {11, 3, 3, 16, "", "", 0, true},
      {9, 5, 4, 10, "", "", 0, true},         {10, 5, 4, 10, "", "", 0, true},
      {11, 5, 4, 10, "big", "", 0, true},     {10, 5, 4, 10, "big", "", 0, true},
      {9, 4, 3, 10, "", "", 0, true},         {10, 4, 3, 10, "big", "", 0, true},
      {11, 4, 3, 10, "", "", 0, true},        {9, 3, 4, 12, "", "", 0, true},
      {10, 3, 4, 12, "big", "", 0, true},     {11, 3, 3, 12, "", "", 0, true},
      {10, 3, 3, 12, "big", "", 0, true},     {10, 5, 4, 10, "", "Filled, method B", 0, false},
      {11, 5, 3, 10, "big", "Filled, method B", 0, false},
  };
  unsigned seed = 1;
  for (const DpxCase& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "-" +
                             std::to_string(c.channels) + "ch-" + std::to_string(c.bits) + "bit-" +
                             (*c.endian ? c.endian : "little") + (*c.packing ? "-methodB" : "") + ".dpx";
    SCOPED_TRACE(name);
    const std::string path = Path(name);
    const OIIO::TypeDesc type = c.bits == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
    OIIO::ImageSpec spec(c.width, c.height, c.channels, type);
    if (c.bits != 8) spec.attribute("oiio:BitsPerSample", c.bits);
    if (*c.endian) spec.attribute("oiio:Endian", c.endian);
    if (*c.packing) spec.attribute("dpx:Packing", c.packing);
    const size_t count = size_t(c.width) * size_t(c.height) * size_t(c.channels);
    std::vector<uint8_t> data = Samples(type, count, seed++);
    if (c.step)
      for (size_t i = 0; i < count; ++i) {
        const uint16_t v = uint16_t(i * size_t(c.step));
        std::memcpy(&data[i * 2], &v, 2);
      }
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, spec)) << OIIO::geterror();
    ASSERT_TRUE(out->write_image(type, data.data())) << out->geterror();
    ASSERT_TRUE(out->close());
    ASSERT_EQ(Native().readsStill("dpx", path), c.native);
    if (c.native) ExpectSameReads(path, "dpx");
  }
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The writers' files: the same samples back through OpenImageIO, and the
// same bytes but for the writing date (EXR's capDate, TIFF's DateTime,
// "YYYY:MM:DD HH:MM:SS" in both), at a small size and at 1920 x 1080 (where
// a TIFF has many strips).
TEST_F(FootageTest, ExrAndTiffOutputsAreOpenImageIOs) {
  const cv::Image eight = Picture(45, 31, 3);
  cv::DeepImage deep(45, 31), wide(1920, 1080);
  for (size_t i = 0; i < deep.samples.size(); ++i) deep.samples[i] = uint16_t(i * 40503u + 11);
  for (size_t i = 0; i < wide.samples.size(); ++i) wide.samples[i] = uint16_t(i * 40503u + 5);
  struct Write {
    const char* extension;
    bool deep, exrFloat;
    const char* colourSpace;
    const cv::DeepImage* frame = nullptr;
  };
  const Write writes[] = {
      {"exr", false, false, ""}, {"exr", true, false, ""},      {"exr", true, true, ""},
      {"exr", true, false, "raw"}, {"exr", true, true, "sRGB"}, {"tif", false, false, ""},
      {"tif", true, false, ""},   {"tiff", true, false, "lin_rec709"}, {"tif", true, false, "", &wide},
      {"exr", true, false, "", &wide},
  };
  int n = 0;
  for (const Write& w : writes) {
    const std::string tag = std::to_string(n++) + "." + w.extension;
    SCOPED_TRACE(tag);
    const std::string mine = Path("native" + tag), theirs = Path("oiio" + tag);
    for (const auto& [path, table] : {std::make_pair(mine, &Native()), std::make_pair(theirs, &ImageIO())}) {
      if (w.deep) table->writeStillDeep(path, path, w.frame ? *w.frame : deep, w.extension, w.exrFloat, 16, w.colourSpace);
      else table->writeStill(path, path, eight, w.extension);
    }
    auto a = OIIO::ImageInput::open(mine);
    auto b = OIIO::ImageInput::open(theirs);
    ASSERT_TRUE(a && b);
    const OIIO::ImageSpec& sa = a->spec();
    const OIIO::ImageSpec& sb = b->spec();
    ASSERT_EQ(sa.width, sb.width);
    ASSERT_EQ(sa.height, sb.height);
    ASSERT_EQ(sa.nchannels, sb.nchannels);
    EXPECT_EQ(sa.format, sb.format);
    EXPECT_EQ(sa.channelnames, sb.channelnames);
    EXPECT_EQ(sa.alpha_channel, sb.alpha_channel);
    // Every attribute but the date, with its value.
    auto attributes = [](const OIIO::ImageSpec& s) {
      std::vector<std::string> list;
      for (const OIIO::ParamValue& p : s.extra_attribs)
        if (p.name() != "DateTime") list.push_back(p.name().string() + "=" + s.metadata_val(p));
      return list;
    };
    EXPECT_EQ(attributes(sa), attributes(sb));
    std::vector<float> pa(size_t(sa.image_pixels()) * size_t(sa.nchannels)), pb(pa.size());
    ASSERT_TRUE(a->read_image(0, 0, 0, sa.nchannels, OIIO::TypeDesc::FLOAT, pa.data()));
    ASSERT_TRUE(b->read_image(0, 0, 0, sb.nchannels, OIIO::TypeDesc::FLOAT, pb.data()));
    EXPECT_TRUE(std::memcmp(pa.data(), pb.data(), pa.size() * sizeof(float)) == 0) << "samples differ";
    // The date's place: after capDate's attribute header, or where the text DateTime holds is.
    std::string bytesA = FileBytes(mine), bytesB = FileBytes(theirs);
    auto dateAt = [](const std::string& bytes, const OIIO::ImageSpec& spec) {
      const std::string capDate("capDate\0string\0\x13\0\0\0", 19);
      const size_t at = bytes.find(capDate);
      if (at != std::string::npos) return at + capDate.size();
      return bytes.find(std::string(spec.get_string_attribute("DateTime")) + std::string(1, '\0'));
    };
    const size_t at = dateAt(bytesA, sa);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(dateAt(bytesB, sb), at);
    bytesA.replace(at, 19, 19, '-');
    bytesB.replace(at, 19, 19, '-');
    EXPECT_TRUE(bytesA == bytesB) << "the files differ beyond the date";
  }
}

// DPX outputs at every depth written (8 bits, and 10, 12 and 16 at 16
// bits, with and without a stated space, a 1920 x 1080 frame too) are
// OpenImageIO's files byte for byte: its writer gives them no date.
TEST_F(FootageTest, DpxOutputsAreOpenImageIOs) {
  const cv::Image eight = Picture(45, 31, 3);
  cv::DeepImage deep(46, 31), wide(1920, 1080);
  for (size_t i = 0; i < deep.samples.size(); ++i) deep.samples[i] = uint16_t(i * 40503u + 11);
  for (size_t i = 0; i < wide.samples.size(); ++i) wide.samples[i] = uint16_t(i * 40503u + 5);
  struct Write {
    bool deep;
    int bits;
    const char* colourSpace;
    const cv::DeepImage* frame = nullptr;
  };
  const Write writes[] = {
      {false, 8, ""},         {true, 16, ""},        {true, 10, ""},     {true, 12, ""},
      {true, 16, "sRGB"},     {true, 10, "lin_rec709"}, {true, 16, "raw"}, {true, 10, "", &wide},
      {true, 12, "", &wide},
  };
  int n = 0;
  for (const Write& w : writes) {
    const std::string tag = std::to_string(n++) + ".dpx";
    SCOPED_TRACE(tag);
    const std::string mine = Path("native" + tag), theirs = Path("oiio" + tag);
    for (const auto& [path, table] : {std::make_pair(mine, &Native()), std::make_pair(theirs, &ImageIO())}) {
      if (w.deep) table->writeStillDeep(path, path, w.frame ? *w.frame : deep, "dpx", false, w.bits, w.colourSpace);
      else table->writeStill(path, path, eight, "dpx");
    }
    // The header's file name field (100 bytes at 36) holds each file's own path.
    std::string bytesA = FileBytes(mine), bytesB = FileBytes(theirs);
    ASSERT_GT(bytesA.size(), 8192u);
    ASSERT_EQ(bytesA.find(mine + std::string(1, '\0')), 36u);
    ASSERT_EQ(bytesB.find(theirs + std::string(1, '\0')), 36u);
    bytesA.replace(36, 100, 100, '\0');
    bytesB.replace(36, 100, 100, '\0');
    ASSERT_EQ(bytesA.size(), bytesB.size());
    const size_t differs = size_t(std::mismatch(bytesA.begin(), bytesA.end(), bytesB.begin()).first - bytesA.begin());
    EXPECT_EQ(differs, bytesA.size()) << "the files differ from byte " << differs;
  }
}

}  // namespace
