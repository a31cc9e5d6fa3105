// The picture reader on arbitrary files: it refuses with a one-line reason or
// gives a frame of the declared size, which written as PNG reads back to the
// same bytes.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/footage/footage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = fuzz::ScratchFolder("image");
  const std::string input = folder + "/input", again = folder + "/again.png";
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  cv::Image image;
  try {
    image = footage::ReadImageFile(input, uint64_t(1) << 20);  // a small pixel limit keeps each input quick
  } catch (const footage::Error& e) {
    FUZZ_CHECK(e.what()[0] != '\0' && std::strchr(e.what(), '\n') == nullptr);
    return 0;
  }
  FUZZ_CHECK(image.width > 0 && image.height > 0);
  FUZZ_CHECK(image.pixels.size() == cv::FrameBytes(image.width, image.height));
  footage::WriteImageFile(again, image);
  const cv::Image back = footage::ReadImageFile(again);
  FUZZ_CHECK(back.width == image.width && back.height == image.height && back.pixels == image.pixels);
  return 0;
}
