// Stills through OpenImageIO: the signature checked from the first bytes, the
// pixel limit from the header, samples converted to 8-bit BGRA bottom-up.
// Compiled twice: against OpenImageIO (the module for the formats it alone
// reads), and with CORVALINE_NATIVE_STILLS against the same interface over
// OpenEXR, libtiff and our DPX codec (native_stills.h), for EXR, TIFF and
// DPX files.
#ifdef CORVALINE_NATIVE_STILLS
#include "tools/footage/native_stills.h"
#else
#include <OpenImageIO/imageio.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "framework/processors.h"
#include "tools/footage/internal.h"

namespace footage::detail {
namespace {

std::string FirstLine(std::string text) {
  const size_t nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  return text.empty() ? "damaged or truncated file" : text;
}

struct OpenedInput {
  std::unique_ptr<OIIO::ImageInput> input;
  OIIO::ImageSpec spec;
};

// One thread per file: frames are read in parallel already, and OpenImageIO's
// parallel TIFF strip decoder reads past the end of a truncated file.
// OpenEXR's own pool is another matter: every EXR file read or written in the
// process hands its line blocks to that one pool, so with a single thread
// there the frames in flight wait in turn for it (about four times slower on
// 15 processors). It gets the processors the process may run on, up to 8,
// started by us (StartExrPool) so that a refused thread leaves a smaller
// pool, not a broken one; the library is told the same count and keeps it.
void SetUpLibrary() {
  static std::once_flag once;
  try {
    std::call_once(once, [] {
      OIIO::attribute("threads", 1);
      const int threads = std::max(1, std::min(8, cv::AvailableProcessors()));
      StartExrPool(threads);
      OIIO::attribute("exr_threads", threads);
    });
  } catch (const std::system_error& e) {
    // OpenImageIO's own pool starts its threads here; a process or
    // address-space limit (ulimit -u, -v) can refuse them.
    throw Error("OpenImageIO could not start its threads: " + e.code().message());
  } catch (const std::bad_alloc&) {
    throw Error("OpenImageIO could not start its threads: out of memory");
  }
}

OpenedInput OpenOiio(const std::string& format, const std::string& path, const std::string& where,
                     uint64_t maxPixels) {
  SetUpLibrary();
  if (format == "tiff") CheckTiffData(path, where, maxPixels);
  OpenedInput opened;
  // (The EXR and TIFF readers leave running out of memory to the caller.)
  try {
    opened.input = OIIO::ImageInput::create(format);
    if (!opened.input) throw Error(where + ": cannot read " + format + " files: " + FirstLine(OIIO::geterror()));
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);  // the fourth byte as stored, never premultiplied
    if (!opened.input->open(path, opened.spec, config))
      throw Error(where + ": " + FirstLine(opened.input->geterror()));
  } catch (const std::bad_alloc&) {
    throw Error(where + ": out of memory opening it");
  }
  CheckPixelLimit(where, opened.spec.width, opened.spec.height, maxPixels);
  return opened;
}

// The sample buffer of a frame, floats or bytes; OutOfMemory when it does not fit.
void AllocateSamples(bool asFloat, size_t samples, std::vector<uint8_t>& bytes, std::vector<float>& floats,
                     const std::string& where, int w, int h) {
  try {
    if (asFloat) floats.resize(samples);
    else bytes.resize(samples);
  } catch (const std::bad_alloc&) {
    OutOfMemory(where, w, h, uint64_t(samples) * (asFloat ? 4 : 1));
  }
}

// A reader's read_image, which allocates buffers of its own (a frame's
// scanlines, its conversion): running out of memory there names the frame.
template <class Read>
bool ReadPixels(const std::string& where, int w, int h, Read&& read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    OutOfMemory(where, w, h, cv::FrameBytes(w, h));
  }
}

bool IsDeep(const OIIO::ImageSpec& spec) {
  if (spec.format != OIIO::TypeDesc::UINT8) return true;
  for (const OIIO::TypeDesc& t : spec.channelformats)
    if (t != OIIO::TypeDesc::UINT8) return true;
  return false;
}

// Whether the first `channels` channels all hold half samples.
bool AllHalf(const OIIO::ImageSpec& spec, int channels) {
  for (int c = 0; c < channels; ++c)
    if (spec.channelformat(c) != OIIO::TypeDesc::HALF) return false;
  return true;
}

bool IsFloatFormat(const OIIO::ImageSpec& spec) {
  if (spec.format.is_floating_point()) return true;
  for (const OIIO::TypeDesc& t : spec.channelformats)
    if (t.is_floating_point()) return true;
  return false;
}

// OpenImageIO 2.4's DPX reader loses the last sample of a row of 10-bit
// samples filled into 32-bit words when that sample is alone in its word
// (rows of 3n + 1 samples: four channels 1024 or 4096 wide, one channel
// 40 wide) and hands back whatever its buffer held; its writer stores the
// sample correctly. Those samples are read from the file here: `patch(y, v)`
// receives each row's last sample at 16 bits (bit-replicated, as the reader
// scales the others). Only the layout OpenImageIO reads as stored is
// handled: one element of 1 or 4 channels, rows left to right and top to
// bottom, no run-length coding, method A or B filling.
template <class Patch>
void RereadLoneDpxSamples(const std::string& path, const OIIO::ImageSpec& spec, int channels, Patch patch) {
  if (spec.get_int_attribute("oiio:BitsPerSample") != 10 || channels != spec.nchannels) return;
  const int64_t rowSamples = int64_t(spec.width) * channels;
  if (rowSamples % 3 != 1) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  uint8_t header[820];
  auto u16 = [&](size_t at, bool big) { return big ? uint32_t(header[at] << 8 | header[at + 1]) : uint32_t(header[at + 1] << 8 | header[at]); };
  auto u32 = [&](const uint8_t* b, bool big) {
    return big ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
               : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
  };
  if (::pread(fd, header, sizeof header, 0) == ssize_t(sizeof header)) {
    const bool big = std::memcmp(header, "SDPX", 4) == 0;
    const bool little = std::memcmp(header, "XPDS", 4) == 0;
    const uint32_t descriptor = header[800], bitSize = header[803];
    const uint32_t packing = u16(804, big), encoding = u16(806, big);
    const bool layout = (big || little) && u16(768, big) == 0 && u16(770, big) == 1 &&
                        u32(header + 772, big) == uint32_t(spec.width) && u32(header + 776, big) == uint32_t(spec.height) &&
                        bitSize == 10 && (packing == 1 || packing == 2) && encoding == 0 &&
                        ((descriptor == 51 && channels == 4) || (descriptor == 6 && channels == 1));
    uint32_t offset = u32(header + 808, big);
    if (offset == 0 || offset == 0xffffffffu) offset = u32(header + 4, big);
    uint32_t padding = u32(header + 812, big);
    if (padding == 0xffffffffu) padding = 0;
    const uint64_t rowWords = uint64_t(rowSamples + 2) / 3;
    const uint64_t stride = rowWords * 4 + padding;
    for (int y = 0; layout && y < spec.height; ++y) {
      uint8_t word[4];
      if (::pread(fd, word, 4, off_t(offset + uint64_t(y) * stride + (rowWords - 1) * 4)) != 4) break;
      // The word's first sample: bits 22..31 (method A) or 20..29 (method B).
      const uint32_t v = (u32(word, big) >> (packing == 1 ? 22 : 20)) & 0x3ff;
      patch(y, uint16_t(v << 6 | v >> 4));
    }
  }
  ::close(fd);
}

// Which source channel feeds red, green, blue and the fourth sample.
struct ChannelMap {
  int channels;
  int alpha;  // -1: none (the fourth sample is full)
  bool grey;
};
ChannelMap MapChannels(const OIIO::ImageSpec& spec, int channels) {
  int alpha = spec.alpha_channel;
  if (alpha >= channels) alpha = -1;
  if (alpha < 0 && (channels == 2 || channels == 4)) alpha = channels - 1;
  return {channels, alpha, channels < 3};
}

// Clamp to 0..1, scale by 255, round to nearest (NaN reads as 0).
inline uint8_t ToByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return uint8_t(std::floor(double(v) * 255.0 + 0.5));
}

}  // namespace

StillHeader ReadOiioStillHeader(const std::string& format, const std::string& path, const std::string& where,
                                uint64_t maxPixels) {
  OpenedInput opened = OpenOiio(format, path, where, maxPixels);
  StillHeader header;
  header.width = opened.spec.width;
  header.height = opened.spec.height;
  header.deep = IsDeep(opened.spec);
  header.bits = IsFloatFormat(opened.spec) ? 16
                                           : std::clamp(opened.spec.get_int_attribute("oiio:BitsPerSample",
                                                                                      int(opened.spec.format.size()) * 8),
                                                        8, 16);
  return header;
}

bool ReadOiioStill(const std::string& format, const std::string& path, const std::string& where, uint64_t maxPixels,
                   const StillHeader* expect, cv::Image& image) {
  OpenedInput opened = OpenOiio(format, path, where, maxPixels);
  const OIIO::ImageSpec& spec = opened.spec;
  const int w = spec.width, h = spec.height;
  if (expect && (w != expect->width || h != expect->height))
    throw Error(where + ": is " + std::to_string(w) + "x" + std::to_string(h) + ", the sequence's first frame is " +
                std::to_string(expect->width) + "x" + std::to_string(expect->height));
  const int channels = std::min(spec.nchannels, 4);
  if (channels < 1) throw Error(where + ": has no channels");
  const bool deep = IsDeep(spec);
  const size_t samples = size_t(w) * size_t(h) * size_t(channels);
  Allocate(image, w, h, where);
  std::vector<uint8_t> bytes;
  std::vector<float> floats;
  AllocateSamples(deep, samples, bytes, floats, where, w, h);
  const bool ok = ReadPixels(where, w, h, [&] {
    return deep ? opened.input->read_image(0, 0, 0, channels, OIIO::TypeDesc::FLOAT, floats.data())
                : opened.input->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, bytes.data());
  });
  if (!ok) throw Error(where + ": " + FirstLine(opened.input->geterror()));
  opened.input->close();
#ifndef CORVALINE_NATIVE_STILLS  // the native reader reads every sample of a row
  if (format == "dpx" && deep)
    RereadLoneDpxSamples(path, spec, channels, [&](int y, uint16_t v) {
      floats[(size_t(y) * size_t(w) + size_t(w) - 1) * size_t(channels) + size_t(channels) - 1] =
          float(v) * (1.0f / 65535.0f);  // as the reader converts its 16-bit samples to float
    });
#endif

  const ChannelMap map = MapChannels(spec, channels);
  const int alpha = map.alpha;
  const bool grey = map.grey;
  auto sample = [&](size_t index) -> uint8_t { return deep ? ToByte(floats[index]) : bytes[index]; };
  for (int y = 0; y < h; ++y) {
    uint8_t* out = image.pixels.data() + size_t(h - 1 - y) * size_t(w) * 4;
    size_t in = size_t(y) * size_t(w) * size_t(channels);
    for (int x = 0; x < w; ++x, in += size_t(channels), out += 4) {
      const uint8_t r = sample(in);
      out[0] = grey ? r : sample(in + 2);
      out[1] = grey ? r : sample(in + 1);
      out[2] = r;
      out[3] = alpha >= 0 ? sample(in + size_t(alpha)) : 255;
    }
  }
  return deep;
}

namespace {

// A float sample at 16 bits (DeepEntry), what it clamped counted.
inline uint16_t ToDeep(float v, DeepReadCounts& counts) { return CountedEntry(DeepEntry(v), counts); }

}  // namespace

namespace {

// Rows [y0, y1) of a frame through the conversion, a band at a time.
void ConvertDeepRows(const ColourConversion& conversion, cv::DeepImage& image, bool reading, int y0, int y1,
                     DeepReadCounts& counts) {
  const int w = image.width;
  if (conversion.Tabulated()) {
    const ColourConversion::Tables& tables = conversion.WordIn(reading, "colour conversion");
    for (int y = y0; y < y1; ++y) {
      uint16_t* row = image.samples.data() + size_t(y) * size_t(w) * 4;
      for (uint16_t* px = row; px != row + size_t(w) * 4; px += 4) {
        px[cv::kRed] = CountedEntry(tables.words[0][px[cv::kRed]], counts);
        px[cv::kGreen] = CountedEntry(tables.words[1][px[cv::kGreen]], counts);
        px[cv::kBlue] = CountedEntry(tables.words[2][px[cv::kBlue]], counts);
        px[cv::kFourth] = CountedEntry(tables.words[3][px[cv::kFourth]], counts);
      }
    }
    return;
  }
  constexpr int kRows = 64;
  std::vector<float> rgba(size_t(w) * 4 * size_t(std::min(kRows, y1 - y0)));
  for (int y = y0; y < y1; y += kRows) {
    const int rows = std::min(kRows, y1 - y);
    uint16_t* band = image.samples.data() + size_t(y) * size_t(w) * 4;
    const size_t pixels = size_t(w) * size_t(rows);
    for (size_t p = 0; p < pixels; ++p) {
      const uint16_t* in = band + p * 4;
      const uint16_t px[4] = {in[cv::kRed], in[cv::kGreen], in[cv::kBlue], in[cv::kFourth]};
      for (int c = 0; c < 4; ++c)
        rgba[p * 4 + size_t(c)] = reading ? float(px[c]) * (1.0f / 65535.0f) : float(px[c]) / 65535.0f;
    }
    conversion.Apply(rgba.data(), w, rows, 4);
    for (size_t p = 0; p < pixels; ++p) {
      uint16_t* out = band + p * 4;
      const float* v = rgba.data() + p * 4;
      out[cv::kRed] = ToDeep(v[0], counts);
      out[cv::kGreen] = ToDeep(v[1], counts);
      out[cv::kBlue] = ToDeep(v[2], counts);
      out[cv::kFourth] = ToDeep(v[3], counts);
    }
  }
}

}  // namespace

void ConvertDeepFrame(const ColourConversion& conversion, cv::DeepImage& image, bool reading, DeepReadCounts& counts,
                      int threads) {
  // The tables are filled here, before any worker looks them up.
  if (conversion.Tabulated()) conversion.WordIn(reading, "");
  const int h = image.height;
  const int parts = std::max(1, std::min(threads, h / 16));
  std::vector<DeepReadCounts> partCounts(static_cast<size_t>(parts));
  // A part that fails (short of memory for its band) keeps its error for
  // the caller: nothing may leave a worker, and every worker is joined.
  std::vector<std::exception_ptr> failures(static_cast<size_t>(parts));
  auto rows = [&](int k) { return std::make_pair(int(int64_t(h) * k / parts), int(int64_t(h) * (k + 1) / parts)); };
  auto run = [&](int k, int y0, int y1) {
    try {
      ConvertDeepRows(conversion, image, reading, y0, y1, partCounts[size_t(k)]);
    } catch (...) {
      failures[size_t(k)] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  int started = 1;  // parts 1 to started - 1 run on threads of their own
  try {
    workers.reserve(size_t(parts));
    for (; started < parts; ++started)
      workers.emplace_back([&, k = started] { run(k, rows(k).first, rows(k).second); });
  } catch (const std::exception&) {
    // no thread (a process limit) or no memory for one: the rest run here
  }
  run(0, 0, rows(0).second);
  if (started < parts && !failures[0]) run(0, rows(started).first, h);
  for (std::thread& t : workers) t.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::bad_alloc&) {
        throw Error("out of memory converting a " + std::to_string(image.width) + "x" + std::to_string(h) +
                    " frame's colours");
      }
    }
  for (const DeepReadCounts& c : partCounts) {
    counts.clamped += c.clamped;
    counts.notFinite += c.notFinite;
  }
}

namespace {

// The space an input's samples are converted from at 16 bits ("" none):
// `colourSpace` when named; by default an EXR's stated space, or scene-linear
// where it states none (or only OpenImageIO's generic "Linear").
std::string InputSpace(const std::string& colourSpace, const std::string& format, const OIIO::ImageSpec& spec,
                       const std::string& where, bool& assumedLinear) {
  if (colourSpace == "raw") return "";
  if (!colourSpace.empty()) return colourSpace;
  if (format != "openexr") return "";
  const std::string stated = spec.get_string_attribute("oiio:ColorSpace");
  if (stated.empty() || stated == "Linear" || stated == "linear") {
    assumedLinear = true;
    return SceneLinearSpace(where);
  }
  return stated;
}

}  // namespace

void ReadOiioStillDeep(const std::string& format, const std::string& path, const std::string& where, uint64_t maxPixels,
                       const StillHeader* expect, cv::DeepImage& image, DeepReadCounts& counts,
                       const std::string& colourSpace) {
  OpenedInput opened = OpenOiio(format, path, where, maxPixels);
  const OIIO::ImageSpec& spec = opened.spec;
  const int w = spec.width, h = spec.height;
  if (expect && (w != expect->width || h != expect->height))
    throw Error(where + ": is " + std::to_string(w) + "x" + std::to_string(h) + ", the sequence's first frame is " +
                std::to_string(expect->width) + "x" + std::to_string(expect->height));
  const int channels = std::min(spec.nchannels, 4);
  if (channels < 1) throw Error(where + ": has no channels");
  const std::string from = channels >= 3 ? InputSpace(colourSpace, format, spec, where, counts.assumedLinear) : "";
  std::shared_ptr<const ColourConversion> conversion;
  if (!from.empty()) conversion = OpenColourConversion(from, "", where);
  // Float samples are converted as read, before they are clamped; integer
  // samples once at 16 bits, as a clip's frames are. Half samples go
  // through the conversion's tables where it has them (the same results).
  const bool isFloat = IsFloatFormat(spec);
  const ColourConversion::Tables* halfTables =
      conversion && conversion->Tabulated() && AllHalf(spec, channels) ? &conversion->HalfIn(where) : nullptr;
  const size_t samples = size_t(w) * size_t(h) * size_t(channels);
  std::vector<uint16_t> words;  // integer samples, or the bits of half samples
  std::vector<float> floats;
  try {
    image.samples.resize(cv::FrameBytes(w, h));
    if (isFloat && !halfTables) floats.resize(samples);
    else words.resize(samples);
  } catch (const std::bad_alloc&) {
    OutOfMemory(where, w, h, uint64_t(samples) * 4 + cv::FrameBytes(w, h) * 2);
  }
  image.width = w;
  image.height = h;
  // Integer samples of any depth come scaled to 16 bits by the reader
  // (8-bit v as v x 257, 10-bit and 12-bit by bit replication).
  const bool ok = ReadPixels(where, w, h, [&] {
    return halfTables ? opened.input->read_image(0, 0, 0, channels, OIIO::TypeDesc::HALF, words.data())
           : isFloat  ? opened.input->read_image(0, 0, 0, channels, OIIO::TypeDesc::FLOAT, floats.data())
                      : opened.input->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT16, words.data());
  });
  if (!ok) throw Error(where + ": " + FirstLine(opened.input->geterror()));
  opened.input->close();
#ifndef CORVALINE_NATIVE_STILLS
  if (format == "dpx" && !isFloat)
    RereadLoneDpxSamples(path, spec, channels, [&](int y, uint16_t v) {
      words[(size_t(y) * size_t(w) + size_t(w) - 1) * size_t(channels) + size_t(channels) - 1] = v;
    });
#endif
  // Into the keying space in float, before anything is clamped.
  if (conversion && isFloat && !halfTables) conversion->Apply(floats.data(), w, h, channels);

  const ChannelMap map = MapChannels(spec, channels);
  // Sample c of the pixel at `in`.
  auto sample = [&](size_t in, int c) -> uint16_t {
    if (halfTables) return CountedEntry(halfTables->words[c][words[in + size_t(c)]], counts);
    return isFloat ? ToDeep(floats[in + size_t(c)], counts) : words[in + size_t(c)];
  };
  for (int y = 0; y < h; ++y) {
    uint16_t* out = image.samples.data() + size_t(h - 1 - y) * size_t(w) * 4;
    size_t in = size_t(y) * size_t(w) * size_t(channels);
    for (int x = 0; x < w; ++x, in += size_t(channels), out += 4) {
      const uint16_t r = sample(in, 0);
      out[0] = map.grey ? r : sample(in, 2);
      out[1] = map.grey ? r : sample(in, 1);
      out[2] = r;
      out[3] = map.alpha >= 0 ? sample(in, map.alpha) : 65535;
    }
  }
  if (conversion && !isFloat) ConvertDeepFrame(*conversion, image, true, counts);
}

namespace {

// EXR outputs are compressed losslessly with PIZ (wavelet and Huffman): on
// 1080p half frames, keyed or grainy, it costs a quarter to an eighth of the
// time ZIP's deflate takes over no compression, and the files are 40 to 45 %
// smaller than ZIP's; RLE is as fast but compresses grain hardly at all.
constexpr const char kExrCompression[] = "piz";

// TIFF outputs are written uncompressed, as DPX is: OpenImageIO's default
// (ZIP) takes about 1.5 s of one CPU for a 1080p 16-bit frame, against
// some 20 ms for the same samples uncompressed.
constexpr const char kTiffCompression[] = "none";

// The compression each written format gets where its library's default is slow.
void SetCompression(OIIO::ImageSpec& spec, const std::string& format) {
  if (format == "openexr") spec.attribute("compression", kExrCompression);
  if (format == "tiff") spec.attribute("compression", kTiffCompression);
}

// The writer of the format an extension names (StillFormatExtension).
std::unique_ptr<OIIO::ImageOutput> CreateOutput(const std::string& extension, const std::string& name) {
  SetUpLibrary();
  try {
    return OIIO::ImageOutput::create(extension);
  } catch (const std::bad_alloc&) {
    throw Error(name + ": out of memory for the ." + extension + " writer");
  }
}

}  // namespace

namespace {

// Writes a whole picture of the ImageSpec's size, `samples` of `type` in its channels
// (the EXR and TIFF writers leave running out of memory to the caller).
void WriteWhole(OIIO::ImageOutput& output, const std::string& file, const std::string& name,
                const OIIO::ImageSpec& spec, OIIO::TypeDesc type, const void* samples) {
  try {
    if (!output.open(file, spec)) throw Error(name + ": " + FirstLine(output.geterror()));
    const bool written = output.write_image(type, samples);
    const bool closed = output.close();
    if (!written || !closed) throw Error(name + ": cannot write: " + FirstLine(output.geterror()));
  } catch (const std::bad_alloc&) {
    OutOfMemory(name, spec.width, spec.height, uint64_t(spec.width) * uint64_t(spec.height) * 4 * type.size());
  }
}

// Writes the bottom-up BGRA samples of a frame of the ImageSpec's size as top-down
// RGB(A) in the ImageSpec's channels, each sample v of channel c (0..3, RGBA order)
// as convert(c, v) of type T, handed to the writer as `type`.
template <class T, class S, class Convert>
void WriteTopDownAs(OIIO::ImageOutput& output, const std::string& file, const std::string& name, const S* image,
                    const OIIO::ImageSpec& spec, OIIO::TypeDesc type, Convert convert) {
  const int w = spec.width, h = spec.height, channels = spec.nchannels;
  const size_t samples = size_t(w) * size_t(h) * size_t(channels);
  std::vector<T> out;
  try {
    out.resize(samples);
  } catch (const std::bad_alloc&) {
    OutOfMemory(name, w, h, uint64_t(samples) * sizeof(T));
  }
  size_t o = 0;
  for (int y = 0; y < h; ++y) {
    const S* in = image + size_t(h - 1 - y) * size_t(w) * 4;
    for (int x = 0; x < w; ++x, in += 4) {
      const S px[4] = {in[cv::kRed], in[cv::kGreen], in[cv::kBlue], in[cv::kFourth]};
      for (int c = 0; c < channels; ++c, ++o) out[o] = convert(c, px[c]);
    }
  }
  WriteWhole(output, file, name, spec, type, out.data());
}

// The same as they are, or (`asFloat`) as floats holding sample / `fullLevel`.
template <class S>
void WriteTopDown(OIIO::ImageOutput& output, const std::string& file, const std::string& name, const S* image,
                  const OIIO::ImageSpec& spec, bool asFloat, float fullLevel) {
  if (asFloat)
    return WriteTopDownAs<float>(output, file, name, image, spec, OIIO::TypeDesc::FLOAT,
                                 [fullLevel](int, S v) { return float(v) / fullLevel; });
  WriteTopDownAs<S>(output, file, name, image, spec, sizeof(S) == 1 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16,
                    [](int, S v) { return v; });
}

}  // namespace

void CheckOiioStillFormat(const std::string& name, const std::string& extension) {
  auto output = CreateOutput(extension, name);
  if (!output) {
    // A format it writes whose writer did not start: short of memory or
    // threads (a tight ulimit), not an unknown extension.
    if (IsImageExtension(extension) && extension != "psd") {
      const std::string why = OIIO::geterror();
      throw Error(name + ": OpenImageIO could not start its ." + extension + " writer (" +
                  (why.empty() ? std::string("it gives no reason") : FirstLine(why)) + "; short of memory?)");
    }
    throw Error(name + ": no image format writes the extension ." + extension);
  }
}

void WriteOiioStill(const std::string& file, const std::string& name, const cv::Image& image,
                    const std::string& extension) {
  auto output = CreateOutput(extension, name);
  if (!output) throw Error(name + ": no image format writes the extension ." + extension);
  const int w = image.width, h = image.height;
  const bool alpha = output->supports("alpha");
  const int channels = alpha ? 4 : 3;
  const bool isFloat = std::string(output->format_name()) == "openexr";
  OIIO::ImageSpec spec(w, h, channels, isFloat ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8);
  spec.alpha_channel = alpha ? 3 : -1;
  spec.attribute("oiio:UnassociatedAlpha", 1);
  SetCompression(spec, output->format_name());
  WriteTopDown(*output, file, name, image.pixels.data(), spec, isFloat, 255.0f);
}

void WriteOiioStillDeep(const std::string& file, const std::string& name, const cv::DeepImage& image,
                        const std::string& extension, bool exrFloat, int dpxBits, const std::string& colourSpace) {
  auto output = CreateOutput(extension, name);
  if (!output) throw Error(name + ": no image format writes the extension ." + extension);
  const std::string format = output->format_name();
  const bool isExr = format == "openexr";
  const bool deepInteger = format == "png" || format == "tiff" || format == "dpx";
  if (!isExr && !deepInteger) return WriteOiioStill(file, name, cv::Narrowed(image), extension);
  const int w = image.width, h = image.height;
  const bool alpha = output->supports("alpha");
  const int channels = alpha ? 4 : 3;
  const OIIO::TypeDesc type = isExr ? (exrFloat ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::HALF) : OIIO::TypeDesc::UINT16;
  OIIO::ImageSpec spec(w, h, channels, type);
  spec.alpha_channel = alpha ? 3 : -1;
  spec.attribute("oiio:UnassociatedAlpha", 1);
  SetCompression(spec, format);
  if (format == "dpx") spec.attribute("oiio:BitsPerSample", dpxBits == 10 || dpxBits == 12 ? dpxBits : 16);
  // The space the file gets: named, or by default scene-linear for EXR.
  const std::string to = colourSpace == "raw" ? "" : !colourSpace.empty() ? colourSpace : isExr ? SceneLinearSpace(name) : "";
  if (to.empty()) return WriteTopDown(*output, file, name, image.samples.data(), spec, isExr, 65535.0f);  // v / 65535
  // From the keying space, in float; integer formats quantize the result.
  const std::shared_ptr<const ColourConversion> opened = OpenColourConversion("", to, name);
  const ColourConversion& conversion = *opened;
  spec.attribute("oiio:ColorSpace", to);
  if (!isExr) {
    cv::DeepImage converted;
    CopyImage(image, converted, name);
    DeepReadCounts ignored;
    ConvertDeepFrame(conversion, converted, false, ignored);
    return WriteTopDown(*output, file, name, converted.samples.data(), spec, false, 65535.0f);
  }
  if (conversion.Tabulated()) {
    // Each sample's converted value from the tables, as half bits or floats
    // (what the writer makes of the per-sample floats below).
    const ColourConversion::Tables& tables = conversion.WordIn(false, name);
    if (exrFloat)
      return WriteTopDownAs<float>(*output, file, name, image.samples.data(), spec, OIIO::TypeDesc::FLOAT,
                                   [&](int c, uint16_t v) { return tables.floats[c][v]; });
    return WriteTopDownAs<uint16_t>(*output, file, name, image.samples.data(), spec, OIIO::TypeDesc::HALF,
                                    [&](int c, uint16_t v) { return tables.halves[c][v]; });
  }
  // The frame as floats (v / 65535) in top-down RGBA order in one pass,
  // converted in place, and written from there (packed to the file's
  // channels first where it has fewer than four).
  std::vector<float> rgba;
  try {
    rgba.resize(image.samples.size());
  } catch (const std::bad_alloc&) {
    OutOfMemory(name, w, h, uint64_t(image.samples.size()) * 4);
  }
  for (int y = 0; y < h; ++y) {
    const uint16_t* in = image.samples.data() + size_t(h - 1 - y) * size_t(w) * 4;
    float* out = rgba.data() + size_t(y) * size_t(w) * 4;
    for (int x = 0; x < w; ++x, in += 4, out += 4) {
      out[0] = float(in[cv::kRed]) / 65535.0f;
      out[1] = float(in[cv::kGreen]) / 65535.0f;
      out[2] = float(in[cv::kBlue]) / 65535.0f;
      out[3] = float(in[cv::kFourth]) / 65535.0f;
    }
  }
  conversion.Apply(rgba.data(), w, h, 4);
  if (channels < 4) {
    size_t o = 0;
    for (size_t p = 0; p < size_t(w) * size_t(h); ++p)
      for (int c = 0; c < channels; ++c) rgba[o++] = rgba[p * 4 + size_t(c)];
  }
  WriteWhole(*output, file, name, spec, OIIO::TypeDesc::FLOAT, rgba.data());
}

}  // namespace footage::detail
