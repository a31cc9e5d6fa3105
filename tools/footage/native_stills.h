// The small part of OpenImageIO's image interface that the still routines
// (stills.cpp) use, implemented over OpenEXR's and libtiff's own interfaces
// (exr_codec.cpp, tiff_codec.cpp): the same routines compiled against it
// read and write EXR and TIFF files without OpenImageIO, whose shared
// libraries cost some 230 ms to load. What it hands over is what
// OpenImageIO hands over for the files it takes (NativeReadsStill):
// channels in the same order, samples converted by the same rules, the
// data window's pixels top-down as stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace footage::detail::native {

struct TypeDesc {
  enum BASETYPE { UNKNOWN, UINT8, UINT16, HALF, FLOAT };
  BASETYPE basetype = UNKNOWN;
  TypeDesc() = default;
  TypeDesc(BASETYPE b) : basetype(b) {}  // NOLINT: converts as OpenImageIO's does
  bool operator==(const TypeDesc& o) const { return basetype == o.basetype; }
  bool operator!=(const TypeDesc& o) const { return basetype != o.basetype; }
  bool is_floating_point() const { return basetype == HALF || basetype == FLOAT; }
  size_t size() const { return basetype == UINT8 ? 1 : basetype == FLOAT ? 4 : basetype == UNKNOWN ? 0 : 2; }
};

class ImageSpec {
 public:
  ImageSpec() = default;
  ImageSpec(int w, int h, int channels, TypeDesc type) : width(w), height(h), nchannels(channels), format(type) {}
  int width = 0, height = 0, nchannels = 0;
  TypeDesc format;
  std::vector<TypeDesc> channelformats;  // empty when every channel is of `format`
  int alpha_channel = -1;
  TypeDesc channelformat(int c) const {
    return size_t(c) < channelformats.size() ? channelformats[size_t(c)] : format;
  }
  void attribute(const std::string& name, int value) { ints_[name] = value; }
  void attribute(const std::string& name, const std::string& value) { strings_[name] = value; }
  int get_int_attribute(const std::string& name, int otherwise = 0) const {
    const auto it = ints_.find(name);
    return it == ints_.end() ? otherwise : it->second;
  }
  std::string get_string_attribute(const std::string& name, const std::string& otherwise = "") const {
    const auto it = strings_.find(name);
    return it == strings_.end() ? otherwise : it->second;
  }

 private:
  std::map<std::string, int> ints_;
  std::map<std::string, std::string> strings_;
};

class ImageInput {
 public:
  virtual ~ImageInput() = default;
  // "openexr", "tiff" or "dpx"; nothing for another format.
  static std::unique_ptr<ImageInput> create(const std::string& format);
  virtual bool open(const std::string& path, ImageSpec& spec, const ImageSpec& config) = 0;
  // Channels [chbegin, chend) of the whole picture, interleaved, top-down,
  // as `type` (the arguments before are subimage and level: 0 here).
  virtual bool read_image(int subimage, int miplevel, int chbegin, int chend, TypeDesc type, void* data) = 0;
  bool close() { return true; }
  std::string geterror() { return std::move(error_); }

 protected:
  std::string error_;
};

class ImageOutput {
 public:
  virtual ~ImageOutput() = default;
  // The writer of the format an extension names (exr, sxr, mxr; tif, tiff; dpx).
  static std::unique_ptr<ImageOutput> create(const std::string& extension);
  virtual const char* format_name() const = 0;
  bool supports(const std::string& feature) const { return feature == "alpha"; }
  virtual bool open(const std::string& file, const ImageSpec& spec) = 0;
  // The whole picture, interleaved in the ImageSpec's channels, top-down.
  virtual bool write_image(TypeDesc type, const void* data) = 0;
  virtual bool close() = 0;
  std::string geterror() { return std::move(error_); }

 protected:
  std::string error_;
};

// The library-wide settings the still routines make: "exr_threads" sizes
// OpenEXR's global thread pool; others are OpenImageIO's alone.
void attribute(const std::string& name, int value);
inline std::string geterror() { return ""; }

// The readers and writers behind create().
std::unique_ptr<ImageInput> CreateExrInput();
std::unique_ptr<ImageInput> CreateTiffInput();
std::unique_ptr<ImageOutput> CreateExrOutput();
std::unique_ptr<ImageOutput> CreateTiffOutput();
std::unique_ptr<ImageInput> CreateDpxInput();
std::unique_ptr<ImageOutput> CreateDpxOutput();
// Whether the readers above take the file as OpenImageIO would read it
// (EXR: one part of flat RGB or RGBA or Y channels of half or float samples;
// TIFF: unsigned 8-bit or 16-bit RGB, RGBA, grey or grey and alpha, any
// compression libtiff decodes; DPX: one element of RGB or RGBA, 8-bit,
// 16-bit, 10-bit filled to words (method A) or 12-bit packed, top-down,
// either byte order); the other files, and those that do not
// open, go to OpenImageIO.
bool ExrReadsStill(const std::string& path);
bool TiffReadsStill(const std::string& path);
bool DpxReadsStill(const std::string& path);
// The "DateTime" both libraries' writers give a file: the local time as
// "YYYY:MM:DD HH:MM:SS".
std::string DateTimeNow();

}  // namespace footage::detail::native

namespace OIIO = footage::detail::native;
