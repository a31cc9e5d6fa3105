// TIFF stills through libtiff, for the still routines (native_stills.h):
// unsigned 8-bit and 16-bit RGB, RGBA, grey and grey-and-alpha pictures in
// strips or tiles, interleaved or in planes, in any compression libtiff
// decodes, read as OpenImageIO reads them (the first picture's samples as
// stored, top-down, whatever the orientation tag says; 8-bit samples
// widened by 257, 16-bit ones to float as v x (1/65535)), and written as
// its writer writes them (the same tags, the directory before the strips:
// the same bytes but for the date).
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/footage/native_stills.h"

namespace footage::detail::native {
namespace {

// libtiff's first error message for a file, kept for the caller.
int KeepError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* error = static_cast<std::string*>(user);
  // Later messages are dropped, so the text that names the original failure is not overwritten by
  // its consequences.
  if (!error->empty()) return 1;
  char text[512];
  // Text beyond 511 characters is cut off, and the result is still terminated.
  std::vsnprintf(text, sizeof text, format, args);
  *error = module && *module ? std::string(module) + ": " + text : std::string(text);
  return 1;
}
// A nonzero return tells libtiff the message has been dealt with, so warnings do not go on to its
// global handler.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The handle keeps the address of error for later messages, so the string must outlive the
// returned TIFF*. The caller owns the handle and closes it; on null, error holds a reason.
TIFF* Open(const std::string& path, const char* mode, std::string& error) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
  TIFF* tif = TIFFOpenExt(path.c_str(), mode, options);
  // libtiff copies the settings into the handle while opening, so the options can go whether or
  // not the open succeeded.
  TIFFOpenOptionsFree(options);
  if (!tif && error.empty()) error = "cannot open " + path;
  return tif;
}

// Filled by Takes from the tags and then used by Decode for its offsets, so the values must come
// from a picture that Takes accepted.
struct Layout {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0, planar = PLANARCONFIG_CONTIG;
  bool tiled = false;
};

// The layout of the file's first picture when the reader below takes it.
bool Takes(TIFF* tif, Layout& layout) {
  uint16_t format = SAMPLEFORMAT_UINT, photometric = 0, compression = COMPRESSION_NONE;
  // The Defaulted calls supply the TIFF default when a tag is absent. A file without a bit depth
  // therefore counts as 1-bit and is refused below.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  // These three tags have no default to fall back on, so a file lacking one of them is refused.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || !TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height))
    return false;
  layout.tiled = TIFFIsTiled(tif) != 0;
  // The sample count must fit the colour model: RGB with 5 samples or grey with 3 is turned down,
  // as are palette and CMYK pictures.
  const bool colour = photometric == PHOTOMETRIC_RGB && (layout.samples == 3 || layout.samples == 4);
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (layout.samples == 1 || layout.samples == 2);
  // Asking whether the codec is configured refuses a compression this libtiff was built without
  // now, rather than halfway through decoding.
  return format == SAMPLEFORMAT_UINT && (layout.bits == 8 || layout.bits == 16) && (colour || grey) &&
         compression != COMPRESSION_OJPEG && TIFFIsCODECConfigured(compression) && layout.width > 0 &&
         layout.height > 0 && (layout.planar == PLANARCONFIG_CONTIG || layout.planar == PLANARCONFIG_SEPARATE);
}

// open must succeed before read_image, which relies on tif_ and layout_. After a refused layout
// the handle stays open until the destructor closes it. error_ also receives libtiff's own
// messages for this handle.
class TiffInput final : public ImageInput {
 public:
  ~TiffInput() override {
    if (tif_) TIFFClose(tif_);
  }

  bool open(const std::string& path, ImageSpec& spec, const ImageSpec&) override {
    tif_ = Open(path, "r", error_);
    if (!tif_) return false;
    if (!Takes(tif_, layout_)) {
      error_ = "a TIFF layout read through OpenImageIO";
      return false;
    }
    spec = ImageSpec(int(layout_.width), int(layout_.height), layout_.samples,
                     layout_.bits == 8 ? TypeDesc::UINT8 : TypeDesc::UINT16);
    // Alpha is the last sample when there is one: index 1 for grey and alpha, 3 for RGBA, and -1
    // for one or three samples.
    spec.alpha_channel = layout_.samples == 2 || layout_.samples == 4 ? layout_.samples - 1 : -1;
    spec.attribute("oiio:BitsPerSample", int(layout_.bits));
    return true;
  }

  // Decodes the whole picture at its stored depth, then copies channels chbegin up to but not
  // including chend into data, tightly packed. The range must lie within the stored samples, and
  // data must hold width x height x (chend - chbegin) values of the requested type.
  bool read_image(int, int, int chbegin, int chend, TypeDesc type, void* data) override {
    const bool wide = layout_.bits == 16;
    // 16-bit samples are not narrowed here, so asking for 8 bits is accepted for 8-bit files
    // alone.
    if (!(type == TypeDesc::UINT16 || type == TypeDesc::FLOAT || (type == TypeDesc::UINT8 && !wide))) {
      error_ = "TIFF samples are read at their depth, at 16 bits or as float";
      return false;
    }
    std::vector<uint8_t> stored;
    if (!Decode(stored)) return false;
    const size_t pixels = size_t(layout_.width) * layout_.height;
    const size_t n = layout_.samples, out = size_t(chend - chbegin);
    const uint8_t* bytes = stored.data();
    // libtiff has already swapped 16-bit samples to the machine's byte order while decoding, so
    // they can be read as plain words.
    const uint16_t* words = reinterpret_cast<const uint16_t*>(stored.data());
    for (size_t p = 0; p < pixels; ++p)
      for (size_t c = 0; c < out; ++c) {
        // The input steps by all stored samples, the output by the requested ones. For RGBA read
        // as channels 0 to 3, channel 1 of pixel 2 comes from 2 x 4 + 0 + 1 = 9 and goes to 2 x 3
        // + 1 = 7.
        const size_t in = p * n + size_t(chbegin) + c, o = p * out + c;
        const uint32_t v = wide ? words[in] : bytes[in];
        // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 128 becomes
        // 32896; full white stays full white.
        if (type == TypeDesc::UINT8) static_cast<uint8_t*>(data)[o] = uint8_t(v);
        else if (type == TypeDesc::UINT16) static_cast<uint16_t*>(data)[o] = uint16_t(wide ? v : v * 257);
        else static_cast<float*>(data)[o] = float(v) * (wide ? 1.0f / 65535.0f : 1.0f / 255.0f);
      }
    return true;
  }

 private:
  // The picture's samples interleaved, top-down, as stored.
  bool Decode(std::vector<uint8_t>& stored) {
    const size_t sampleBytes = layout_.bits / 8, n = layout_.samples;
    const size_t rowBytes = size_t(layout_.width) * n * sampleBytes;
    stored.resize(rowBytes * layout_.height);
    const bool planes = layout_.planar == PLANARCONFIG_SEPARATE;
    // A strip or tile holds one sample a pixel in planes, all of them otherwise.
    const size_t unitSamples = planes ? 1 : n;
    // A strip spans the full picture width, so this starting value stands for strips and is
    // replaced for tiles.
    uint32_t unitWidth = layout_.width, unitHeight = 0;
    if (layout_.tiled) {
      TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &unitWidth);
      TIFFGetField(tif_, TIFFTAG_TILELENGTH, &unitHeight);
    } else {
      TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &unitHeight);
      // Without the tag, the default is the largest 32-bit number, meaning one strip for the whole
      // picture; the clamp turns that into the picture's height.
      unitHeight = std::min(unitHeight, layout_.height);
    }
    // These are the loop steps below, and a step of zero would never reach the end.
    if (unitWidth == 0 || unitHeight == 0) {
      error_ = "no tile or strip size";
      return false;
    }
    const tmsize_t unitSize = layout_.tiled ? TIFFTileSize(tif_) : TIFFStripSize(tif_);
    if (unitSize <= 0) {
      error_ = "no tile or strip size";
      return false;
    }
    // One buffer serves for each strip or tile in turn, so its contents must be copied out before
    // the next read.
    std::vector<uint8_t> unit(static_cast<size_t>(unitSize));
    for (uint16_t plane = 0; plane < (planes ? n : 1); ++plane)
      for (uint32_t y0 = 0; y0 < layout_.height; y0 += unitHeight)
        for (uint32_t x0 = 0; x0 < layout_.width; x0 += unitWidth) {
          // The strip or tile number is worked out from the position and the plane, so the loops
          // need not follow the order in the file.
          const tmsize_t got =
              layout_.tiled ? TIFFReadEncodedTile(tif_, TIFFComputeTile(tif_, x0, y0, 0, plane), unit.data(), unitSize)
                            : TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, y0, plane), unit.data(), unitSize);
          if (got < 0) {
            // libtiff's own message, if it gave one, is more precise and is kept.
            if (error_.empty()) error_ = "cannot decode its picture data";
            return false;
          }
          // Units at the right and bottom edges can reach past the picture, so the copy is
          // clipped. At width 100 with 64-wide tiles, the second tile starts at 64 and gives 36
          // columns.
          const uint32_t rows = std::min(unitHeight, layout_.height - y0);
          const uint32_t columns = std::min(unitWidth, layout_.width - x0);
          // Based on the full unit width, not the clipped columns, because tiles at the edge are
          // stored with their padding.
          const size_t unitRow = size_t(unitWidth) * unitSamples * sampleBytes;
          for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* from = unit.data() + r * unitRow;
            uint8_t* to = stored.data() + size_t(y0 + r) * rowBytes + size_t(x0) * n * sampleBytes;
            if (!planes) {
              std::memcpy(to, from, size_t(columns) * n * sampleBytes);
              continue;
            }
            // Each plane fills one sample slot of the interleaved pixels and leaves the others to
            // the other passes. In 8-bit RGB, plane 1 puts x = 2 at byte 2 x 3 + 1 = 7 of the row.
            for (uint32_t x = 0; x < columns; ++x)
              std::memcpy(to + (size_t(x) * n + plane) * sampleBytes, from + size_t(x) * sampleBytes, sampleBytes);
          }
        }
    return true;
  }

  TIFF* tif_ = nullptr;
  Layout layout_;
};

// OpenImageIO's writer: this many rows a strip, uncompressed.
constexpr uint32_t kRowsPerStrip = 32;

// The calls go open, write_image, close. close is where failure to finish the file is reported;
// the destructor also closes the handle, but has no way to return a result.
class TiffOutput final : public ImageOutput {
 public:
  ~TiffOutput() override {
    if (tif_) TIFFClose(tif_);
  }
  const char* format_name() const override { return "tiff"; }

  bool open(const std::string& file, const ImageSpec& spec) override {
    const bool wide = spec.format == TypeDesc::UINT16;
    // Anything else is refused before Open, so an unsupported request does not create or truncate
    // the file.
    if ((spec.nchannels != 3 && spec.nchannels != 4) || (!wide && spec.format != TypeDesc::UINT8) ||
        spec.get_string_attribute("compression", "none") != "none") {
      error_ = "TIFF pictures are written as uncompressed 8-bit or 16-bit RGB or RGBA";
      return false;
    }
    // write_image takes its row size, height and sample type from this copy.
    spec_ = spec;
    tif_ = Open(file, "w", error_);
    if (!tif_) return false;
    TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, uint32_t(spec.width));
    TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, uint32_t(spec.height));
    TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, uint16_t(wide ? 16 : 8));
    TIFFSetField(tif_, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_UINT));
    TIFFSetField(tif_, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif_, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spec.nchannels));
    TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    if (spec.nchannels == 4) {
      // A fourth channel must be declared as an extra sample. The attribute decides whether
      // readers take the colours as independent of alpha or as already multiplied by it; without
      // it they are marked as multiplied.
      const uint16_t extra = spec.get_int_attribute("oiio:UnassociatedAlpha") ? EXTRASAMPLE_UNASSALPHA
                                                                             : EXTRASAMPLE_ASSOCALPHA;
      TIFFSetField(tif_, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    // libtiff copies the string, so the temporary may vanish after this statement.
    TIFFSetField(tif_, TIFFTAG_DATETIME, DateTimeNow().c_str());
    // The directory goes first, the strips after it (rewritten in place
    // with their offsets when the file is closed).
    if (!TIFFCheckpointDirectory(tif_)) {
      if (error_.empty()) error_ = "cannot write the TIFF directory";
      return false;
    }
    return true;
  }

  bool write_image(TypeDesc type, const void* data) override {
    // No conversion happens here: the data must have the type given to open, tightly packed and
    // top-down.
    if (!tif_ || type != spec_.format) {
      error_ = "TIFF samples are written at the file's depth";
      return false;
    }
    const size_t rowBytes = size_t(spec_.width) * size_t(spec_.nchannels) * type.size();
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t y = 0, strip = 0; y < uint32_t(spec_.height); y += kRowsPerStrip, ++strip) {
      // The last strip may be shorter: a height of 70 gives strips of 32, 32 and 6 rows.
      const uint32_t rows = std::min(kRowsPerStrip, uint32_t(spec_.height) - y);
      // Written in the machine's byte order, so libtiff leaves the samples as they are.
      void* rowsData = const_cast<uint8_t*>(bytes + size_t(y) * rowBytes);
      if (TIFFWriteEncodedStrip(tif_, strip, rowsData, tmsize_t(size_t(rows) * rowBytes)) < 0) {
        if (error_.empty()) error_ = "cannot write its picture data";
        return false;
      }
    }
    return true;
  }

  bool close() override {
    // Closing twice, or without an open file, counts as success.
    if (!tif_) return true;
    // The result is taken before TIFFClose, which returns nothing. The handle is released even on
    // failure, and clearing tif_ keeps the destructor from closing it again.
    const bool flushed = TIFFWriteDirectory(tif_) == 1 && TIFFFlush(tif_) == 1;
    TIFFClose(tif_);
    tif_ = nullptr;
    if (!flushed && error_.empty()) error_ = "cannot finish the TIFF file";
    return flushed;
  }

 private:
  ImageSpec spec_;
  TIFF* tif_ = nullptr;
};

}  // namespace

std::unique_ptr<ImageInput> CreateTiffInput() { return std::make_unique<TiffInput>(); }
std::unique_ptr<ImageOutput> CreateTiffOutput() { return std::make_unique<TiffOutput>(); }

// Uses the same Takes test as TiffInput::open, so both agree on which layouts are accepted. It
// looks at the tags without decoding samples, so a file with damaged picture data can pass here
// and still fail in read_image.
bool TiffReadsStill(const std::string& path) {
  // Declared before the handle because Open ties it to the handle as the place for messages; its
  // text is dropped, as the caller gets a plain yes or no.
  std::string ignored;
  TIFF* tif = Open(path, "r", ignored);
  if (!tif) return false;
  Layout layout;
  const bool takes = Takes(tif, layout);
  TIFFClose(tif);
  return takes;
}

}  // namespace footage::detail::native
