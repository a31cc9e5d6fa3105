// Writing and reading one noisy 1920 x 1080 backing frame as a file in each
// still format (a sequence's per-frame cost) and as one frame of a clip.
// Single-threaded per file: the zone count is ignored (frames in flight are
// the command line's concern).
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "framework/frame.h"
#include "tools/footage/footage.h"

namespace {

std::shared_ptr<cv::Image> NoisyBacking() {
  auto image = std::make_shared<cv::Image>(bench::kWidth, bench::kHeight);
  uint64_t state = 1;
  const int base[cv::kBytesPerPixel] = {200, 80, 40, 255};  // blue, green, red, fourth
  for (size_t i = 0; i < image->pixels.size(); ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const int grain = i % cv::kBytesPerPixel == cv::kFourth ? 0 : int((state >> 59) % 13) - 6;
    image->pixels[i] = uint8_t(base[i % cv::kBytesPerPixel] + grain);
  }
  return image;
}

// The bench's files, in a folder of its own that goes when the program ends.
struct BenchFolder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("footage-bench-" + std::to_string(::getpid()));
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::string BenchFile(const std::string& extension) {
  static BenchFolder folder;
  std::filesystem::create_directories(folder.path);
  return (folder.path / ("frame." + extension)).string();
}

struct Format {
  const char* extension;
  Format(const char* e) : extension(e) {
    const std::string ext = e;
    static std::vector<std::unique_ptr<bench::Registration>> cases;
    cases.push_back(std::make_unique<bench::Registration>("footage", "write " + ext, [ext] {
      auto image = NoisyBacking();
      const std::string path = BenchFile(ext);
      return [image, path](int) { footage::WriteImageFile(path, *image); };
    }));
    cases.push_back(std::make_unique<bench::Registration>("footage", "read " + ext, [ext] {
      const std::string path = BenchFile(ext);
      footage::WriteImageFile(path, *NoisyBacking());
      return [path](int) { footage::ReadImageFile(path); };
    }));
  }
};

const Format kFormats[] = {"png", "tif", "exr", "dpx"};

}  // namespace
