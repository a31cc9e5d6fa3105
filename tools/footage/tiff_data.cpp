// TIFF picture data checked against the file before OpenImageIO decodes it.
// Its TIFF reader fills whatever a strip or tile lacks with zeros and reports
// success, so an uncompressed TIFF cut short (an interrupted copy, a full
// disk) would read as a picture whose lower part is black.
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>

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

}  // namespace

void CheckTiffData(const std::string& path, const std::string& where) {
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
    // Uncompressed data holds exactly what the header declares; compressed
    // data cut short fails in its decoder, which OpenImageIO reports.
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
}

}  // namespace footage::detail
