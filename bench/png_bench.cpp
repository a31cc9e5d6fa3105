// PNG writing and reading of a noisy 1920 x 1080 backing frame (the hardest
// case for the encoder's match search). Single-threaded: the zone count is
// ignored.
#include <memory>
#include <vector>

#include "bench/bench.h"
#include "framework/core/frame.h"
#include "tools/common/png_io.h"

namespace {

std::shared_ptr<cv::Image> NoisyBacking() {
  auto image = std::make_shared<cv::Image>();
  image->width = bench::kWidth;
  image->height = bench::kHeight;
  image->pixels.resize(cv::FrameBytes(bench::kWidth, bench::kHeight));
  uint64_t state = 1;
  const int base[cv::kBytesPerPixel] = {200, 80, 40, 255};  // blue, green, red, fourth
  for (size_t i = 0; i < image->pixels.size(); ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const int grain = i % cv::kBytesPerPixel == cv::kFourth ? 0 : int((state >> 59) % 13) - 6;
    image->pixels[i] = uint8_t(base[i % cv::kBytesPerPixel] + grain);
  }
  return image;
}

bench::Registration encodeCase("png", "encode noisy backing", [] {
  auto image = NoisyBacking();
  return [image](int) { cv::EncodePng(*image); };
});

bench::Registration decodeCase("png", "decode noisy backing", [] {
  auto file = std::make_shared<std::vector<uint8_t>>(cv::EncodePng(*NoisyBacking()));
  return [file](int) {
    cv::Image image;
    std::string error;
    cv::DecodePng(*file, image, error);
  };
});

}  // namespace
