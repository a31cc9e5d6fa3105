// Input arguments: stills, sequence patterns, clips and "-"; the shared error
// texts and the pixel limit.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/footage/internal.h"

namespace footage {
namespace detail {

// Turns an input argument into a source of frames and holds the helpers that the readers and
// writers share. ParseSpec classifies the argument, OpenSource picks the class for that kind, and
// the constructor opens the input and fills in its size and depth. After that, Read hands out
// frames, either as 8-bit pictures or as 16-bit ones. Stills and sequences pass the colour space
// down to the still reader, while clips and streams are wrapped in a source that converts each
// 16-bit frame after it is read. Failures are thrown as Error with the path, and often the frame,
// in front.
std::string Where(const std::string& path, int64_t frame, bool withFrame) {
  return withFrame ? path + ": frame " + std::to_string(frame) : path;
}

// Throws on every path, so a caller may end a catch block, or a function with a return value, with
// this call.
void OutOfMemory(const std::string& where, int width, int height, uint64_t bytes) {
  throw Error(where + ": out of memory for a " + std::to_string(width) + "x" + std::to_string(height) + " frame (" +
              std::to_string(bytes) + " bytes)");
}

void Allocate(cv::Image& image, int width, int height, const std::string& where) {
  // Widened before multiplying: 40000x30000 needs 4,800,000,000 bytes, which no longer fits in 32
  // bits. Negative sizes would wrap here, so the dimensions must have been checked before.
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
  try {
    image.pixels.resize(size_t(bytes));
  } catch (const std::bad_alloc&) {
    OutOfMemory(where, width, height, bytes);
  } catch (const std::length_error&) {
    OutOfMemory(where, width, height, bytes);
  }
  // Set only once the buffer exists, so a failed resize leaves the old dimensions in place.
  image.width = width;
  image.height = height;
}

void CopyImage(const cv::Image& from, cv::Image& to, const std::string& where) {
  Allocate(to, from.width, from.height, where);
  // The length comes from the source's buffer but the destination was sized from its dimensions,
  // so `from` must hold exactly width x height x 4 bytes.
  std::memcpy(to.pixels.data(), from.pixels.data(), from.pixels.size());
}

void CopyImage(const cv::DeepImage& from, cv::DeepImage& to, const std::string& where) {
  try {
    to.samples = from.samples;
  } catch (const std::bad_alloc&) {
    // Two bytes per sample, as the vector counts 16-bit samples.
    OutOfMemory(where, from.width, from.height, uint64_t(from.samples.size()) * 2);
  }
  to.width = from.width;
  to.height = from.height;
}

void CheckPixelLimit(const std::string& where, int64_t width, int64_t height, uint64_t maxPixels) {
  // Must come before the product below: cast to unsigned, a negative side would turn into a huge
  // number and be reported as over the limit.
  if (width < 1 || height < 1)
    throw Error(where + ": the header gives an empty " + std::to_string(width) + "x" + std::to_string(height) +
                " frame");
  // A frame of exactly the limit passes: 1920x1080 is accepted at 2073600 and refused at 2073599.
  if (uint64_t(width) * uint64_t(height) > maxPixels)
    throw Error(where + ": " + std::to_string(width) + "x" + std::to_string(height) +
                " is over the pixel limit of " + std::to_string(maxPixels) + " (--max-pixels)");
}

void Note(const SourceOptions& options, const std::string& text) {
  if (options.note) options.note(text);
  else std::fprintf(stderr, "corvaline: note: %s\n", text.c_str());
}

std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder, so "shots.v2/plate" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  // std::tolower is undefined for negative values, which a plain char above 127 can be, hence the
  // cast.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Expects what Extension returns: lower case and without the dot.
bool IsImageExtension(const std::string& e) {
  static const char* const kImages[] = {"png", "tif", "tiff", "exr", "sxr", "mxr", "dpx", "jpg",
                                        "jpeg", "jpe", "tga", "bmp", "gif", "psd"};
  for (const char* k : kImages)
    if (e == k) return true;
  return false;
}

void WriteAll(int fd, const void* data, size_t size, const std::string& where) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // A write may take only part of the data, as on a pipe, so the loop goes on from where the
    // last one stopped.
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      // Interrupted by a signal before anything was written: the same bytes are tried again.
      if (errno == EINTR) continue;
      throw Error(where + ": cannot write: " + std::strerror(errno));
    }
    // Without this, a write that keeps returning 0 would loop for ever, since `size` would not
    // shrink.
    if (n == 0) throw Error(where + ": cannot write: nothing was written");
    p += n;
    size -= size_t(n);
  }
}

// Swaps top-down and bottom-up order for 4-byte pixels: of three rows, row 0 lands at 2 and row 1
// stays. The buffers must not overlap, as rows are copied with memcpy.
void FlipRows(const uint8_t* from, uint8_t* to, int width, int height) {
  const size_t row = size_t(width) * 4;
  for (int y = 0; y < height; ++y) std::memcpy(to + size_t(height - 1 - y) * row, from + size_t(y) * row, row);
}

// Gives a name whose extension is the resolved one: the suffix ".TIF" becomes "frame.tif", and a
// suffix without an extension becomes "frame.png".
std::string SequenceFormatName(const Spec& spec) { return "frame." + StillFormatExtension(spec.suffix); }

std::vector<int64_t> ListSequence(const Spec& spec) {
  const size_t slash = spec.prefix.find_last_of('/');
  // The trailing slash is kept so that a pattern in the root folder lists "/" and not an empty
  // path.
  const std::string folder = slash == std::string::npos ? "." : spec.prefix.substr(0, slash + 1);
  const std::string head = slash == std::string::npos ? spec.prefix : spec.prefix.substr(slash + 1);
  if (spec.suffix.find('/') != std::string::npos) throw Error(spec.argument + ": the frame number must be in the file name");
  DIR* dir = opendir(folder.c_str());
  if (!dir) throw Error(spec.argument + ": cannot list the folder " + folder + ": " + std::strerror(errno));
  std::vector<int64_t> frames;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // At least one character must remain between head and suffix; this also keeps the two from
    // matching overlapping parts of a short name.
    if (name.size() <= head.size() + spec.suffix.size()) continue;
    if (name.compare(0, head.size(), head) != 0) continue;
    if (name.compare(name.size() - spec.suffix.size(), spec.suffix.size(), spec.suffix) != 0) continue;
    const std::string digits = name.substr(head.size(), name.size() - head.size() - spec.suffix.size());
    // Eighteen digits always fit in an int64_t, so std::stoll below cannot throw for a long run of
    // digits.
    if (digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const int64_t frame = std::stoll(digits);
    // Only the spelling this pattern writes for that number counts.
    if (spec.FramePath(frame) != spec.prefix + digits + spec.suffix) continue;
    frames.push_back(frame);
  }
  closedir(dir);
  // readdir promises no order, and SequenceSource takes the front of this list as its first frame.
  std::sort(frames.begin(), frames.end());
  return frames;
}

namespace {

constexpr const char kEightBitNote[] =
    ": samples deeper than 8 bits converted to 8 (clamped to 0..1, scaled by 255, rounded)";

constexpr const char kLinearNote[] =
    ": an EXR without a stated colour space, taken as scene-linear (Rec.709 primaries) and converted to sRGB for "
    "keying, and back for EXR outputs (--colorspace-in raw keeps its values)";

// The note on float samples clamped at 16 bits, once per input.
std::string ClampNote(const std::string& input, const std::string& where, const DeepReadCounts& counts) {
  std::string text = where + ": " + std::to_string(counts.clamped) + " samples outside 0..1 clamped to 0..1";
  // The samples that are not finite are part of `clamped`, not an addition to it.
  if (counts.notFinite)
    text += " (" + std::to_string(counts.notFinite) + " of them not numbers or infinite: NaN read as 0)";
  // For a still both names are the same, so the sentence on later frames is left out.
  if (where != input) text += "; later frames of " + input + " are clamped without a note";
  return text;
}

// A still: its header read when opened, its picture decoded once (at the
// depth of the first read) and handed out for every frame.
class StillSource : public Source {
 public:
  StillSource(const Spec& spec, const SourceOptions& options) : options_(options) {
    spec_ = spec;
    const StillHeader header = ReadStillHeader(spec.argument, spec.argument, options.maxPixels);
    width_ = header.width;
    height_ = header.height;
    deep_ = header.deep;
    bits_ = header.bits;
  }
  bool Read(int64_t, cv::Image& image) override {
    // An empty buffer means not decoded yet. The 8-bit and 16-bit pictures are cached separately,
    // so reading at both depths decodes the file twice, and each note is given only with its
    // decode.
    if (image_.pixels.empty()) {
      if (ReadStill(spec_.argument, spec_.argument, options_.maxPixels, nullptr, image_))
        Note(options_, spec_.argument + kEightBitNote);
    }
    // The caller gets its own copy, so changing it leaves the cached picture intact for the next
    // frame.
    CopyImage(image_, image, spec_.argument);
    return true;
  }
  bool Read(int64_t, cv::DeepImage& image) override {
    if (deepImage_.samples.empty()) {
      DeepReadCounts counts;
      ReadStillDeep(spec_.argument, spec_.argument, options_.maxPixels, nullptr, deepImage_, counts,
                    options_.colorspace);
      if (counts.assumedLinear) Note(options_, spec_.argument + kLinearNote);
      if (counts.clamped) Note(options_, ClampNote(spec_.argument, spec_.argument, counts));
    }
    CopyImage(deepImage_, image, spec_.argument);
    return true;
  }

 private:
  SourceOptions options_;
  cv::Image image_;
  cv::DeepImage deepImage_;
};

// A sequence: the header of its first frame, then one independent read per frame.
class SequenceSource : public Source {
 public:
  SequenceSource(const Spec& spec, const SourceOptions& options) : options_(options) {
    spec_ = spec;
    frames_ = ListSequence(spec);
    if (frames_.empty()) throw Error(spec.argument + ": no frames of this sequence exist");
    const std::string first = spec.FramePath(frames_.front());
    // The lowest existing frame speaks for the whole sequence: of frames 5, 6 and 9 it is 5. Each
    // later read passes this header on as the one to expect, and a frame of another size is
    // refused there.
    header_ = ReadStillHeader(first, Where(first, frames_.front(), true), options.maxPixels);
    width_ = header_.width;
    height_ = header_.height;
    deep_ = header_.deep;
    bits_ = header_.bits;
  }
  bool Read(int64_t frame, cv::Image& image) override {
    const std::string path = FramePath(frame);
    // FirstNote has to come last in the condition: it uses up the single note, so it may run only
    // when there is something to report.
    if (ReadStill(path, Where(path, frame, true), options_.maxPixels, &header_, image) && FirstNote())
      Note(options_, spec_.argument + kEightBitNote);
    return true;
  }
  bool Read(int64_t frame, cv::DeepImage& image) override {
    const std::string path = FramePath(frame);
    const std::string where = Where(path, frame, true);
    DeepReadCounts counts;
    ReadStillDeep(path, where, options_.maxPixels, &header_, image, counts, options_.colorspace);
    if (counts.assumedLinear && FirstLinearNote()) Note(options_, spec_.argument + kLinearNote);
    if (counts.clamped && FirstNote()) Note(options_, ClampNote(spec_.argument, where, counts));
    return true;
  }

 private:
  // The frame's file, which must exist.
  std::string FramePath(int64_t frame) const {
    const std::string path = spec_.FramePath(frame);
    struct stat st;
    // Looked up at each read, since the list may have gaps and a file may have gone since it was
    // listed; the error then names the sequence as well as the file.
    if (::stat(path.c_str(), &st) != 0)
      throw Error(Where(path, frame, true) + ": missing from the sequence " + spec_.argument + " (" +
                  std::strerror(errno) + ")");
    return path;
  }
  // True the first time only: the input's note is given once.
  bool FirstNote() {
    // Test and set share one lock, otherwise two threads reading frames at once could both see
    // false and both give the note.
    std::lock_guard<std::mutex> lock(noteMutex_);
    const bool first = !noted_;
    noted_ = true;
    return first;
  }
  bool FirstLinearNote() {
    std::lock_guard<std::mutex> lock(noteMutex_);
    const bool first = !linearNoted_;
    linearNoted_ = true;
    return first;
  }

  SourceOptions options_;
  StillHeader header_;
  std::mutex noteMutex_;
  // Shared by the 8-bit note and the clamping note: whichever comes first silences the other for
  // this input.
  bool noted_ = false;
  bool linearNoted_ = false;
};

// A clip or "-" in a named colour space: its frames read at 16 bits are
// converted into the keying space, by the rule and the arithmetic of an
// integer still's (8-bit reads are not converted: conversions run at 16 bits).
class ConvertedSource : public Source {
 public:
  ConvertedSource(std::unique_ptr<Source> source, const SourceOptions& options)
      : source_(std::move(source)), options_(options) {
    // The parameter has been moved from by now, so everything is taken from `source_`. The wrapper
    // copies its description to look the same to callers.
    spec_ = source_->spec();
    deep_ = source_->deep();
    bits_ = source_->bits();
    width_ = source_->width();
    height_ = source_->height();
    frames_ = source_->frames();
    rate_ = source_->frameRate();
    timeBase_ = source_->timeBase();
    streamed_ = source_->streamed();
    conversion_ = OpenColourConversion(options.colorspace, "", spec_.argument);
  }
  bool Read(int64_t frame, cv::Image& image) override { return source_->Read(frame, image); }
  bool Read(int64_t frame, cv::DeepImage& image) override {
    // At false there is no frame to convert, and the result is passed on as it is.
    if (!source_->Read(frame, image)) return false;
    DeepReadCounts counts;
    {
      // The inner block ends the timing before the note is given; without a place for the total,
      // the timer gets null and does nothing.
      ScopeTimer timer(options_.conversions ? &options_.conversions->intoFrames : nullptr);
      ConvertDeepFrame(*conversion_, image, true, counts, options_.conversionThreads);
    }
    if (counts.clamped && !noted_) {
      noted_ = true;  // clips and streams are read from one thread
      Note(options_, ClampNote(spec_.argument, Where(spec_.argument, frame, true), counts));
    }
    return true;
  }

 private:
  std::unique_ptr<Source> source_;
  SourceOptions options_;
  std::shared_ptr<const ColourConversion> conversion_;
  bool noted_ = false;
};

}  // namespace
}  // namespace detail

namespace {
int64_t NowNanoseconds() {
  // The steady clock never goes back, so setting the system time cannot yield a negative duration.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

ScopeTimer::ScopeTimer(std::atomic<int64_t>* nanoseconds, double* seconds)
    : nanoseconds_(nanoseconds), seconds_(seconds) {
  // The clock is read only if someone wants the result; the destructor makes the same test, so an
  // unset start is never used.
  if (nanoseconds_ || seconds_) start_ = NowNanoseconds();
}
ScopeTimer::~ScopeTimer() {
  if (!nanoseconds_ && !seconds_) return;
  const int64_t elapsed = NowNanoseconds() - start_;
  // Timers on several threads may add to one total, so it sums their time: two overlapping spans
  // of 10 ms add 20 ms. Relaxed order is enough for a plain sum.
  if (nanoseconds_) nanoseconds_->fetch_add(elapsed, std::memory_order_relaxed);
  // A plain double, unlike the counter above, so only one thread at a time may add to it.
  if (seconds_) *seconds_ += double(elapsed) * 1e-9;
}

std::string Spec::FramePath(int64_t frame) const {
  if (kind != Kind::kSequence) return argument;
  char number[32];
  // The width is a minimum: with 4 digits, 7 gives "0007" and 12345 stays whole. With 0 there is
  // no padding.
  std::snprintf(number, sizeof number, "%0*lld", digits, static_cast<long long>(frame));
  return prefix + number + suffix;
}

Spec ParseSpec(const std::string& argument) {
  Spec spec;
  spec.argument = argument;
  if (argument == "-") {
    spec.kind = Kind::kStream;
    return spec;
  }
  const size_t slash = argument.find_last_of('/');
  // Only the file name is searched, so "#" or "%" in a folder name stays plain text.
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t fieldStart = std::string::npos, fieldEnd = 0;
  for (size_t i = nameStart; i < argument.size(); ++i) {
    size_t end = i;
    int digits = 0;
    if (argument[i] == '#') {
      while (end < argument.size() && argument[end] == '#') ++end;
      digits = int(end - i);
    } else if (argument[i] == '%') {
      end = i + 1;
      if (end < argument.size() && argument[end] == '%') {  // "%%" is not a field
        // Steps over the second "%" too, so that it cannot start a field. Both characters stay in
        // the path as typed.
        i = end;
        continue;
      }
      size_t widthStart = end;
      while (end < argument.size() && argument[end] >= '0' && argument[end] <= '9') ++end;
      // A "%" without a closing "d" is ordinary text, as in "50%_grey.png"; the scan goes on right
      // after it.
      if (end >= argument.size() || argument[end] != 'd') continue;
      const std::string width = argument.substr(widthStart, end - widthStart);
      // "%d" gives 0, "%04d" gives 4 and "%25d" gives 18. Longer widths skip std::stoi, which
      // would throw on a number too large for int.
      digits = width.empty() ? 0 : width.size() > 2 ? 18 : std::min(std::stoi(width), 18);
      ++end;
    } else {
      continue;
    }
    if (fieldStart != std::string::npos)
      throw Error(argument + ": a sequence pattern holds one frame-number field");
    fieldStart = i;
    fieldEnd = end;
    spec.digits = digits;
    // The loop adds one, so the scan resumes just behind the field, where a second field is still
    // found and refused.
    i = end - 1;
  }
  if (fieldStart != std::string::npos) {
    spec.kind = Kind::kSequence;
    // "shots/plate.####.png" splits into "shots/plate.", 4 digits and ".png"; the folder stays in
    // the prefix.
    spec.prefix = argument.substr(0, fieldStart);
    spec.suffix = argument.substr(fieldEnd);
    return spec;
  }
  // Without an extension: a still (read by its signature, written as PNG).
  const std::string extension = detail::Extension(argument);
  // An extension outside the image list makes the argument a clip, even one that no video format
  // uses.
  spec.kind = extension.empty() || detail::IsImageExtension(extension) ? Kind::kStill : Kind::kVideo;
  return spec;
}

// The fallback for a source that implements only the 8-bit read: it calls that one and widens the
// result, so the samples gain no precision. `image` is left alone when there is no frame.
bool Source::Read(int64_t frame, cv::DeepImage& image) {
  cv::Image eight;
  if (!Read(frame, eight)) return false;
  image = cv::Widened(eight);
  return true;
}

std::unique_ptr<Source> OpenSource(const std::string& argument, const SourceOptions& options) {
  const Spec spec = ParseSpec(argument);
  switch (spec.kind) {
    case Kind::kStill: return std::make_unique<detail::StillSource>(spec, options);
    case Kind::kSequence: return std::make_unique<detail::SequenceSource>(spec, options);
    case Kind::kVideo:
    case Kind::kStream: {
      std::unique_ptr<Source> source = spec.kind == Kind::kVideo ? detail::OpenVideoSource(spec, options)
                                                                 : detail::OpenStreamSource(spec, options);
      // Only clips and streams are wrapped. Stills and sequences already convert while reading,
      // and a wrapper would convert them a second time.
      if (!detail::NamesASpace(options.colorspace)) return source;
      return std::make_unique<detail::ConvertedSource>(std::move(source), options);
    }
  }
  // Each kind above returns, so this is reached only by a value outside those cases.
  throw Error(argument + ": unknown kind of input");
}

cv::Image ReadImageFile(const std::string& path, uint64_t maxPixels) {
  cv::Image image;
  // The result, which tells whether deeper samples were reduced to 8 bits, is dropped, so no note
  // is given here.
  detail::ReadStill(path, path, maxPixels, nullptr, image);
  return image;
}

}  // namespace footage
