// The clip reader on arbitrary files: the first byte picks the container the
// file is named after (FFmpeg also probes the content), the rest is the file.
// Opening either refuses with a one-line reason or gives a clip whose first
// frames read at its declared size; a damaged frame is a one-line error too.
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/footage/footage.h"

namespace {

const char* const kContainers[] = {"mkv", "avi", "nut", "mp4", "mov"};
constexpr size_t kContainerCount = sizeof kContainers / sizeof kContainers[0];
constexpr int64_t kFramesRead = 3;
constexpr uint64_t kPixelLimit = uint64_t(1) << 16;  // keeps each input quick

std::string gFolder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFolder = fuzz::ScratchFolder("video");
  std::atexit([] { rmdir(gFolder.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string path = gFolder + "/clip." + kContainers[data[0] % kContainerCount];
  FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(file && std::fwrite(data + 1, 1, size - 1, file) == size - 1 && std::fclose(file) == 0);
  footage::SourceOptions options;
  options.maxPixels = kPixelLimit;
  options.note = [](const std::string&) {};
  try {
    std::unique_ptr<footage::Source> clip = footage::OpenSource(path, options);
    FUZZ_CHECK(clip->width() > 0 && clip->height() > 0);
    FUZZ_CHECK(uint64_t(clip->width()) * uint64_t(clip->height()) <= kPixelLimit);
    const std::vector<int64_t> frames = clip->frames();
    for (size_t i = 0; i < frames.size() && int64_t(i) < kFramesRead; ++i) {
      cv::Image image;
      if (!clip->Read(frames[i], image)) break;
      FUZZ_CHECK(image.width == clip->width() && image.height == clip->height());
      FUZZ_CHECK(image.pixels.size() == cv::FrameBytes(image.width, image.height));
    }
  } catch (const footage::Error& e) {
    FUZZ_CHECK(e.what()[0] != '\0' && std::strchr(e.what(), '\n') == nullptr);
  }
  unlink(path.c_str());
  return 0;
}
