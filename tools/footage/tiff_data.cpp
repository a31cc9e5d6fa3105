// TIFF picture data checked against the file before it is decoded (by our
// libtiff reader or OpenImageIO's). OpenImageIO's TIFF reader fills whatever
// a strip or tile lacks with zeros and reports success, so an uncompressed
// TIFF cut short (an interrupted copy, a full disk) would read as a picture
// whose lower part is black. And a TIFF whose header says 8 bits per sample
// over 16-bit sample data is read by libtiff (and OpenImageIO over it) as the
// first half of each strip, with no message: half the picture, squeezed and
// garbled. Its first strip or tile tells the two apart.
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "tools/footage/internal.h"

namespace footage::detail {
namespace {

// libtiff's messages are not shown: the check says what is wrong itself.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffFile {
  TIFF* tif = nullptr;
  ~TiffFile() {
    if (tif) TIFFClose(tif);
  }
};

[[noreturn]] void Refuse(const std::string& where, int heldBits) {
  throw Error(where + ": the header claims 8 bits per sample, but the data holds " + std::to_string(heldBits) +
              " bits per sample; not read");
}

// The depth check on an open file: 8 bits per sample claimed, the first
// strip or tile checked for twice the bytes.
void CheckClaimedDepth(TIFF* t, const std::string& where, uint64_t maxPixels) {
  uint16_t bits = 0, compression = 0, photometric = 0;
  uint32_t width = 0, height = 0, rowsPerStrip = 0, tileLength = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  // JPEG holds 8 or 12 bits whatever the tag says; subsampled YCbCr strips
  // count blocks of rows, not rows. A frame over the pixel limit is refused
  // by the reader before anything is decoded.
  if (bits != 8 || height == 0 || compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG ||
      photometric == PHOTOMETRIC_YCBCR || uint64_t(width) * height > maxPixels)
    return;
  const bool tiled = TIFFIsTiled(t);
  uint32_t rows = 0;
  if (tiled) {
    TIFFGetField(t, TIFFTAG_TILELENGTH, &tileLength);
    rows = tileLength;
  } else {
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rows = std::min(rowsPerStrip, height);
  }
  const uint64_t rowBytes8 = tiled ? TIFFTileRowSize64(t) : TIFFScanlineSize64(t);
  if (rows == 0 || rowBytes8 == 0) return;
  const uint64_t bytes8 = uint64_t(rows) * rowBytes8;

  if (compression == COMPRESSION_NONE) {
    // Stored as they are: the byte count of the first strip says it.
    int error = 0;
    const uint64_t held = TIFFGetStrileByteCountWithErr(t, 0, &error);
    if (!error && held >= 2 * bytes8) Refuse(where, int(std::min<uint64_t>(held / bytes8, 8)) * 8);
    return;
  }
  // Compressed: the first strip decoded as 16-bit rows, just over the bytes
  // that 8-bit samples make. Genuine 8-bit data runs out before that (libtiff
  // reports too little data, or a short decode); 16-bit data fills it.
  if (!TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16)) return;
  const uint64_t rowBytes16 = tiled ? TIFFTileRowSize64(t) : TIFFScanlineSize64(t);
  const uint64_t want = uint64_t(std::min(rows, rows / 2 + 1)) * rowBytes16;
  if (want <= bytes8) return;
  // The first strip's stored bytes (up to what that decode can use: LZW
  // codes take at most 1.5 times the bytes they stand for), decoded from
  // our own buffer: libtiff's tile reader would cap the output at the tile
  // size the header's depth gave.
  int error = 0;
  const uint64_t stored = std::min(TIFFGetStrileByteCountWithErr(t, 0, &error), 2 * want + 4096);
  if (error || stored == 0) return;
  std::vector<uint8_t> raw, decoded;
  try {
    raw.resize(size_t(stored));
    decoded.resize(size_t(want));
  } catch (const std::bad_alloc&) {
    return;  // the frame's own read reports the memory it lacks
  }
  const tmsize_t read = tiled ? TIFFReadRawTile(t, 0, raw.data(), tmsize_t(stored))
                              : TIFFReadRawStrip(t, 0, raw.data(), tmsize_t(stored));
  if (read <= 0) return;
  if (TIFFReadFromUserBuffer(t, 0, raw.data(), read, decoded.data(), tmsize_t(want))) Refuse(where, 16);
}

}  // namespace

void CheckTiffData(const std::string& path, const std::string& where, uint64_t maxPixels) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return;  // the reader names what is wrong
  const uint64_t fileSize = uint64_t(st.st_size);
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return;
  TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
  TiffFile file;
  file.tif = TIFFOpenExt(path.c_str(), "r", options);
  TIFFOpenOptionsFree(options);
  if (!file.tif) return;  // OpenImageIO reports a file libtiff cannot open
  TIFF* tif = file.tif;
  const bool tiled = TIFFIsTiled(tif) != 0;
  const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t* offsets = nullptr;
  uint64_t* sizes = nullptr;
  if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
      !TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes) || !offsets || !sizes)
    return;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  uint32_t height = 0, rowsPerStrip = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  // With separate planes the strips of each plane repeat the rows.
  const uint32_t stripsPerPlane = tiled || rowsPerStrip == 0 ? 0 : (height + rowsPerStrip - 1) / rowsPerStrip;
  for (uint32_t i = 0; i < count; ++i) {
    const bool inside = offsets[i] <= fileSize && sizes[i] <= fileSize - offsets[i];
    // Every strip or tile must lie inside the file (an LZW strip cut short
    // decodes silently as far as it goes); uncompressed ones must also hold
    // the bytes the header declares.
    uint64_t needed = 0;
    if (compression == COMPRESSION_NONE) {
      if (tiled) {
        needed = uint64_t(TIFFTileSize64(tif));
      } else if (stripsPerPlane != 0) {
        const uint32_t first = (i % stripsPerPlane) * rowsPerStrip;
        needed = uint64_t(TIFFVStripSize64(tif, std::min(rowsPerStrip, height - first)));
      }
    }
    if (!inside || sizes[i] < needed)
      throw Error(where + ": is cut short: its picture data runs past the end of the file (" +
                  std::to_string(fileSize) + " bytes)");
  }
  CheckClaimedDepth(tif, where, maxPixels);
}

}  // namespace footage::detail
