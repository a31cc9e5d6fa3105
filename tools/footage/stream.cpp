// "-" as an input: raw BGRA frames, rows top-down, one after another on
// standard input, of the size the command line gives.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "tools/footage/internal.h"

namespace footage::detail {
namespace {

// A pipe cannot be rewound, so next_ holds the number of the first frame not yet read: a request
// ahead of it reads and drops the frames between, and one behind it is refused. The lock keeps two
// readers from each taking part of a frame.
class StreamSource : public Source {
 public:
  StreamSource(const Spec& spec, const SourceOptions& options) : start_(options.start), next_(options.start) {
    spec_ = spec;
    if (options.width < 1 || options.height < 1)
      throw Error("-: raw frames on standard input need their size (--size WxH)");
    CheckPixelLimit("-", options.width, options.height, options.maxPixels);
    width_ = options.width;
    height_ = options.height;
  }

  bool Read(int64_t frame, cv::Image& image) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string where = Where("-", frame, true);
    if (frame < next_) throw Error(where + ": standard input was read past this frame already");
    // With start 1, a first request for frame 3 calls ReadOne three times; rows_ ends up holding
    // frame 3 and next_ is 4.
    while (next_ <= frame) {
      if (!ReadOne(where)) return false;
      ++next_;
    }
    Allocate(image, width_, height_, where);
    FlipRows(rows_.data(), image.pixels.data(), width_, height_);
    return true;
  }

 private:
  // One frame into rows_; false at a clean end of the input.
  bool ReadOne(const std::string& where) {
    const size_t size = size_t(width_) * size_t(height_) * 4;
    // Only the first call allocates, by taking over the pixels of a throwaway image; later calls
    // reuse the buffer.
    if (rows_.size() != size) {
      cv::Image probe;
      Allocate(probe, width_, height_, where);
      rows_.swap(probe.pixels);
    }
    size_t got = 0;
    while (got < size) {
      // A pipe may deliver fewer bytes than asked for, so reads repeat until the frame is full or
      // the input ends.
      const ssize_t n = ::read(STDIN_FILENO, rows_.data() + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error(where + ": cannot read standard input: " + std::strerror(errno));
      if (n == 0) break;
      got += size_t(n);
    }
    if (got == 0) return false;
    if (got < size)
      throw Error(where + ": standard input ends inside the frame (" + std::to_string(got) + " of " +
                  std::to_string(size) + " bytes)");
    return true;
  }

  int64_t start_, next_;
  std::vector<uint8_t> rows_;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Source> OpenStreamSource(const Spec& spec, const SourceOptions& options) {
  return std::make_unique<StreamSource>(spec, options);
}

}  // namespace footage::detail
