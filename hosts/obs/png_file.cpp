/*
 * Turns a PNG file into 8-bit RGBA rows and back through libpng. Both directions return false with
 * a message in `error`; libpng's own failures get there through OnPngError, which stores the text
 * and long-jumps to the setjmp of the running function. Reading hands its picture over only on
 * success, so a failed read leaves the caller's picture as it was.
 */
#include "hosts/obs/png_file.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace obs_host {

namespace {

// Closes the file on each return of ReadPng, the one after a long jump included, since it is built
// before setjmp.
struct File {
  FILE* f;
  ~File() {
    if (f) std::fclose(f);
  }
};

// libpng requires that this handler does not return, so it copies the message and then jumps.
void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  if (error) *error = message;
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace

bool ReadPng(const std::string& path, RgbaPicture& picture, std::string& error) {
  File file{std::fopen(path.c_str(), "rb")};
  if (!file.f) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, file.f) != sizeof signature || png_sig_cmp(signature, 0, 8) != 0) {
    error = "not a PNG file";
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    error = "out of memory";
    return false;
  }
  // Declared before setjmp, so that a long jump passes over no destructor.
  RgbaPicture result;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file.f);
  // The signature check has already consumed these eight bytes; without this libpng would look for
  // them again.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  // Widened before multiplying: 70000 x 70000 is 4,900,000,000, which would wrap in 32 bits.
  if (int64_t(width) * height > kMaxPlatePixels) {
    error = "the picture is " + std::to_string(width) + "x" + std::to_string(height) + ", larger than allowed";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Has to follow the png_set_ calls: it applies them to the row layout, giving the 4 bytes a
  // pixel that the buffer below counts on.
  png_read_update_info(png, info);
  result.width = static_cast<int32_t>(width);
  result.height = static_cast<int32_t>(height);
  result.pixels.resize(size_t(width) * height * 4);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = result.pixels.data() + size_t(y) * width * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  picture = std::move(result);
  return true;
}

bool WritePng(const std::string& path, const RgbaPicture& picture, std::string& error) {
  const std::string temporary = path + ".corvaline-tmp-" + std::to_string(getpid());
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) {
    error = std::string("cannot create: ") + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Volatile, so that its value stays defined after a long jump.
  volatile bool ok = info != nullptr;
  std::vector<png_bytep> rows(picture.height);
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  else if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int32_t y = 0; y < picture.height; ++y)
      rows[y] = const_cast<png_bytep>(picture.pixels.data() + size_t(y) * picture.width * 4);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  // Closing flushes the last bytes, so a full disk may show only here; testing `ok` keeps an
  // earlier message.
  if (std::fclose(f) != 0 && ok) {
    error = std::string("cannot write: ") + std::strerror(errno);
    ok = false;
  }
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = std::string("cannot replace: ") + std::strerror(errno);
    ok = false;
  }
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

}  // namespace obs_host
