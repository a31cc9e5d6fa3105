// The picture decoder on arbitrary files: it either refuses with a reason or
// gives a frame of the declared size, which encodes and decodes back to the
// same bytes.
#include "tests/fuzz/fuzz_support.h"
#include "tools/common/png_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file(data, data + size);
  cv::Image image;
  std::string error;
  if (!cv::DecodePng(file, image, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(image.width > 0 && image.height > 0);
  FUZZ_CHECK(image.pixels.size() == cv::FrameBytes(image.width, image.height));
  cv::Image again;
  FUZZ_CHECK(cv::DecodePng(cv::EncodePng(image), again, error));
  FUZZ_CHECK(again.width == image.width && again.height == image.height && again.pixels == image.pixels);
  return 0;
}
