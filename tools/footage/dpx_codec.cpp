// DPX stills read and written here, for the still routines
// (native_stills.h). The reader takes one image element of RGB or RGBA
// samples, rows left to right and top to bottom, not run-length coded, in
// either byte order: 8-bit, 10-bit filled to 32-bit words (three samples a
// word from the top bits down), 12-bit packed end to end and 16-bit. It hands
// over what OpenImageIO hands over for those files, with every sample of a
// row read (OpenImageIO 2.4 loses a 10-bit row's last sample when it is
// alone in its word; the OpenImageIO module rereads it from the file): 8-bit
// samples as stored, deeper ones at 16 bits by bit replication and as float
// v x (1/65535). The writer writes RGBA files as OpenImageIO's writer does,
// header field for field (it names no date): little-endian, 8-bit and
// 16-bit samples as they are, 10-bit ones filled to words, 12-bit ones
// packed, each row starting on a 32-bit word.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/footage/native_stills.h"

namespace footage::detail::native {
namespace {

constexpr size_t kHeaderBytes = 2048;
constexpr uint32_t kDataOffset = 8192;  // the writer's: the header, then 0xff up to here

struct Header {
  bool big = false;
  uint32_t width = 0, height = 0, bits = 0, packing = 0, channels = 0, offset = 0;
  uint64_t stride = 0;  // bytes a row
};

uint32_t Get16(const uint8_t* b, bool big) { return big ? uint32_t(b[0]) << 8 | b[1] : uint32_t(b[1]) << 8 | b[0]; }
uint32_t Get32(const uint8_t* b, bool big) {
  return big ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
             : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

// Bytes a row of `samples` samples takes in the layouts read here.
uint64_t RowBytes(uint64_t samples, uint32_t bits) {
  if (bits == 8) return samples;
  if (bits == 16) return samples * 2;
  if (bits == 10) return (samples + 2) / 3 * 4;
  return (samples * 12 + 31) / 32 * 4;  // 12-bit packed
}

// The header of a file of a layout read here, of `size` bytes; false for the others.
bool Parse(const uint8_t* h, uint64_t size, Header& out) {
  const bool big = std::memcmp(h, "SDPX", 4) == 0;
  if (!big && std::memcmp(h, "XPDS", 4) != 0) return false;
  out.big = big;
  const uint32_t orientation = Get16(h + 768, big), elements = Get16(h + 770, big);
  out.width = Get32(h + 772, big);
  out.height = Get32(h + 776, big);
  const uint32_t sign = Get32(h + 780, big), descriptor = h[800];
  out.bits = h[803];
  out.packing = Get16(h + 804, big);
  const uint32_t encoding = Get16(h + 806, big);
  out.offset = Get32(h + 808, big);
  const uint32_t padding = Get32(h + 812, big);
  if (orientation != 0 || elements != 1 || sign != 0 || encoding != 0 || (descriptor != 50 && descriptor != 51))
    return false;
  if (padding != 0 && padding != 0xffffffffu) return false;
  if (out.width == 0 || out.height == 0 || out.width > (1u << 24) || out.height > (1u << 24)) return false;
  const bool layout = ((out.bits == 8 || out.bits == 16) && out.packing <= 1) ||
                      (out.bits == 10 && out.packing == 1) || (out.bits == 12 && out.packing == 0);
  if (!layout || out.offset < kHeaderBytes || out.offset == 0xffffffffu) return false;
  out.channels = descriptor == 51 ? 4 : 3;
  out.stride = RowBytes(uint64_t(out.width) * out.channels, out.bits);
  return uint64_t(out.offset) + out.stride * out.height <= size;
}

// The header of the file at fd, when it is of a layout read here.
bool ReadHeader(int fd, Header& header) {
  uint8_t h[kHeaderBytes];
  struct stat st {};
  if (::fstat(fd, &st) != 0 || ::pread(fd, h, sizeof h, 0) != ssize_t(sizeof h)) return false;
  return Parse(h, uint64_t(st.st_size), header);
}

class DpxInput final : public ImageInput {
 public:
  ~DpxInput() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool open(const std::string& path, ImageSpec& spec, const ImageSpec&) override {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    if (!ReadHeader(fd_, h_)) {
      error_ = "a DPX layout read through OpenImageIO";
      return false;
    }
    spec = ImageSpec(int(h_.width), int(h_.height), int(h_.channels), h_.bits == 8 ? TypeDesc::UINT8 : TypeDesc::UINT16);
    spec.alpha_channel = h_.channels == 4 ? 3 : -1;
    spec.attribute("oiio:BitsPerSample", int(h_.bits));
    return true;
  }

  bool read_image(int, int, int chbegin, int chend, TypeDesc type, void* data) override {
    if (!(type == TypeDesc::UINT16 || type == TypeDesc::FLOAT || (type == TypeDesc::UINT8 && h_.bits == 8))) {
      error_ = "DPX samples are read at their depth, at 16 bits or as float";
      return false;
    }
    const size_t n = h_.channels, out = size_t(chend - chbegin), w = h_.width;
    std::vector<uint8_t> row(static_cast<size_t>(h_.stride));
    std::vector<uint16_t> samples(w * n);
    for (uint32_t y = 0; y < h_.height; ++y) {
      const off_t at = off_t(h_.offset + uint64_t(y) * h_.stride);
      if (::pread(fd_, row.data(), row.size(), at) != ssize_t(row.size())) {
        error_ = "damaged or truncated file";
        return false;
      }
      Unpack(row.data(), samples.data(), w * n);
      for (size_t x = 0; x < w; ++x)
        for (size_t c = 0; c < out; ++c) {
          const uint32_t v = samples[x * n + size_t(chbegin) + c];
          const size_t o = (size_t(y) * w + x) * out + c;
          if (type == TypeDesc::UINT8) static_cast<uint8_t*>(data)[o] = uint8_t(v);
          else if (type == TypeDesc::UINT16) static_cast<uint16_t*>(data)[o] = uint16_t(Widen(v));
          else static_cast<float*>(data)[o] = float(Widen(v)) * (1.0f / 65535.0f);
        }
    }
    return true;
  }

 private:
  // A sample of the file's depth at 16 bits.
  uint32_t Widen(uint32_t v) const {
    switch (h_.bits) {
      case 8: return v * 257;
      case 10: return v << 6 | v >> 4;
      case 12: return v << 4 | v >> 8;
      default: return v;
    }
  }

  // A row's `count` samples at the file's depth.
  void Unpack(const uint8_t* in, uint16_t* out, size_t count) const {
    const bool big = h_.big;
    switch (h_.bits) {
      case 8:
        for (size_t i = 0; i < count; ++i) out[i] = in[i];
        return;
      case 16:
        for (size_t i = 0; i < count; ++i) out[i] = uint16_t(Get16(in + i * 2, big));
        return;
      case 10:
        for (size_t i = 0; i < count; ++i)
          out[i] = uint16_t(Get32(in + i / 3 * 4, big) >> (22 - 10 * (i % 3)) & 0x3ff);
        return;
      default:  // 12-bit packed: the words' bits from the lowest up, word after word
        for (size_t i = 0; i < count; ++i) {
          const size_t bit = i * 12, word = bit / 32, shift = bit % 32;
          uint64_t v = Get32(in + word * 4, big) >> shift;
          if (shift > 20) v |= uint64_t(Get32(in + word * 4 + 4, big)) << (32 - shift);
          out[i] = uint16_t(v & 0xfff);
        }
    }
  }

  int fd_ = -1;
  Header h_;
};

void Put16(uint8_t* b, uint32_t v) {
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}
// A float field left undefined: a quiet NaN.
void PutUndefinedFloat(uint8_t* b) { Put32(b, 0x7fc00000u); }

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}
bool EqualsNoCase(const std::string& text, const char* word) {
  return text.size() == std::strlen(word) && StartsWithNoCase(text, word);
}

// The element's transfer characteristic for a stated colour space:
// linear 2, logarithmic 3, ITU-R 709 6, user-defined 0 for a gamma, and
// undefined (0xff) for any other name.
uint8_t Transfer(const std::string& space) {
  if (EqualsNoCase(space, "linear")) return 2;
  if (StartsWithNoCase(space, "gamma")) return 0;
  if (EqualsNoCase(space, "rec709")) return 6;
  if (EqualsNoCase(space, "kodaklog")) return 3;
  return 0xff;
}

// The header of an RGBA file: generic file, image, orientation, film and
// television headers with what is not known left undefined, and the user
// area up to the picture filled with 0xff.
std::vector<uint8_t> MakeHeader(const std::string& file, uint32_t width, uint32_t height, uint32_t bits,
                                uint64_t fileSize, uint8_t transfer) {
  std::vector<uint8_t> h(kDataOffset, 0);
  std::memset(h.data() + kHeaderBytes, 0xff, kDataOffset - kHeaderBytes);
  uint8_t* p = h.data();
  std::memcpy(p, "XPDS", 4);
  Put32(p + 4, kDataOffset);
  std::memcpy(p + 8, "V2.0", 4);
  Put32(p + 16, uint32_t(fileSize));
  Put32(p + 20, 1);       // ditto key: new frame
  Put32(p + 24, 1664);    // generic header bytes
  Put32(p + 28, 384);     // industry header bytes
  std::strncpy(reinterpret_cast<char*>(p + 36), file.c_str(), 99);  // the name as given, 99 bytes at most
  // The creator OpenImageIO's writer states, with the installed version
  // (pkg-config's, at build time: nothing of the library is linked here), so
  // the files stay its bytes.
  static const char kCreator[] = "OpenImageIO " CORVALINE_OIIO_VERSION " http://www.openimageio.org";
  std::memcpy(p + 160, kCreator, sizeof kCreator - 1);
  Put32(p + 660, 0xffffffffu);  // no encryption key
  Put16(p + 768, 0);            // left to right, top to bottom
  Put16(p + 770, 1);            // one element
  Put32(p + 772, width);
  Put32(p + 776, height);
  for (int e = 0; e < 8; ++e) {
    uint8_t* el = p + 780 + 72 * e;
    if (e == 0) {
      Put32(el, 0);  // unsigned
      Put32(el + 4, 0xffffffffu);
      PutUndefinedFloat(el + 8);
      Put32(el + 12, 0xffffffffu);
      PutUndefinedFloat(el + 16);
      el[20] = 51;  // RGBA
      el[21] = transfer;
      el[22] = 0;
      el[23] = uint8_t(bits);
      Put16(el + 24, bits == 12 ? 0 : 1);  // 12-bit packed, the others filled (method A)
      Put16(el + 26, 0);                   // not run-length coded
      Put32(el + 28, kDataOffset);
      continue;
    }
    // An unused element: every field undefined, its quantities the float
    // of 0xffffffff.
    std::memset(el, 0xff, 40);
    Put32(el + 8, 0x4f800000u);
    Put32(el + 16, 0x4f800000u);
  }
  PutUndefinedFloat(p + 1416);  // x and y centre
  PutUndefinedFloat(p + 1420);
  Put32(p + 1424, width);  // original size
  Put32(p + 1428, height);
  std::memset(p + 1620, 0xff, 8);  // border validity
  Put32(p + 1628, 1);              // pixel aspect ratio 1:1
  Put32(p + 1632, 1);
  PutUndefinedFloat(p + 1636);  // scanned size
  PutUndefinedFloat(p + 1640);
  std::memset(p + 1712, 0xff, 12);  // sequence length, held count, frame rate
  PutUndefinedFloat(p + 1724);
  PutUndefinedFloat(p + 1728);
  std::memset(p + 1920, 0xff, 8);  // time code, user bits
  p[1928] = 0xff;                  // interlace, field number
  p[1929] = 0xff;
  p[1931] = 0xff;
  for (int i = 0; i < 10; ++i) PutUndefinedFloat(p + 1932 + 4 * i);  // the television header's rates and levels
  return h;
}

class DpxOutput final : public ImageOutput {
 public:
  const char* format_name() const override { return "dpx"; }

  bool open(const std::string& file, const ImageSpec& spec) override {
    file_ = file;
    spec_ = spec;
    bits_ = spec.format == TypeDesc::UINT8 ? 8 : uint32_t(spec.get_int_attribute("oiio:BitsPerSample", 16));
    if (spec.nchannels != 4 || (bits_ != 8 && bits_ != 10 && bits_ != 12 && bits_ != 16)) {
      error_ = "DPX is written here as RGBA at 8, 10, 12 or 16 bits";
      return false;
    }
    return true;
  }

  bool write_image(TypeDesc type, const void* data) override {
    if (type != spec_.format || !(type == TypeDesc::UINT8 || type == TypeDesc::UINT16)) {
      error_ = "DPX samples are written from their own type";
      return false;
    }
    const size_t w = size_t(spec_.width), h = size_t(spec_.height), n = w * 4;
    const size_t stride = size_t(RowBytes(n, bits_));
    // (Running out of memory here is left to the caller, which names the frame.)
    std::vector<uint8_t> bytes = MakeHeader(file_, uint32_t(w), uint32_t(h), bits_, kDataOffset + uint64_t(stride) * h,
                                            Transfer(spec_.get_string_attribute("oiio:ColorSpace")));
    bytes.resize(kDataOffset + stride * h, 0);
    for (size_t y = 0; y < h; ++y) {
      uint8_t* row = bytes.data() + kDataOffset + y * stride;
      if (bits_ == 8) {
        std::memcpy(row, static_cast<const uint8_t*>(data) + y * n, n);
        continue;
      }
      const uint16_t* in = static_cast<const uint16_t*>(data) + y * n;
      if (bits_ == 16) {
        for (size_t i = 0; i < n; ++i) Put16(row + 2 * i, in[i]);
      } else if (bits_ == 10) {
        for (size_t i = 0; i < n; i += 3) {
          uint32_t word = 0;
          for (size_t k = 0; k < 3 && i + k < n; ++k) word |= uint32_t(in[i + k] >> 6) << (22 - 10 * k);
          Put32(row + i / 3 * 4, word);
        }
      } else {
        for (size_t i = 0; i < n; ++i) {
          const size_t bit = i * 12;
          const uint32_t v = in[i] >> 4;
          for (size_t b = 0; b < 12; b += 4)  // the sample's nibbles, byte by byte from the lowest
            row[(bit + b) / 8] = uint8_t(row[(bit + b) / 8] | ((v >> b) & 0xf) << ((bit + b) % 8));
        }
      }
    }
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      error_ = std::strerror(errno);
      return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? std::strerror(errno) : "short write";
        ::close(fd);
        return false;
      }
      done += size_t(n);
    }
    if (::close(fd) != 0) {
      error_ = std::strerror(errno);
      return false;
    }
    return true;
  }

  bool close() override { return true; }

 private:
  std::string file_;
  ImageSpec spec_;
  uint32_t bits_ = 16;
};

}  // namespace

std::unique_ptr<ImageInput> CreateDpxInput() { return std::make_unique<DpxInput>(); }
std::unique_ptr<ImageOutput> CreateDpxOutput() { return std::make_unique<DpxOutput>(); }

bool DpxReadsStill(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Header header;
  const bool takes = ReadHeader(fd, header);
  ::close(fd);
  return takes;
}

}  // namespace footage::detail::native
