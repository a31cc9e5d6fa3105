// Pieces shared by the footage library's files (not part of its interface).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tools/footage/footage.h"

namespace footage::detail {

// "PATH" or "PATH: frame N" for error texts.
std::string Where(const std::string& path, int64_t frame, bool withFrame);
// Throws Error("WHERE: out of memory for a WxH frame (N bytes)").
[[noreturn]] void OutOfMemory(const std::string& where, int width, int height, uint64_t bytes);
// A pixel buffer of width x height BGRA, with OutOfMemory on failure.
void Allocate(cv::Image& image, int width, int height, const std::string& where);
// A copy of a frame, with OutOfMemory on failure.
void CopyImage(const cv::Image& from, cv::Image& to, const std::string& where);
void CopyImage(const cv::DeepImage& from, cv::DeepImage& to, const std::string& where);
// Error when a TIFF's strips or tiles run past the end of the file or, stored
// uncompressed, hold fewer bytes than its header declares; or when its header
// claims 8 bits per sample over data of 16 (its first strip or tile holds
// twice the bytes; checked on frames within `maxPixels`).
void CheckTiffData(const std::string& path, const std::string& where, uint64_t maxPixels);

// Error unless width x height is inside the pixel limit.
void CheckPixelLimit(const std::string& where, int64_t width, int64_t height, uint64_t maxPixels);
// The default note: "corvaline: NOTE" on standard error.
void Note(const SourceOptions& options, const std::string& text);

// The lower-case extension of a path without the dot ("" if none).
std::string Extension(const std::string& path);
// The extension whose format a still output is written in: that of
// `formatName` when given (a sequence's SequenceFormatName), else of `name`;
// "png" for a name without one.
std::string StillFormatExtension(const std::string& name, const std::string& formatName = "");
bool IsImageExtension(const std::string& extension);

// The format a still's first bytes show ("png", "openexr", "dpx", ...), from
// one small read, after the size its header declares is checked against the
// pixel limit; Error for a file that is not a readable regular image file.
std::string SniffFormat(const std::string& path, const std::string& where, uint64_t maxPixels);

// OpenEXR's global thread pool on workers of our own, up to `threads` of
// them, as many as can be started (none: each task runs where it is added);
// returns how many started. Called once, before the first EXR file; a pool
// that runs already (another module's) is kept.
int StartExrPool(int threads);

// Stills (OpenImageIO).
struct StillHeader {
  int width = 0, height = 0;
  bool deep = false;  // samples deeper than 8 bits
  int bits = 8;       // bits per sample: 8, 10, 12, 16 (16 for float samples)
};
// Reads a still into `image`. `expect` (when its width is non-zero) is the
// size the frame must have. Returns whether the samples were deeper than 8 bits.
bool ReadStill(const std::string& path, const std::string& where, uint64_t maxPixels, const StillHeader* expect,
               cv::Image& image);
StillHeader ReadStillHeader(const std::string& path, const std::string& where, uint64_t maxPixels);
// The same at 16 bits (every format through OpenImageIO): integer samples
// scaled to 0..65535, float samples clamped to 0..1 and scaled; `clamped`
// and `notFinite` count the float samples outside 0..1 and those that were
// NaN or infinite (NaN read as 0, infinities clamped).
// `colourSpace`: "" for the default rule (an EXR from scene-linear Rec.709,
// `assumedLinear` then set, other formats as they are), "raw" for none, or
// the name of the space the file holds; the samples are converted to the
// keying space in float before they are quantized.
struct DeepReadCounts {
  uint64_t clamped = 0;
  uint64_t notFinite = 0;
  bool assumedLinear = false;
};
void ReadStillDeep(const std::string& path, const std::string& where, uint64_t maxPixels, const StillHeader* expect,
                   cv::DeepImage& image, DeepReadCounts& counts, const std::string& colourSpace);

// A conversion between two colour spaces of the active OpenColorIO config
// ($OCIO, or a built-in one with raw, lin_rec709 and sRGB); "" names the
// keying space (sRGB, or $OCIO's color_picking role).
//
// Where each channel's result depends on that channel alone (no crosstalk:
// a transfer curve between spaces of the same primaries, the default rule),
// the conversion is also held as tables over every input a channel can
// take, filled once by the same conversion and quantized as the per-sample
// routines quantize, so that a lookup gives the bytes of the per-sample path.
// (CORVALINE_COLOUR_TABLES=0 in the environment leaves the tables out, for
// comparison.)
class ColourConversion {
 public:
  ColourConversion(const std::string& from, const std::string& to, const std::string& where);
  ~ColourConversion();
  // Float samples of `channels` (3 or 4) per pixel, in place.
  void Apply(float* samples, int width, int height, int channels) const;

  // A table entry: the 16-bit result in the low bits, kClamped when it was
  // clamped to 0..1, kNotFinite when it was NaN or infinite.
  static constexpr uint32_t kClamped = 1u << 16, kNotFinite = 1u << 17;
  // Per channel of RGBA order, 65536 entries each.
  struct Tables {
    std::vector<uint32_t> words[4];  // quantized 16-bit results (ToDeep)
    std::vector<float> floats[4];    // float results
    std::vector<uint16_t> halves[4]; // float results converted to half bits
  };
  // Whether the tables below may be used (no crosstalk, not turned off).
  bool Tabulated() const { return tabulated_; }
  // Half inputs (every bit pattern, as the float it holds) to 16 bits.
  const Tables& HalfIn(const std::string& where) const;
  // 16-bit inputs v as v x (1/65535) (`reading`, as OpenImageIO reads a
  // 16-bit file as float) or v / 65535 (as the still writers form it): to
  // 16 bits, and (`reading` false) also to floats and halves.
  const Tables& WordIn(bool reading, const std::string& where) const;

 private:
  struct Lazy;
  std::shared_ptr<const void> processor_;
  bool tabulated_ = false;
  std::unique_ptr<Lazy> lazy_;
};
// A float sample at 16 bits: clamped to 0..1, scaled by 65535, rounded to
// nearest; NaN reads as 0 and infinities clamp. The ColourConversion::kClamped
// and kNotFinite flags above 16 bits say which happened.
inline uint32_t DeepEntry(float v) {
  if (!(v == v) || v == std::numeric_limits<float>::infinity() || v == -std::numeric_limits<float>::infinity())
    return ColourConversion::kNotFinite | ColourConversion::kClamped | (v > 0.0f ? 65535u : 0u);
  if (v < 0.0f || v > 1.0f) return ColourConversion::kClamped | (v < 0.0f ? 0u : 65535u);
  return uint32_t(std::floor(double(v) * 65535.0 + 0.5));
}
// A table entry's 16-bit value, with its flags counted.
inline uint16_t CountedEntry(uint32_t entry, DeepReadCounts& counts) {
  counts.clamped += (entry >> 16) & 1u;
  counts.notFinite += entry >> 17;
  return uint16_t(entry);
}
// The active config's scene-linear space.
std::string SceneLinearSpace(const std::string& where);
// Whether a --colorspace-in/-out value names a space to convert ("" is the
// default rule, "raw" none).
inline bool NamesASpace(const std::string& colourSpace) { return !colourSpace.empty() && colourSpace != "raw"; }
// A conversion opened once for an input or an output (a clip, "-"), for the
// frames that pass through it.
std::shared_ptr<const ColourConversion> OpenColourConversion(const std::string& from, const std::string& to,
                                                             const std::string& where);
// A 16-bit frame through `conversion` in float, in place, as the still
// readers and writers convert: each sample as v / 65535 (`reading`: times
// 1/65535 in single precision, as OpenImageIO reads a 16-bit file as float;
// otherwise divided, as the still writers form it), converted, clamped to
// 0..1 and rounded; the clamped samples are counted. `threads` split the
// rows (the same samples at any count).
void ConvertDeepFrame(const ColourConversion& conversion, cv::DeepImage& image, bool reading, DeepReadCounts& counts,
                      int threads = 1);
// A 16-bit still at its format's depth: PNG and TIFF 16-bit, DPX at
// `dpxBits` (10, 12 or 16), EXR half (or float with `exrFloat`) holding
// v / 65535; formats without deeper samples get the 8-bit frame.
// `colourSpace`: "" for the default rule (EXR to scene-linear, other formats
// as they are), "raw" for none, or the space to write.
void WriteStillDeep(const std::string& file, const std::string& name, const cv::DeepImage& image,
                    const std::string& formatName, bool exrFloat, int dpxBits, const std::string& colourSpace,
                    int pngLevel = kFastestPngLevel);
// PNG through libpng (called by the above for PNG files).
StillHeader ReadPngHeader(const std::string& path, const std::string& where, uint64_t maxPixels);
bool ReadPng(const std::string& path, const std::string& where, uint64_t maxPixels, const StillHeader* expect,
             cv::Image& image);
void WritePng(const std::string& file, const std::string& name, const cv::Image& image,
              int level = kFastestPngLevel);
// A 16-bit PNG (samples big-endian, as the format stores them).
void WritePngDeep(const std::string& file, const std::string& name, const cv::DeepImage& image,
                  int level = kFastestPngLevel);
// An RGBA PNG of `bytesPerSample` (1 or 2) bytes a sample, the Sub filter on
// every row, deflated whole by libdeflate at `level`: `row(y, out)` gives
// picture row y (top-down) as the file's bytes, width x 4 samples.
void WritePngFile(const std::string& file, const std::string& name, int width, int height, int bytesPerSample,
                  int level, const std::function<void(int, uint8_t*)>& row);
// A PNG at 16 bits (8-bit samples widened by 257).
void ReadPngDeep(const std::string& path, const std::string& where, uint64_t maxPixels, const StillHeader* expect,
                 cv::DeepImage& image);
// Writes a still to `file` in the format StillFormatExtension names.
void WriteStill(const std::string& file, const std::string& name, const cv::Image& image,
                const std::string& formatName = "", int pngLevel = kFastestPngLevel);
// Error unless that format is written (PNG here, the others by OpenImageIO).
void CheckStillFormat(const std::string& name, const std::string& formatName = "");
// The routines above are the footage library's (still_codecs.cpp): PNG
// through libpng and libdeflate, every other format through the codec
// module's OpenImageIO routines below, given the format the file's first
// bytes show ("openexr", "dpx", ...) or the extension of an output.
StillHeader ReadOiioStillHeader(const std::string& format, const std::string& path, const std::string& where,
                                uint64_t maxPixels);
bool ReadOiioStill(const std::string& format, const std::string& path, const std::string& where, uint64_t maxPixels,
                   const StillHeader* expect, cv::Image& image);
void ReadOiioStillDeep(const std::string& format, const std::string& path, const std::string& where, uint64_t maxPixels,
                       const StillHeader* expect, cv::DeepImage& image, DeepReadCounts& counts,
                       const std::string& colourSpace);
void WriteOiioStill(const std::string& file, const std::string& name, const cv::Image& image,
                    const std::string& extension);
void WriteOiioStillDeep(const std::string& file, const std::string& name, const cv::DeepImage& image,
                        const std::string& extension, bool exrFloat, int dpxBits, const std::string& colourSpace);
void CheckOiioStillFormat(const std::string& name, const std::string& extension);
// The name whose extension picks a sequence's format: its pattern's, after
// the frame-number field ("out.%04d" has none: PNG).
std::string SequenceFormatName(const Spec& spec);

// Sources.
std::unique_ptr<Source> OpenVideoSource(const Spec& spec, const SourceOptions& options);
std::unique_ptr<Source> OpenStreamSource(const Spec& spec, const SourceOptions& options);
// Sequences: the frame numbers whose files exist, ascending.
std::vector<int64_t> ListSequence(const Spec& spec);

// Video output: an encoder writing `file` in the container `name` names.
class VideoWriter {
 public:
  virtual ~VideoWriter() = default;
  virtual void Write(const cv::Image& image, int64_t frame) = 0;
  // A 16-bit frame (by default narrowed to 8 bits); writers opened with
  // SinkOptions::deep take it at their codec's depth.
  virtual void Write(const cv::DeepImage& image, int64_t frame) { Write(cv::Narrowed(image), frame); }
  virtual void Finish() = 0;
};
// `streamed`: the file cannot seek back (a FIFO, a device, a descriptor): the
// container is written in a form that needs no seeking (fragmented QuickTime).
std::unique_ptr<VideoWriter> OpenVideoWriter(const std::string& file, const std::string& name,
                                             const SinkOptions& options, bool streamed = false);
// Error unless the codec choice and container are known (checked before rendering).
void CheckVideoChoice(const std::string& name, const SinkOptions& options);

// The still and clip codecs live in modules of their own that the footage
// library loads on the first call of any of the routines above that need
// them (codec_loader.cpp): a command that touches no picture or clip file
// (help, records, fits on given values) starts without them, and each
// command loads only the libraries its files need:
//   corvaline-footage.so  EXR, TIFF and DPX stills (OpenEXR, libtiff, our
//                         DPX codec) and the colour conversions
//                         (OpenColorIO), a few ms;
//   corvaline-video.so    clips (FFmpeg's libraries), with the above;
//   corvaline-oiio.so     every other still format, and the EXR, TIFF and
//                         DPX files the first does not take (OpenImageIO, whose
//                         some 250 libraries cost about 230 ms to load).
// Each module hands over this table of its routines (those it lacks null).
struct CodecTable {
  uint32_t size;  // sizeof(CodecTable) of the module's build
  bool (*readStill)(const std::string&, const std::string&, const std::string&, uint64_t, const StillHeader*,
                    cv::Image&);
  StillHeader (*readStillHeader)(const std::string&, const std::string&, const std::string&, uint64_t);
  void (*writeStill)(const std::string&, const std::string&, const cv::Image&, const std::string&);
  void (*checkStillFormat)(const std::string&, const std::string&);
  std::unique_ptr<Source> (*openVideoSource)(const Spec&, const SourceOptions&);
  void (*checkVideoChoice)(const std::string&, const SinkOptions&);
  std::unique_ptr<VideoWriter> (*openVideoWriter)(const std::string&, const std::string&, const SinkOptions&, bool);
  void (*readStillDeep)(const std::string&, const std::string&, const std::string&, uint64_t, const StillHeader*,
                        cv::DeepImage&, DeepReadCounts&, const std::string&);
  void (*writeStillDeep)(const std::string&, const std::string&, const cv::DeepImage&, const std::string&, bool, int,
                         const std::string&);
  std::shared_ptr<const ColourConversion> (*openColourConversion)(const std::string&, const std::string&,
                                                                  const std::string&);
  void (*convertDeepFrame)(const ColourConversion&, cv::DeepImage&, bool, DeepReadCounts&, int);
  // Whether the still routines above read the file of that sniffed format
  // as OpenImageIO would (the first module: EXR and TIFF files of the
  // layouts its readers take).
  bool (*readsStill)(const std::string& format, const std::string& path);
};
enum class CodecModule { kStills, kVideo, kImageIO };
// A module's table: in the programs loaded on first use
// (codec_loader.cpp), in a module its own (codec_module.cpp).
const CodecTable& Codecs(CodecModule module);
// Whether the first module writes stills of that output extension.
inline bool NativeStillExtension(const std::string& extension) {
  return extension == "exr" || extension == "sxr" || extension == "mxr" || extension == "tif" || extension == "tiff" ||
         extension == "dpx";
}
// The modules' one exported symbol.
#define CORVALINE_CODEC_TABLE_SYMBOL "corvaline_footage_codecs"


// Checked writes to a descriptor: every short write retried, every error thrown.
void WriteAll(int fd, const void* data, size_t size, const std::string& where);

// Copies rows of 4-byte pixels in reverse order (top-down to bottom-up and back).
void FlipRows(const uint8_t* from, uint8_t* to, int width, int height);

}  // namespace footage::detail
