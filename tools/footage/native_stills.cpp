// The reader and writer each format gets (native_stills.h), and the
// library-wide settings.
#include "tools/footage/native_stills.h"

#include <ImfThreading.h>

#include <ctime>

namespace footage::detail::native {

// Matches the format names exactly, not file extensions; any other string gives null, so test the
// result before calling open().
std::unique_ptr<ImageInput> ImageInput::create(const std::string& format) {
  if (format == "openexr") return CreateExrInput();
  if (format == "tiff") return CreateTiffInput();
  if (format == "dpx") return CreateDpxInput();
  return nullptr;
}

// Expects a lower-case extension without the dot; keep this list in step with NativeStillExtension
// in internal.h.
std::unique_ptr<ImageOutput> ImageOutput::create(const std::string& extension) {
  if (extension == "exr" || extension == "sxr" || extension == "mxr") return CreateExrOutput();
  if (extension == "tif" || extension == "tiff") return CreateTiffOutput();
  if (extension == "dpx") return CreateDpxOutput();
  return nullptr;
}

// The thread count applies to the whole process; other names are ignored without an error.
void attribute(const std::string& name, int value) {
  if (name == "exr_threads") Imf::setGlobalThreadCount(value);
}

std::string DateTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills our own struct, so concurrent callers share no static buffer.
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
  return text;
}

}  // namespace footage::detail::native
