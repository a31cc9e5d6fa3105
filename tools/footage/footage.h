// Footage in and out of the native tools: stills, image sequences and video
// files, and raw BGRA frames on standard input and output.
//
// Stills and sequences go through OpenImageIO (PNG, TIFF, OpenEXR, DPX, JPEG,
// TGA, BMP, and whatever else it reads), video files through FFmpeg's
// libraries (libavformat, libavcodec, libswscale). Every frame in memory is a
// cv::Image: 8-bit BGRA, rows bottom-up as the host hands frames to plug-ins.
//
// Bit depth: frames are read and written at 8 bits (cv::Image) or at 16 bits
// (cv::DeepImage, for the 16-bit pipelines). At 8 bits, samples deeper than 8
// bits (16-bit, half, float) are converted by one rule, clamp to 0..1, scale
// by 255, round to nearest; a note on standard error says so once per input;
// float outputs (EXR) hold byte / 255. At 16 bits integer samples are scaled
// to 0..65535 (8-bit v as v x 257), float samples clamped to 0..1 (a note
// names the input and how many were clamped, once per input; NaN reads as 0)
// and scaled by 65535, rounded; outputs keep 16 bits where their format holds
// them (PNG, TIFF, DPX), EXR holds v / 65535 as half (or float), other
// formats get the 8-bit frame. The fourth sample is the input's alpha where
// it has one, full otherwise.
//
// Outputs are transactions (OutputSet): every destination of a command is
// checked before anything is rendered, regular files are written to
// temporaries in the target's real folder and renamed into place by Commit()
// (a rename that replaces no file unless the set may overwrite), devices,
// FIFOs, open descriptors and "-" are written straight through with every
// write error reported, and a failure or a signal removes the temporaries.
//
// Every error is a footage::Error whose text is one line naming the file and,
// for clips and sequences, the frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/image.h"

namespace footage {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The deflate levels of PNG outputs (SinkOptions::pngLevel).
constexpr int kFastestPngLevel = 1;
constexpr int kSmallestPngLevel = 12;

// The default pixel limit: 8K footage, 8192 x 8192.
constexpr uint64_t kDefaultMaxPixels = uint64_t(8192) * 8192;

struct Rational {
  int num = 0;
  int den = 1;
};

// ---------------------------------------------------------------------------
// What an input or output argument names.

enum class Kind {
  kStill,     // one image file
  kSequence,  // a pattern: name.%04d.exr, name.%d.exr or name.####.exr
  kVideo,     // a file FFmpeg reads or writes (any extension that is not an image format)
  kStream,    // "-": raw BGRA frames, rows top-down, on standard input or output
};

// A sequence pattern holds one frame-number field in its file name: printf's
// %d or %0Nd, or a run of N '#' meaning N digits ("####" is 4 digits, "##" is
// 2; OpenImageIO's oiiotool instead reads every '#' as 4 digits). Numbers
// wider than the field are written and matched in full.
struct Spec {
  Kind kind = Kind::kStill;
  std::string argument;  // as given
  std::string prefix;    // sequences: the path before the number field
  std::string suffix;    // sequences: the path after it
  int digits = 0;        // sequences: zero-padded width (0 for %d: no padding)

  // The file of one frame of a sequence; the argument itself otherwise.
  std::string FramePath(int64_t frame) const;
};

// Classifies an argument; Error for a malformed pattern (two number fields).
Spec ParseSpec(const std::string& argument);

// ---------------------------------------------------------------------------
// Reading.

// Nanoseconds spent converting samples between the files' pixel formats and
// the frames' BGRA, summed over threads; counted where the options point to
// one (`corvaline --stats`).
struct ConversionTimes {
  std::atomic<int64_t> intoFrames{0};   // decoded pictures to BGRA
  std::atomic<int64_t> outOfFrames{0};  // BGRA to an encoder's format
};

// Adds the time from its making to its end to `*nanoseconds` and to
// `*seconds` (each when not null): the timers behind `--stats`.
class ScopeTimer {
 public:
  explicit ScopeTimer(std::atomic<int64_t>* nanoseconds, double* seconds = nullptr);
  ~ScopeTimer();
  ScopeTimer(const ScopeTimer&) = delete;
  ScopeTimer& operator=(const ScopeTimer&) = delete;

 private:
  std::atomic<int64_t>* nanoseconds_;
  double* seconds_;
  int64_t start_ = 0;
};

struct SourceOptions {
  int width = 0, height = 0;  // the frame size of "-" (required there, ignored elsewhere)
  bool rgba64 = false;        // "-" carries rgba64le frames (16-bit RGBA, little-endian), not BGRA bytes
  // 16-bit reads: the colour space the footage holds, converted to the
  // keying space (sRGB) in float: "" the default (an EXR as scene-linear,
  // Rec.709 primaries, with a note; other formats, clips and "-" as they
  // are), "raw" none, or a name in $OCIO's config (or the built-in one:
  // lin_rec709, sRGB), for every kind of input.
  std::string colorspace;
  int64_t start = 0;          // the number of a clip's or stream's first frame
  uint64_t maxPixels = kDefaultMaxPixels;  // refused from the file's header, before allocating
  // Where the once-per-input notes go (deeper samples converted); default:
  // a "corvaline: NAME: ..." line on standard error.
  std::function<void(const std::string&)> note;
  ConversionTimes* conversions = nullptr;
  // Threads of a clip's pixel-format conversion to BGRA (the same bytes at
  // any count).
  int conversionThreads = 1;
};

class Source {
 public:
  virtual ~Source() = default;
  Kind kind() const { return spec_.kind; }
  const Spec& spec() const { return spec_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The frame numbers there are, ascending: a sequence's files on disk, a
  // clip's start..start+n-1. Empty for a still (held for every frame) and for
  // a stream (its length is known only at its end).
  const std::vector<int64_t>& frames() const { return frames_; }
  // Read once, in order, its length known only at its end: "-", and a clip
  // read from a FIFO. frames() is empty then, and Read() returns false past
  // the end.
  bool streamed() const { return streamed_; }
  // A clip's frame rate ({0,1} when unknown: stills, sequences, streams).
  Rational frameRate() const { return rate_; }
  Rational timeBase() const { return timeBase_; }

  // Reads one frame into `image` (sized to width x height). A still returns
  // its picture for any number. Sequences may be read from several threads
  // at once (distinct frames); clips and streams are read in ascending order
  // (a clip seeks back when asked for an earlier frame). Returns false only
  // for a stream that has ended cleanly before this frame; Error otherwise.
  virtual bool Read(int64_t frame, cv::Image& image) = 0;
  // The same frame at 16 bits (by default the 8-bit frame widened).
  virtual bool Read(int64_t frame, cv::DeepImage& image);
  // Whether the input's samples are deeper than 8 bits, as its header (a
  // sequence's first frame, a clip's stream) says.
  bool deep() const { return deep_; }
  // Bits per sample as the header says: 8, 10, 12, 16; 16 for float samples
  // (half or float EXR).
  int bits() const { return bits_ ? bits_ : deep_ ? 16 : 8; }

 protected:
  Spec spec_;
  bool deep_ = false;
  int bits_ = 0;  // 0: 16 when deep, else 8
  int width_ = 0, height_ = 0;
  std::vector<int64_t> frames_;
  Rational rate_, timeBase_;
  bool streamed_ = false;
};

// Opens an input: checks the file's signature (a small bounded read), reads
// the header of a still, of a sequence's first frame or of a clip. Error for
// a missing file or sequence, a file that is not an image, a frame over the
// pixel limit, a "-" without a size.
std::unique_ptr<Source> OpenSource(const std::string& argument, const SourceOptions& options = {});

// One still, whole, with the default options: for small tools and tests.
cv::Image ReadImageFile(const std::string& path, uint64_t maxPixels = kDefaultMaxPixels);

// ---------------------------------------------------------------------------
// Writing.

struct SinkOptions {
  int width = 0, height = 0;     // every frame written must have this size
  // Video: "" chooses by extension (.mov ProRes 4444 with alpha, .mkv FFV1,
  // .mp4 H.264 without alpha; any other extension ProRes 4444); or "prores",
  // "ffv1", "h264" to override.
  std::string codec;
  Rational frameRate{24, 1};    // video: take it from the foreground clip where it has one
  // Sequences: the frames that will be written, ascending, when known; each
  // that is a file now is checked against the inputs before rendering.
  // (Read during AddImage only.)
  const std::vector<int64_t>* frames = nullptr;
  ConversionTimes* conversions = nullptr;
  int conversionThreads = 1;    // video: threads of the conversion from BGRA
  // Video: the frames the encoder may hold at once. A frame-threaded encoder
  // (ProRes) holds one per frame thread, so it gets at most this many frame
  // threads (and slice threads alone below 3); 0: one per processor.
  int encoderFrames = 0;
  // 16-bit frames: EXR outputs as float, not half; DPX outputs at 10, 12 or
  // 16 bits per sample. "-" as rgba64le (at either depth).
  bool exrFloat = false;
  int dpxBits = 16;
  // PNG outputs: libdeflate's level, kFastestPngLevel (the default) to
  // kSmallestPngLevel.
  int pngLevel = kFastestPngLevel;
  bool rgba64 = false;
  // 16-bit outputs: the colour space to write, from the keying space:
  // "" the default (EXR scene-linear, other formats, clips and "-" as they
  // are), "raw" none, or a name (for every kind of output).
  std::string colorspace;
  // Video: the frames are 16-bit (set by the output for its encoder: FFV1
  // then 16-bit RGBA, ProRes 4444 10-bit from the 16 bits).
  bool deep = false;
};

class Sink {
 public:
  virtual ~Sink() = default;
  Kind kind() const { return spec_.kind; }
  const Spec& spec() const { return spec_; }
  // Writes one frame. Stills: once. Sequences: one file per frame number,
  // from several threads at once if wanted (distinct frames). Clips and "-":
  // in ascending frame order, from one thread at a time. Error on a size that
  // differs from the options' or on a write error.
  virtual void Write(int64_t frame, const cv::Image& image) = 0;
  // A 16-bit frame, at the output format's depth (by default narrowed to 8
  // bits and written as such).
  virtual void Write(int64_t frame, const cv::DeepImage& image);

 protected:
  friend class OutputSet;
  virtual void Finish() {}  // encoder trailers; called by Commit()
  Spec spec_;
};

// All outputs of one command. Name every input, then add every output,
// before rendering; each Add checks its destination at once: the folder
// exists and is writable, no two outputs share a path, no output is an input
// (compared by the files they name: device and inode after links, every
// frame of a sequence). Stale temporaries of killed runs of this host in the
// same folder are removed. Nothing appears under a final name until
// Commit() (or, for the frames of a sequence, CommitFrame()); the destructor
// without Commit() (a failure) removes every temporary not yet committed.
// `replace`: an existing file may be replaced; otherwise Commit()
// fails with "exists" for a file that is there by then, whoever made it.
class OutputSet {
 public:
  explicit OutputSet(bool replace = false);
  ~OutputSet();
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // An input the command reads: an output on its path is refused.
  void AddInput(const std::string& argument);
  // An image, sequence, clip or "-" output.
  Sink& AddImage(const std::string& argument, const SinkOptions& options);
  // A small file (a record file) with its whole content.
  void AddFile(const std::string& path, std::vector<uint8_t> bytes);

  // Moves the files of one frame of every sequence output into place, in
  // the order they were written; they then stay, whatever happens to the
  // rest of the set. For a sequence render that keeps each finished frame:
  // call it for each frame once all of its outputs are written, in frame
  // order. Error when a move fails (without `replace`, "exists" for a file
  // there by then).
  void CommitFrame(int64_t frame);

  // Finishes every clip, writes devices and FIFOs, then renames every
  // temporary into place. Error (and the temporaries removed) on failure.
  void Commit();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// One file written through a one-output set (stills, record files).
void WriteImageFile(const std::string& path, const cv::Image& image, bool replace = true);
void WriteFile(const std::string& path, const void* data, size_t size, bool replace = true);

// Whether writing `path` would replace a file that exists: a regular file
// (or a link to one) there now. Devices, FIFOs, open descriptors of this
// process (/dev/stdout appended to a log) and new paths are not.
bool ReplacesAFile(const std::string& path);

// Removes every temporary of every live OutputSet. Async-signal-safe: call it
// from a SIGINT/SIGTERM handler before _exit().
void RemoveTemporariesFromSignal();

// The tag every temporary and run lock file carries: ".NAME.corvaline-tmp-HOST-RUN-N",
// ".corvaline-tmp-HOST-RUN".
constexpr const char kTemporaryTag[] = ".corvaline-tmp-";

}  // namespace footage
