// The format of a still from its first bytes, and the frame size those bytes
// declare checked against the pixel limit before any decoder sees the file.
// Free of the codec libraries, so PNG files are read without loading them.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/footage/internal.h"

namespace footage::detail {
namespace {

bool Starts(const uint8_t* bytes, size_t size, const char* magic, size_t length) {
  return size >= length && std::memcmp(bytes, magic, length) == 0;
}

// The OpenImageIO format the first bytes show, or "" for none. Formats without
// a signature (Targa) are taken by extension when the header is plausible.
std::string FormatFromSignature(const uint8_t* b, size_t n, const std::string& extension) {
  if (Starts(b, n, "\x89PNG\r\n\x1a\n", 8)) return "png";
  if (Starts(b, n, "\xff\xd8\xff", 3)) return "jpeg";
  if (Starts(b, n, "II*\0", 4) || Starts(b, n, "MM\0*", 4) || Starts(b, n, "II+\0", 4) || Starts(b, n, "MM\0+", 4))
    return "tiff";
  if (Starts(b, n, "\x76\x2f\x31\x01", 4)) return "openexr";
  if (Starts(b, n, "SDPX", 4) || Starts(b, n, "XPDS", 4)) return "dpx";
  if (Starts(b, n, "BM", 2)) return "bmp";
  if (Starts(b, n, "GIF87a", 6) || Starts(b, n, "GIF89a", 6)) return "gif";
  if (Starts(b, n, "8BPS", 4)) return "psd";
  if (extension == "tga" && n >= 18) {
    const bool colorMapOk = b[1] == 0 || b[1] == 1;
    const uint8_t type = b[2];
    const bool typeOk = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool depthOk = b[16] == 8 || b[16] == 15 || b[16] == 16 || b[16] == 24 || b[16] == 32;
    if (colorMapOk && typeOk && depthOk) return "targa";
  }
  return "";
}

// The size the first bytes declare, for the formats whose readers allocate
// the frame while opening (before the header reaches us): refused over the
// pixel limit before the library sees the file.
void CheckDeclaredSize(const std::string& format, const uint8_t* b, size_t n, uint64_t fileSize,
                       const std::string& where, uint64_t maxPixels) {
  auto le16 = [&](size_t at) { return int64_t(b[at] | b[at + 1] << 8); };
  auto le32 = [&](size_t at) { return int64_t(int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24)); };
  auto be32 = [&](size_t at) { return int64_t(uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3]); };
  int64_t w = -1, h = -1;
  if (format == "gif" && n >= 10) w = le16(6), h = le16(8);
  else if (format == "bmp" && n >= 26) w = std::abs(le32(18)), h = std::abs(le32(22));
  else if (format == "targa" && n >= 16) w = le16(12), h = le16(14);
  else if (format == "psd" && n >= 22) h = be32(14), w = be32(18);
  if (format == "dpx") {
    // The generic, image and orientation headers, then the pixels of the
    // first element, which must lie inside the file (at a byte a pixel at least).
    constexpr size_t kHeader = 1664;
    if (n < kHeader) throw Error(where + ": the file ends inside its DPX header");
    const bool big = b[0] == 'S';
    auto u32 = [&](size_t at) {
      return big ? uint64_t(be32(at)) : uint64_t(uint32_t(le32(at)));
    };
    auto u16 = [&](size_t at) { return big ? unsigned(b[at]) << 8 | b[at + 1] : unsigned(b[at + 1]) << 8 | b[at]; };
    w = int64_t(u32(772));
    h = int64_t(u32(776));
    CheckPixelLimit(where, w, h, maxPixels);
    const uint64_t offset = u32(4);
    if (offset < kHeader || offset > fileSize)
      throw Error(where + ": the file ends before the pixels its DPX header declares");
    // User data follows the 2048-byte headers and ends before the pixels.
    const uint64_t userBytes = u32(32);
    if (userBytes != 0 && userBytes != 0xffffffffu && (offset < 2048 || userBytes > offset - 2048))
      throw Error(where + ": the DPX header declares " + std::to_string(userBytes) +
                  " bytes of user data, more than lie before its pixels");
    const unsigned orientation = u16(768), elements = u16(770);
    if (orientation > 7) throw Error(where + ": the DPX header declares an unknown orientation");
    if (elements < 1 || elements > 8) throw Error(where + ": the DPX header declares " + std::to_string(elements) + " image elements (1 to 8 are read)");
    // Each element's layout as the DPX reader takes it: a known descriptor
    // (hence channel count), sign, bit size, packing and encoding, and its
    // samples (at their bit size, the tightest packing) inside the file.
    for (unsigned i = 0; i < elements; ++i) {
      const size_t at = 780 + 72 * size_t(i);
      const uint64_t sign = u32(at);
      const unsigned descriptor = b[at + 20], bits = b[at + 23];
      const unsigned packing = u16(at + 24), encoding = u16(at + 26);
      uint64_t channels = 0;
      if ((descriptor >= 1 && descriptor <= 4) || (descriptor >= 6 && descriptor <= 9)) channels = 1;
      else if (descriptor == 50 || descriptor == 101 || descriptor == 102) channels = 3;
      else if (descriptor == 51 || descriptor == 52 || descriptor == 103) channels = 4;
      else if (descriptor == 100) channels = 2;
      else if (descriptor >= 150 && descriptor <= 156) channels = descriptor - 148;
      const bool bitsKnown = bits == 1 || bits == 8 || bits == 10 || bits == 12 || bits == 16 || bits == 32 || bits == 64;
      if (channels == 0 || sign > 1 || !bitsKnown || packing > 2 || encoding > 1)
        throw Error(where + ": the DPX header of image element " + std::to_string(i + 1) +
                    " is damaged (descriptor " + std::to_string(descriptor) + ", " + std::to_string(bits) +
                    " bits, packing " + std::to_string(packing) + ", encoding " + std::to_string(encoding) + ")");
      uint64_t start = u32(at + 28);
      if (start == 0xffffffffu || (start == 0 && i == 0)) start = offset;  // undefined: the file's image offset
      const uint64_t samples = uint64_t(w) * uint64_t(h) * channels;
      if (start < kHeader || start > fileSize || (encoding == 0 && samples / 8 * bits > fileSize - start))
        throw Error(where + ": the file ends before the pixels its DPX header declares");
    }
    return;
  }
  if (format == "openexr") {
    // Each header attribute (name, type, 32-bit size, value) the first bytes
    // hold must fit in the file: the EXR reader allocates what a size says.
    size_t at = 8;
    while (at < n && b[at] != 0) {
      size_t end = at;
      for (int field = 0; field < 2; ++field) {  // name and type, each ending in a zero byte
        while (end < n && b[end] != 0) ++end;
        ++end;
      }
      if (end + 4 > n) break;
      const int64_t size = le32(end);
      if (size < 0 || uint64_t(size) > fileSize)
        throw Error(where + ": an EXR header attribute is larger than the file");
      // The data window sizes the line buffers the reader allocates when it
      // opens the file: each side and the whole within the limits first.
      if (std::strcmp(reinterpret_cast<const char*>(b + at), "dataWindow") == 0 && size == 16 &&
          end + 4 + 16 <= n) {
        const int64_t dw = le32(end + 12) - le32(end + 4) + 1, dh = le32(end + 16) - le32(end + 8) + 1;
        if (dw < 1 || dh < 1 || dw > cv::kMaxFrameSide || dh > cv::kMaxFrameSide)
          throw Error(where + ": the EXR data window is " + std::to_string(dw) + "x" + std::to_string(dh) +
                      " (frames are 1 to " + std::to_string(cv::kMaxFrameSide) + " pixels wide and high)");
        CheckPixelLimit(where, dw, dh, maxPixels);
      }
      at = end + 4 + size_t(size);
    }
    return;
  }
  if (w > 0 && h > 0) CheckPixelLimit(where, w, h, maxPixels);
}

}  // namespace

std::string SniffFormat(const std::string& path, const std::string& where, uint64_t maxPixels) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(where + ": cannot open: " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Error(where + ": is a folder, not an image");
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error(where + ": is not a regular file (images are read from files)");
  }
  // The first 2 KB at most: enough for every signature and a DPX header.
  uint8_t head[2048];
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int readErrno = errno;
      ::close(fd);
      throw Error(where + ": cannot read: " + std::strerror(readErrno));
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  const std::string format = FormatFromSignature(head, got, Extension(path));
  if (format.empty()) throw Error(where + ": not an image file (no known image signature)");
  CheckDeclaredSize(format, head, got, uint64_t(st.st_size), where, maxPixels);
  return format;
}

}  // namespace footage::detail
