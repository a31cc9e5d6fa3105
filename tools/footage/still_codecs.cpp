// Which codec reads or writes a still: PNG files (the default still format)
// here, through libpng and libdeflate, so that a render of PNG stills never
// loads a codec module; EXR and TIFF files through the stills module's
// OpenEXR and libtiff routines where they take the file; every other format
// through the OpenImageIO module, given the format sniffed here once.
#include "tools/footage/internal.h"

namespace footage::detail {
namespace {

const CodecTable& Reader(const std::string& format, const std::string& path) {
  if (format == "openexr" || format == "tiff" || format == "dpx") {
    const CodecTable& stills = Codecs(CodecModule::kStills);
    if (stills.readsStill(format, path)) return stills;
  }
  return Codecs(CodecModule::kImageIO);
}

const CodecTable& Writer(const std::string& extension) {
  return Codecs(NativeStillExtension(extension) ? CodecModule::kStills : CodecModule::kImageIO);
}

}  // namespace

std::string StillFormatExtension(const std::string& name, const std::string& formatName) {
  const std::string extension = Extension(formatName.empty() ? name : formatName);
  return extension.empty() ? "png" : extension;
}

bool ReadStill(const std::string& path, const std::string& where, uint64_t maxPixels, const StillHeader* expect,
               cv::Image& image) {
  const std::string format = SniffFormat(path, where, maxPixels);
  if (format == "png") return ReadPng(path, where, maxPixels, expect, image);
  return Reader(format, path).readStill(format, path, where, maxPixels, expect, image);
}

StillHeader ReadStillHeader(const std::string& path, const std::string& where, uint64_t maxPixels) {
  const std::string format = SniffFormat(path, where, maxPixels);
  if (format == "png") return ReadPngHeader(path, where, maxPixels);
  return Reader(format, path).readStillHeader(format, path, where, maxPixels);
}

void ReadStillDeep(const std::string& path, const std::string& where, uint64_t maxPixels, const StillHeader* expect,
                   cv::DeepImage& image, DeepReadCounts& counts, const std::string& colourSpace) {
  const std::string format = SniffFormat(path, where, maxPixels);
  // A PNG that needs no colour conversion here, as at 8 bits.
  if (format == "png" && !NamesASpace(colourSpace)) return ReadPngDeep(path, where, maxPixels, expect, image);
  Reader(format, path).readStillDeep(format, path, where, maxPixels, expect, image, counts, colourSpace);
}

void WriteStill(const std::string& file, const std::string& name, const cv::Image& image,
                const std::string& formatName, int pngLevel) {
  const std::string extension = StillFormatExtension(name, formatName);
  if (extension == "png") return WritePng(file, name, image, pngLevel);
  Writer(extension).writeStill(file, name, image, extension);
}

void WriteStillDeep(const std::string& file, const std::string& name, const cv::DeepImage& image,
                    const std::string& formatName, bool exrFloat, int dpxBits, const std::string& colourSpace,
                    int pngLevel) {
  const std::string extension = StillFormatExtension(name, formatName);
  if (extension == "png" && !NamesASpace(colourSpace)) return WritePngDeep(file, name, image, pngLevel);
  Writer(extension).writeStillDeep(file, name, image, extension, exrFloat, dpxBits, colourSpace);
}

void CheckStillFormat(const std::string& name, const std::string& formatName) {
  const std::string extension = StillFormatExtension(name, formatName);
  if (extension != "png") Writer(extension).checkStillFormat(name, extension);
}

}  // namespace footage::detail
