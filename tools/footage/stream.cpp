// "-" as an input: raw BGRA frames, rows top-down, one after another on
// standard input, of the size the command line gives; or, with rgba64,
// frames of 16-bit RGBA samples, little-endian (a deep input).
#include <cerrno>
#include <cstring>
#include <new>
#include <mutex>
#include <unistd.h>

#include "tools/footage/internal.h"

namespace footage::detail {
namespace {

// Serves raw frames from standard input to callers that ask by frame number. A pipe cannot be
// rewound, so requests must move forward: both Read overloads take the mutex, let Advance pull
// frames through ReadOne until the wanted one sits in rows_, then turn its rows upside down into
// the caller's image. The 8-bit Read of a 16-bit stream goes through the deep Read and narrows the
// result. Skipped frames are still read in full, since that is how the pipe reaches the next one.
class StreamSource : public Source {
 public:
  StreamSource(const Spec& spec, const SourceOptions& options)
      : start_(options.start), next_(options.start), rgba64_(options.rgba64) {
    spec_ = spec;
    deep_ = rgba64_;
    streamed_ = true;
    // Raw frames carry no header, so the size has to come from the options; it is checked before
    // the buffers are sized from it.
    if (options.width < 1 || options.height < 1)
      throw Error("-: raw frames on standard input need their size (--size WxH)");
    CheckPixelLimit("-", options.width, options.height, options.maxPixels);
    width_ = options.width;
    height_ = options.height;
  }

  bool Read(int64_t frame, cv::Image& image) override {
    if (rgba64_) {
      cv::DeepImage deep;
      if (!Read(frame, deep)) return false;
      image = cv::Narrowed(deep);
      return true;
    }
    // Taken after the rgba64 branch, because the deep Read locks this same non-recursive mutex
    // itself.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string where = Where("-", frame, true);
    if (!Advance(frame, where)) return false;
    Allocate(image, width_, height_, where);
    FlipRows(rows_.data(), image.pixels.data(), width_, height_);
    return true;
  }
  bool Read(int64_t frame, cv::DeepImage& image) override {
    if (!rgba64_) return Source::Read(frame, image);
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string where = Where("-", frame, true);
    if (!Advance(frame, where)) return false;
    try {
      // The samples are 16-bit, so the count passed here takes twice as many bytes, hence the
      // doubling in the error below.
      image.samples.resize(cv::FrameBytes(width_, height_));
    } catch (const std::bad_alloc&) {
      OutOfMemory(where, width_, height_, cv::FrameBytes(width_, height_) * 2);
    }
    image.width = width_;
    image.height = height_;
    const size_t row = size_t(width_) * 4;
    const uint8_t* in = rows_.data();
    // Input rows arrive top-down while y runs from the last row to 0, so the first row read lands
    // at the end of samples.
    for (int y = height_ - 1; y >= 0; --y) {
      uint16_t* out = image.samples.data() + size_t(y) * row;
      for (size_t x = 0; x < row; x += 4, in += 8) {
        // Joining the bytes by hand gives the same value on any host: 0x34 then 0x12 becomes
        // 0x1234.
        auto sample = [in](int c) { return uint16_t(in[2 * c] | (in[2 * c + 1] << 8)); };
        out[x + cv::kRed] = sample(0);
        out[x + cv::kGreen] = sample(1);
        out[x + cv::kBlue] = sample(2);
        out[x + cv::kFourth] = sample(3);
      }
    }
    return true;
  }

 private:
  // Reads up to `frame`; false at a clean end before it.
  bool Advance(int64_t frame, const std::string& where) {
    // next_ is the number of the frame the pipe delivers next. Starting at 10, a request for 12
    // reads 10 and 11, keeps 12 and leaves next_ at 13; asking for 12 again throws.
    if (frame < next_) throw Error(where + ": standard input was read past this frame already");
    while (next_ <= frame) {
      if (!ReadOne(where)) return false;
      ++next_;
    }
    return true;
  }

  // One frame into rows_; false at a clean end of the input.
  bool ReadOne(const std::string& where) {
    const size_t size = size_t(width_) * size_t(height_) * (rgba64_ ? 8 : 4);
    if (rows_.size() != size) {
      cv::Image probe;
      // The probe has four bytes a pixel, so double height makes room for eight. The swap keeps
      // the buffer for later frames.
      Allocate(probe, width_, rgba64_ ? height_ * 2 : height_, where);
      rows_.swap(probe.pixels);
    }
    size_t got = 0;
    // A pipe may hand over a frame in pieces, so short reads add up until the frame is full; an
    // interrupted call is retried.
    while (got < size) {
      const ssize_t n = ::read(STDIN_FILENO, rows_.data() + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error(where + ": cannot read standard input: " + std::strerror(errno));
      if (n == 0) break;
      got += size_t(n);
    }
    // Ending exactly between frames is a normal end; ending after some bytes is an error.
    if (got == 0) return false;
    if (got < size)
      throw Error(where + ": standard input ends inside the frame (" + std::to_string(got) + " of " +
                  std::to_string(size) + " bytes)");
    return true;
  }

  int64_t start_, next_;
  bool rgba64_;
  std::vector<uint8_t> rows_;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Source> OpenStreamSource(const Spec& spec, const SourceOptions& options) {
  return std::make_unique<StreamSource>(spec, options);
}

}  // namespace footage::detail
