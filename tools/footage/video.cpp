// Video files through FFmpeg's libraries: any clip libavformat opens and
// libavcodec decodes, read frame by frame into BGRA; ProRes 4444 (with alpha),
// FFV1 (lossless BGRA) and H.264 (no alpha) written.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <type_traits>
#include <map>
#include <mutex>
#include <thread>
#include <sys/stat.h>

#include "framework/processors.h"
#include "tools/footage/internal.h"

namespace footage::detail {
namespace {

// FFmpeg's own messages are kept for our one-line errors instead of being
// printed: the last error of each thread, and the last error each decoder or
// demuxer logged (a decoder that conceals damage says so only there). Kept
// in maps rather than in thread_local storage: this module is loaded with
// dlopen, and the leak checker of the checked builds (clang 14) crashes at
// exit walking a dlopened library's thread-local blocks.
std::mutex gLogMutex;
std::map<std::thread::id, std::string> gThreadErrors;
// The key is the address of the logging context, used for lookup and never dereferenced. A newer
// error replaces the older one.
std::map<const void*, std::string> gContextErrors;

// This thread's last error, taken ("" if none).
std::string TakeThreadError() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  const auto it = gThreadErrors.find(std::this_thread::get_id());
  if (it == gThreadErrors.end()) return "";
  std::string text = std::move(it->second);
  gThreadErrors.erase(it);
  return text;
}

void LogToLastMessage(void* avcl, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int prefix = 0;
  av_log_format_line2(nullptr, level, format, args, line, sizeof line, &prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(gLogMutex);
  gThreadErrors[std::this_thread::get_id()] = text;
  gContextErrors[avcl] = text;
}

// The error `context` logged since the last call ("" if none).
std::string TakeError(const void* context) {
  // Taking an error also erases it, so one logged error is not blamed on two frames.
  std::lock_guard<std::mutex> lock(gLogMutex);
  const auto it = gContextErrors.find(context);
  if (it == gContextErrors.end()) return "";
  std::string text = it->second;
  gContextErrors.erase(it);
  return text;
}

// The log callback is global to the process, hence set once. OpenInput and LibavWriter::Open call
// this before their other library calls, so that the messages of those calls are captured.
void QuietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(LogToLastMessage); });
}

std::string Reason(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  std::string reason = text;
  const std::string last = TakeThreadError();
  if (!last.empty()) reason += " (" + last + ")";
  return reason;
}

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using InputFormat = std::unique_ptr<AVFormatContext, FormatCloser>;
struct DecoderFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// A clip's name always names a file: with the "file:" prefix and only the
// file protocol allowed, a name that looks like a URL or another of
// libavformat's protocols ("http://...", "concat:a|b", "subfile,...:") is
// looked for on disk like any other name, and a container cannot make the
// library open anything but files.
std::string FileUrl(const std::string& path) { return "file:" + path; }

InputFormat OpenInput(const std::string& path) {
  QuietLibraries();
  AVFormatContext* raw = nullptr;
  TakeThreadError();
  AVDictionary* settings = nullptr;
  av_dict_set(&settings, "protocol_whitelist", "file", 0);
  const int e = avformat_open_input(&raw, FileUrl(path).c_str(), nullptr, &settings);
  av_dict_free(&settings);
  if (e < 0) throw Error(path + ": cannot open as a video file: " + Reason(e));
  InputFormat format(raw);
  const int s = avformat_find_stream_info(raw, nullptr);
  if (s < 0) throw Error(path + ": cannot read the clip's streams: " + Reason(s));
  return format;
}

// The frames of a stream, counted from its packets when the container does not say.
int64_t CountFrames(const std::string& path, int streamIndex) {
  InputFormat format = OpenInput(path);
  AVPacket* packet = av_packet_alloc();
  if (!packet) throw Error(path + ": out of memory counting the clip's frames");
  int64_t count = 0;
  int e;
  while ((e = av_read_frame(format.get(), packet)) >= 0) {
    if (packet->stream_index == streamIndex) ++count;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  if (e != AVERROR_EOF) throw Error(path + ": cannot read the clip: " + Reason(e));
  return count;
}

// A frame's colour space as the stream gave it, read as an integer: a damaged
// or hostile container can carry a value no enumerator has (85), which must
// not be taken as an AVColorSpace. Out of range reads as unspecified.
AVColorSpace ColorSpaceOf(const AVFrame& frame) {
  std::underlying_type_t<AVColorSpace> value;
  static_assert(sizeof value == sizeof frame.colorspace, "an AVColorSpace is its underlying integer");
  std::memcpy(&value, &frame.colorspace, sizeof value);
  if (value < 0 || value >= AVCOL_SPC_NB) return AVCOL_SPC_UNSPECIFIED;
  return static_cast<AVColorSpace>(value);
}

// Picks the YUV matrix from the frame's tag, and from its height when the tag is missing or not
// listed: an untagged frame 720 high gets 709, one 576 high gets 601.
int SwsColorspace(AVColorSpace space, int height) {
  switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    default: return height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;  // untagged: HD is 709, SD 601
  }
}

// A scaler between two pixel formats of one frame size that converts each
// frame on `threads` slice threads. libswscale's threaded frame conversion
// gives every band of rows the bytes one thread gives it, so the result does
// not depend on the count. Null when the conversion is not supported.
SwsContext* MakeScaler(int w, int h, AVPixelFormat from, AVPixelFormat to, int threads) {
  SwsContext* sws = sws_alloc_context();
  if (!sws) return nullptr;
  const bool set = av_opt_set_int(sws, "srcw", w, 0) >= 0 && av_opt_set_int(sws, "srch", h, 0) >= 0 &&
                   av_opt_set_int(sws, "src_format", from, 0) >= 0 && av_opt_set_int(sws, "dstw", w, 0) >= 0 &&
                   av_opt_set_int(sws, "dsth", h, 0) >= 0 && av_opt_set_int(sws, "dst_format", to, 0) >= 0 &&
                   av_opt_set_int(sws, "sws_flags", SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, 0) >= 0 &&
                   av_opt_set_int(sws, "threads", std::max(1, threads), 0) >= 0;
  if (!set || sws_init_context(sws, nullptr, nullptr) < 0) {
    sws_freeContext(sws);
    return nullptr;
  }
  return sws;
}

// An AVFrame over a bottom-up BGRA image's pixels (the picture's top row is
// the last memory row, so the frame starts there with a negative stride),
// for the scaler's frame interface; it owns nothing.
// A 16-bit frame is BGRA64LE the same way.
struct BgraFrame {
  explicit BgraFrame(const cv::Image& image)
      : BgraFrame(const_cast<uint8_t*>(image.pixels.data()), image.width, image.height, 1, AV_PIX_FMT_BGRA) {}
  explicit BgraFrame(const cv::DeepImage& image)
      : BgraFrame(reinterpret_cast<uint8_t*>(const_cast<uint16_t*>(image.samples.data())), image.width, image.height,
                  2, AV_PIX_FMT_BGRA64LE) {}
  BgraFrame(uint8_t* pixels, int width, int height, int bytesPerSample, AVPixelFormat format)
      : frame(av_frame_alloc()) {
    if (!frame) throw std::bad_alloc();
    const size_t row = size_t(width) * 4 * size_t(bytesPerSample);
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->data[0] = pixels + size_t(height - 1) * row;
    frame->linesize[0] = -int(row);
    // The scaler asks for a buffer reference; this one frees nothing.
    frame->buf[0] = av_buffer_create(pixels, row * size_t(height), [](void*, uint8_t*) {}, nullptr, 0);
    if (!frame->buf[0]) {
      av_frame_free(&frame);
      throw std::bad_alloc();
    }
  }
  ~BgraFrame() { av_frame_free(&frame); }
  BgraFrame(const BgraFrame&) = delete;
  BgraFrame& operator=(const BgraFrame&) = delete;
  AVFrame* frame;
};

// The fourth byte from a planar alpha deeper than 8 bits, rounded to nearest
// (the scaler truncates, which loses a level on the way back from 10 bits).
// (At 16 bits the same, to 0..65535.)
template <class S>
void CopyDeepAlpha(const AVFrame& frame, S* samples) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
  if (!d || !(d->flags & AV_PIX_FMT_FLAG_ALPHA) || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || d->nb_components != 4)
    return;
  const AVComponentDescriptor& a = d->comp[3];
  if (a.depth <= 8 || a.depth > 16 || a.step != 2 || a.shift != 0 || (d->flags & AV_PIX_FMT_FLAG_BE)) return;
  const uint64_t max = (1u << a.depth) - 1;
  constexpr uint64_t kFull = sizeof(S) == 1 ? 255u : 65535u;
  for (int y = 0; y < frame.height; ++y) {
    const uint16_t* in = reinterpret_cast<const uint16_t*>(frame.data[a.plane] + size_t(y) * frame.linesize[a.plane]);
    S* out = samples + size_t(frame.height - 1 - y) * size_t(frame.width) * 4 + 3;
    for (int x = 0; x < frame.width; ++x, out += 4) *out = S((std::min<uint64_t>(in[x], max) * kFull + max / 2) / max);
  }
}
void CopyDeepAlpha(const AVFrame& frame, cv::Image& image) { CopyDeepAlpha(frame, image.pixels.data()); }
void CopyDeepAlpha(const AVFrame& frame, cv::DeepImage& image) { CopyDeepAlpha(frame, image.samples.data()); }

// The most bits a component of a decoded pixel format holds (8 if unknown).
int ComponentBits(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  int bits = 8;
  if (d)
    for (int c = 0; c < d->nb_components; ++c) bits = std::max(bits, d->comp[c].depth);
  return bits;
}
// Whether a decoded pixel format holds more than 8 bits in a component.
bool DeeperThan8(AVPixelFormat format) { return ComponentBits(format) > 8; }

void AllocateDeep(cv::DeepImage& image, int width, int height, const std::string& where) {
  try {
    image.samples.resize(cv::FrameBytes(width, height));
  } catch (const std::bad_alloc&) {
    OutOfMemory(where, width, height, cv::FrameBytes(width, height) * 2);
  }
  image.width = width;
  image.height = height;
}
void AllocateFrame(cv::Image& image, int width, int height, const std::string& where) {
  Allocate(image, width, height, where);
}
void AllocateFrame(cv::DeepImage& image, int width, int height, const std::string& where) {
  AllocateDeep(image, width, height, where);
}
constexpr AVPixelFormat FrameFormat(const cv::Image&) { return AV_PIX_FMT_BGRA; }
constexpr AVPixelFormat FrameFormat(const cv::DeepImage&) { return AV_PIX_FMT_BGRA64LE; }

class VideoSource : public Source {
 public:
  VideoSource(const Spec& spec, const SourceOptions& options) : options_(options) {
    spec_ = spec;
    // A device would be read without end (/dev/zero behind a clip's name);
    // a FIFO is read once, as it comes.
    struct stat node;
    if (::stat(spec.argument.c_str(), &node) == 0) {
      if (S_ISCHR(node.st_mode) || S_ISBLK(node.st_mode))
        throw Error(spec.argument + ": is a device, not a clip (clips are read from files and FIFOs)");
      if (S_ISDIR(node.st_mode)) throw Error(spec.argument + ": is a folder, not a clip");
      streamed_ = S_ISFIFO(node.st_mode);
    }
    format_ = OpenInput(spec.argument);
    // The video stream: a picture attached to audio (cover art) is not one.
    const AVCodec* codec = nullptr;
    stream_ = -1;
    for (unsigned i = 0; i < format_->nb_streams && stream_ < 0; ++i) {
      const AVStream* candidate = format_->streams[i];
      if (candidate->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
          (candidate->disposition & AV_DISPOSITION_ATTACHED_PIC))
        continue;
      const int best = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, int(i), -1, &codec, 0);
      if (best == int(i) && codec) stream_ = best;
    }
    if (stream_ < 0 || !codec) throw Error(spec.argument + ": holds no video stream this build decodes");
    AVStream* st = format_->streams[stream_];
    // A rotation tag (a phone's portrait clip) is not applied: frames are
    // read as stored, and the note says so.
    if (const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
      const double degrees = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
      const long turn = std::lround(degrees);
      if (std::isfinite(degrees) && turn % 360 != 0)
        Note(options, spec.argument + ": the clip's display matrix rotates it by " + std::to_string(turn) +
                          " degrees; the rotation is ignored, frames are read as stored");
    }
    CheckPixelLimit(spec.argument, st->codecpar->width, st->codecpar->height, options.maxPixels);
    decoderOwner_.reset(avcodec_alloc_context3(codec));
    decoder_ = decoderOwner_.get();
    if (!decoder_ || avcodec_parameters_to_context(decoder_, st->codecpar) < 0)
      throw Error(spec.argument + ": cannot set up the " + codec->name + " decoder");
    // Slice threads only: with frame threads a damaged frame's error would be
    // logged after later frames came out.
    decoder_->thread_count = 0;
    decoder_->thread_type = FF_THREAD_SLICE;
    decoder_->err_recognition |= AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_EXPLODE;
    const int e = avcodec_open2(decoder_, codec, nullptr);
    if (e < 0) throw Error(spec.argument + ": cannot open the " + codec->name + " decoder: " + Reason(e));
    TakeError(decoder_);  // a context freed earlier at the same address may have left one
    TakeError(format_.get());
    width_ = st->codecpar->width;
    height_ = st->codecpar->height;
    deep_ = DeeperThan8(AVPixelFormat(st->codecpar->format));
    bits_ = ComponentBits(AVPixelFormat(st->codecpar->format));
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    rate_ = {rate.num, rate.den > 0 ? rate.den : 1};
    timeBase_ = {st->time_base.num, st->time_base.den};
    // A declared count is trusted only when the file could hold that many
    // frames (a byte each at least); otherwise the packets are counted, so the
    // frame list follows the file rather than a damaged header.
    const int64_t fileBytes = format_->pb ? avio_size(format_->pb) : -1;
    const bool declared = st->nb_frames > 0 && (fileBytes < 0 || st->nb_frames <= fileBytes);
    // A FIFO cannot be opened again to count its packets: its frames are
    // counted as they are decoded.
    count_ = declared ? st->nb_frames : streamed_ ? -1 : CountFrames(spec.argument, stream_);
    if (count_ == 0 || count_ < -1) throw Error(spec.argument + ": the clip holds no frames");
    if (!declared && !streamed_ && rate.num > 0) {
      // Counted from the packets: fewer than the clip's duration holds means
      // the file was cut short (the duration of a lone stream is the file's).
      double seconds = -1;
      if (st->duration != AV_NOPTS_VALUE) seconds = double(st->duration) * av_q2d(st->time_base);
      else if (format_->nb_streams == 1 && format_->duration != AV_NOPTS_VALUE)
        seconds = double(format_->duration) / AV_TIME_BASE;
      const int64_t expected = seconds > 0 ? int64_t(std::llround(seconds * av_q2d(rate))) : 0;
      if (count_ < expected)
        throw Error(Where(spec.argument, options.start + count_, true) + ": the clip ends after " +
                    std::to_string(count_) + " frames, its duration holds " + std::to_string(expected));
    }
    if (streamed_) count_ = -1;  // known at the end only, whatever the header says
    for (int64_t i = 0; i < count_; ++i) frames_.push_back(options.start + i);
    packetOwner_.reset(av_packet_alloc());
    frameOwner_.reset(av_frame_alloc());
    packet_ = packetOwner_.get();
    frame_ = frameOwner_.get();
    if (!packet_ || !frame_) throw Error(spec.argument + ": out of memory setting up the decoder");
  }
  ~VideoSource() override {
    TakeError(decoder_);
    TakeError(format_.get());
    sws_freeContext(sws_);
  }

  bool Read(int64_t frame, cv::Image& image) override { return ReadAny(frame, image); }
  bool Read(int64_t frame, cv::DeepImage& image) override { return ReadAny(frame, image); }

 private:
  template <class I>
  bool ReadAny(int64_t frame, I& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string where = Where(spec_.argument, frame, true);
    const int64_t index = frame - options_.start;
    if (index < 0 || (!streamed_ && index >= count_))
      throw Error(where + ": outside the clip, whose frames are " + std::to_string(options_.start) + " to " +
                  std::to_string(options_.start + count_ - 1));
    // The last frame, held (--hold-last) for every frame past the clip's end,
    // is decoded once.
    if (index == LastIndex(image)) {
      CopyImage(Last(image), image, where);
      return true;
    }
    if (index < next_) {
      if (streamed_) throw Error(where + ": the clip is read from a FIFO, once, and is past this frame");
      Rewind();
    }
    while (next_ <= index) {
      if (!DecodeOne(where)) {
        if (streamed_) return false;
        throw Error(where + ": the clip ends after " + std::to_string(next_) + " frames, its header says " +
                    std::to_string(count_));
      }
      if (next_ == index) Convert(image, where);
      ++next_;
    }
    if (index == count_ - 1) {
      CopyImage(image, Last(image), where);
      LastIndex(image) = index;
    }
    return true;
  }

  // The clip's last frame once decoded, at each depth it was read at.
  cv::Image& Last(const cv::Image&) { return last_; }
  cv::DeepImage& Last(const cv::DeepImage&) { return lastDeep_; }
  int64_t& LastIndex(const cv::Image&) { return lastIndex_; }
  int64_t& LastIndex(const cv::DeepImage&) { return lastDeepIndex_; }

  // Back to the first frame: the file opened again (seeking to the start is
  // not exact in every container, reopening is).
  void Rewind() {
    // A packet still waiting came from the old position and must not be fed to the decoder after
    // the restart.
    if (pending_) av_packet_unref(packet_);
    pending_ = false;
    TakeError(format_.get());
    format_ = OpenInput(spec_.argument);
    // The decoder is kept open. Flushing drops its reference frames and ends the draining state,
    // without which it would refuse new packets after the end of the stream.
    avcodec_flush_buffers(decoder_);
    TakeError(decoder_);
    next_ = 0;
    draining_ = false;
  }

  // The next decoded frame into frame_; false at the end of the stream.
  bool DecodeOne(const std::string& where) {
    for (;;) {
      // Finished frames are taken before more data is fed, because one packet may yield no frame
      // or several. EAGAIN here means the decoder needs another packet, which the rest of the loop
      // supplies.
      int e = avcodec_receive_frame(decoder_, frame_);
      if (e == 0) {
        // A success code alone is not enough: an error that the decoder or demuxer logged since
        // the last check also marks this frame as damaged.
        std::string damage = TakeError(decoder_);
        if (damage.empty()) damage = TakeError(format_.get());
        if (!damage.empty()) throw Error(where + ": the frame is damaged (" + damage + ")");
        if (frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT))
          throw Error(where + ": the frame is damaged");
        return true;
      }
      if (e == AVERROR_EOF) return false;
      if (e != AVERROR(EAGAIN)) throw Error(where + ": cannot decode: " + Reason(e));
      // Once draining there is nothing left to feed, so a request for more input also means the
      // end.
      if (draining_) return false;
      if (!pending_) {
        e = av_read_frame(format_.get(), packet_);
        if (e == AVERROR_EOF) {
          // The null packet tells the decoder that the input is over; the following rounds collect
          // the frames it still held back for reordering.
          draining_ = true;
          avcodec_send_packet(decoder_, nullptr);
          continue;
        }
        if (e < 0) throw Error(where + ": cannot read the clip: " + Reason(e));
        // Packets of other streams, such as sound, come interleaved with the video and are
        // skipped.
        if (packet_->stream_index != stream_) {
          av_packet_unref(packet_);
          continue;
        }
        if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
          av_packet_unref(packet_);
          throw Error(where + ": the clip's data is damaged");
        }
        pending_ = true;
      }
      e = avcodec_send_packet(decoder_, packet_);
      if (e == AVERROR(EAGAIN)) continue;  // frames to take first; the packet waits
      // Released before the result is checked, so a packet the decoder rejects is not left pending
      // when this throws.
      av_packet_unref(packet_);
      pending_ = false;
      if (e < 0) throw Error(where + ": cannot decode: " + Reason(e));
    }
  }

  // The decoded frame into a bottom-up BGRA (8-bit) or BGRA64LE (16-bit) picture.
  template <class I>
  void Convert(I& image, const std::string& where) {
    const int w = frame_->width, h = frame_->height;
    if (w != width_ || h != height_)
      throw Error(where + ": the frame is " + std::to_string(w) + "x" + std::to_string(h) + ", the clip is " +
                  std::to_string(width_) + "x" + std::to_string(height_));
    AllocateFrame(image, w, h, where);
    ScopeTimer timer(options_.conversions ? &options_.conversions->intoFrames : nullptr);
    const AVPixelFormat target = FrameFormat(image);
    if (frame_->format == AV_PIX_FMT_BGRA && target == AV_PIX_FMT_BGRA) {
      const size_t row = size_t(w) * 4;
      uint8_t* pixels = reinterpret_cast<uint8_t*>(image.At(0, 0));
      for (int y = 0; y < h; ++y)
        std::memcpy(pixels + size_t(h - 1 - y) * row, frame_->data[0] + size_t(y) * frame_->linesize[0], row);
      return;
    }
    if (!sws_ || swsFormat_ != frame_->format || swsTarget_ != target) {
      sws_freeContext(sws_);
      sws_ = MakeScaler(w, h, AVPixelFormat(frame_->format), target, options_.conversionThreads);
      swsFormat_ = frame_->format;
      swsTarget_ = target;
    }
    // libswscale says no reason; every pair asked for here is one it converts, so short of memory.
    if (!sws_)
      throw Error(where + ": cannot convert " + av_get_pix_fmt_name(AVPixelFormat(frame_->format)) + " to " +
                  av_get_pix_fmt_name(target) + " (libswscale gives no reason; short of memory?)");
    const int space = SwsColorspace(ColorSpaceOf(*frame_), h);
    const int srcRange = frame_->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    sws_setColorspaceDetails(sws_, sws_getCoefficients(space), srcRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    BgraFrame out(image);
    const int e = sws_scale_frame(sws_, out.frame, frame_);
    if (e < 0) throw Error(where + ": cannot convert " + av_get_pix_fmt_name(AVPixelFormat(frame_->format)) +
                           " to BGRA: " + Reason(e));
    CopyDeepAlpha(*frame_, image);
  }

  SourceOptions options_;
  InputFormat format_;
  std::unique_ptr<AVCodecContext, DecoderFree> decoderOwner_;
  std::unique_ptr<AVPacket, PacketFree> packetOwner_;
  std::unique_ptr<AVFrame, FrameFree> frameOwner_;
  int stream_ = -1;
  AVCodecContext* decoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  int swsFormat_ = AV_PIX_FMT_NONE;  // the decoded format sws_ converts
  int swsTarget_ = AV_PIX_FMT_NONE;  // and the picture format it converts to
  int64_t count_ = 0;
  int64_t next_ = 0;  // the index of the frame the next decode yields
  cv::Image last_;    // the clip's last frame, once decoded
  cv::DeepImage lastDeep_;
  int64_t lastIndex_ = -1, lastDeepIndex_ = -1;
  // Set once the decoder has been sent its null packet; only Rewind clears it.
  bool draining_ = false;
  bool pending_ = false;  // packet_ holds a packet the decoder has not taken yet
  std::mutex mutex_;
};

// The encoder a codec choice and an extension name.
struct Choice {
  const char* encoder;
  AVPixelFormat pixels;
  const char* label;
};

// `deep`: for 16-bit frames (FFV1 then keeps 16 bits; ProRes takes 10).
Choice ChooseCodec(const std::string& name, const std::string& codec, bool deep = false) {
  std::string c = codec;
  if (c.empty()) {
    const std::string ext = Extension(name);
    c = ext == "mkv" ? "ffv1" : ext == "mp4" || ext == "m4v" ? "h264" : "prores";
  }
  if (c == "prores") return {"prores_ks", AV_PIX_FMT_YUVA444P10LE, "ProRes 4444"};
  if (c == "ffv1") return {"ffv1", deep ? AV_PIX_FMT_GBRAP16LE : AV_PIX_FMT_BGRA, "FFV1"};
  if (c == "h264") return {"libx264", AV_PIX_FMT_YUV420P, "H.264"};
  throw Error(name + ": unknown codec '" + codec + "' (prores, ffv1 or h264)");
}

class LibavWriter : public VideoWriter {
 public:
  LibavWriter(const std::string& file, const std::string& name, const SinkOptions& options, bool streamed)
      : name_(name), streamed_(streamed), deep_(options.deep), conversions_(options.conversions) {
    try {
      Open(file, options);
    } catch (...) {
      Release();
      throw;
    }
  }
  ~LibavWriter() override { Release(); }

  void Open(const std::string& file, const SinkOptions& options) {
    const std::string& name = name_;
    QuietLibraries();
    const Choice choice = ChooseCodec(name, options.codec, deep_);
    choice_ = choice;
    const AVPixelFormat frames = deep_ ? AV_PIX_FMT_BGRA64LE : AV_PIX_FMT_BGRA;
    const AVOutputFormat* container = av_guess_format(nullptr, name.c_str(), nullptr);
    if (!container) throw Error(name + ": no container for the extension ." + Extension(name));
    if (avformat_alloc_output_context2(&format_, container, nullptr, file.c_str()) < 0 || !format_)
      throw Error(name + ": cannot set up the container");
    const AVCodec* codec = avcodec_find_encoder_by_name(choice.encoder);
    if (!codec) throw Error(name + ": this build has no " + choice.label + " encoder");
    if (choice.pixels == AV_PIX_FMT_YUV420P && (options.width % 2 || options.height % 2))
      throw Error(name + ": H.264 needs an even width and height, the frames are " + std::to_string(options.width) +
                  "x" + std::to_string(options.height));
    stream_ = avformat_new_stream(format_, nullptr);
    if (!stream_) throw Error(name + ": out of memory setting up the encoder");
    const AVRational rate = {options.frameRate.num > 0 ? options.frameRate.num : 24,
                             options.frameRate.num > 0 ? options.frameRate.den : 1};
    // FFV1 version 3 lays a frame out in slices of the encoder's choosing;
    // for frames one or two pixels wide or high it finds no layout, or one
    // whose frames do not decode to the same bytes. Those frames get version
    // 1, which has no slices (and any frame whose slices the encoder refuses).
    const bool ffv1 = std::strcmp(choice.encoder, "ffv1") == 0;
    const bool thin = std::min(options.width, options.height) <= 2;
    const char* const ffv1Levels[] = {"3", "1"};
    const int firstAttempt = ffv1 && thin ? 1 : 0;
    const int attempts = ffv1 ? 2 : 1;
    int e = 0;
    for (int attempt = firstAttempt; attempt < attempts; ++attempt) {
      avcodec_free_context(&encoder_);
      encoder_ = avcodec_alloc_context3(codec);
      if (!encoder_) throw Error(name + ": out of memory setting up the encoder");
      encoder_->width = options.width;
      encoder_->height = options.height;
      encoder_->pix_fmt = choice.pixels;
      encoder_->time_base = av_inv_q(rate);
      encoder_->framerate = rate;
      encoder_->thread_count = 0;
      if (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) {
        // Each frame thread holds its own picture and room for its largest
        // packet (ProRes 4444: about 53 MB at 1080p): as many threads as the
        // frames the caller allows; below three, slice threads on every
        // processor instead, which hold one frame and encode 1080p ProRes
        // faster than two frame threads (the same bytes either way). FFV1
        // (slice threads) and x264 keep their own counts: x264's output
        // depends on its thread count.
        const int processors = std::max(1, cv::AvailableProcessors());
        const int frames = options.encoderFrames > 0 ? std::min(options.encoderFrames, processors) : processors;
        encoder_->thread_type = frames > 2 ? FF_THREAD_FRAME : FF_THREAD_SLICE;
        encoder_->thread_count = frames > 2 ? frames : processors;
      }
      if (choice.pixels != AV_PIX_FMT_BGRA) {
        encoder_->colorspace = AVCOL_SPC_BT709;
        encoder_->color_primaries = AVCOL_PRI_BT709;
        encoder_->color_trc = AVCOL_TRC_BT709;
        encoder_->color_range = AVCOL_RANGE_MPEG;
      }
      AVDictionary* settings = nullptr;
      if (std::strcmp(choice.encoder, "prores_ks") == 0) {
        av_dict_set(&settings, "profile", "4444", 0);
        av_dict_set(&settings, "vendor", "apl0", 0);
      } else if (ffv1) {
        av_dict_set(&settings, "level", ffv1Levels[attempt], 0);
        if (attempt == 0) av_dict_set(&settings, "slicecrc", "1", 0);
        encoder_->gop_size = 1;
      } else {
        av_dict_set(&settings, "crf", "18", 0);
        av_dict_set(&settings, "preset", "medium", 0);
      }
      if (format_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      TakeThreadError();
      e = avcodec_open2(encoder_, codec, &settings);
      av_dict_free(&settings);
      if (e >= 0) break;
    }
    if (e < 0) throw Error(name + ": cannot open the " + choice.label + " encoder: " + Reason(e));
    stream_->time_base = encoder_->time_base;
    stream_->avg_frame_rate = rate;
    if (avcodec_parameters_from_context(stream_->codecpar, encoder_) < 0)
      throw Error(name + ": cannot set up the stream");
    // A streamed clip goes to the descriptor the output set opened ("pipe:N");
    // every other clip to the temporary file it names.
    e = avio_open(&format_->pb, streamed_ ? file.c_str() : FileUrl(file).c_str(), AVIO_FLAG_WRITE);
    if (e < 0) throw Error(name + ": cannot write: " + Reason(e));
    AVDictionary* muxing = nullptr;
    // QuickTime: the colour tags in a colr atom; fragments where the file
    // cannot seek back to write the index at the start.
    av_dict_set(&muxing, "movflags", streamed_ ? "+write_colr+frag_keyframe+empty_moov+default_base_moof" : "+write_colr", 0);
    e = avformat_write_header(format_, &muxing);
    av_dict_free(&muxing);
    if (e < 0) throw Error(name + ": cannot write the container header: " + Reason(e));
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_)
      throw Error(name + ": out of memory for a " + std::to_string(options.width) + "x" +
                  std::to_string(options.height) + " frame");
    frame_->format = choice.pixels;
    frame_->width = options.width;
    frame_->height = options.height;
    // The colour tags go with each frame too: ProRes writes them from the frame.
    frame_->colorspace = encoder_->colorspace;
    frame_->color_primaries = encoder_->color_primaries;
    frame_->color_trc = encoder_->color_trc;
    frame_->color_range = encoder_->color_range;
    if (choice.pixels != AV_PIX_FMT_BGRA) {
      sws_ = MakeScaler(options.width, options.height, frames, choice.pixels, options.conversionThreads);
      if (!sws_)
        throw Error(name + ": cannot convert " + av_get_pix_fmt_name(frames) +
                    " for the encoder (libswscale gives no reason; short of memory?)");
      sws_setColorspaceDetails(sws_, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709), 0,
                               0, 1 << 16, 1 << 16);
    }
  }
  void Release() {
    sws_freeContext(sws_);
    sws_ = nullptr;
    av_frame_free(&frame_);
    for (AVFrame*& picture : pictures_) av_frame_free(&picture);
    pictures_.clear();
    av_packet_free(&packet_);
    avcodec_free_context(&encoder_);
    if (format_) {
      if (format_->pb) avio_closep(&format_->pb);
      avformat_free_context(format_);
      format_ = nullptr;
    }
  }

  void Write(const cv::DeepImage& image, int64_t frame) override {
    if (!deep_) return VideoWriter::Write(image, frame);
    const std::string where = Where(name_, frame, true);
    AVFrame* picture = Picture(where);
    const int w = image.width, h = image.height;
    const size_t row = size_t(w) * 4;
    const uint16_t* top = image.samples.data() + size_t(h - 1) * row;
    {
      ScopeTimer timer(conversions_ ? &conversions_->outOfFrames : nullptr);
      BgraFrame in(image);
      const int converted = sws_scale_frame(sws_, picture, in.frame);
      if (converted < 0) throw Error(where + ": cannot convert the frame for the encoder: " + Reason(converted));
      if (choice_.pixels == AV_PIX_FMT_YUVA444P10LE) {
        // The fourth sample to 10 bits rounded to nearest.
        for (int y = 0; y < h; ++y) {
          const uint16_t* in16 = top - size_t(y) * row;
          uint16_t* out = reinterpret_cast<uint16_t*>(picture->data[3] + size_t(y) * picture->linesize[3]);
          for (int x = 0; x < w; ++x) out[x] = uint16_t((uint32_t(in16[size_t(x) * 4 + 3]) * 1023u + 32767u) / 65535u);
        }
      }
    }
    picture->pts = pts_++;
    Send(picture, where);
  }

  void Write(const cv::Image& image, int64_t frame) override {
    if (deep_) return Write(cv::Widened(image), frame);
    const std::string where = Where(name_, frame, true);
    AVFrame* picture = Picture(where);
    const int w = image.width, h = image.height;
    const size_t row = size_t(w) * 4;
    // The frame is bottom-up: the picture's top row is the last memory row.
    const uint8_t* top = image.pixels.data() + size_t(h - 1) * row;
    {
      ScopeTimer timer(conversions_ ? &conversions_->outOfFrames : nullptr);
      if (!sws_) {
        for (int y = 0; y < h; ++y) std::memcpy(picture->data[0] + size_t(y) * picture->linesize[0], top - size_t(y) * row, row);
      } else {
        BgraFrame in(image);
        const int converted = sws_scale_frame(sws_, picture, in.frame);
        if (converted < 0) throw Error(where + ": cannot convert the frame for the encoder: " + Reason(converted));
        if (choice_.pixels == AV_PIX_FMT_YUVA444P10LE) {
          // The fourth byte to 10 bits rounded to nearest, so that reading it
          // back (rounded to nearest again) gives every byte back.
          for (int y = 0; y < h; ++y) {
            const uint8_t* in = top - size_t(y) * row;
            uint16_t* out = reinterpret_cast<uint16_t*>(picture->data[3] + size_t(y) * picture->linesize[3]);
            for (int x = 0; x < w; ++x) out[x] = uint16_t((in[size_t(x) * 4 + 3] * 1023u + 127u) / 255u);
          }
        }
      }
    }
    picture->pts = pts_++;
    Send(picture, where);
  }

  void Finish() override {
    // The null frame makes the encoder hand out the packets it was holding back. They have to be
    // in the file before the trailer completes it.
    Send(nullptr, name_);
    int e = av_write_trailer(format_);
    if (e < 0) throw Error(name_ + ": cannot write the container's end: " + Reason(e));
    if (format_->pb->error < 0) throw Error(name_ + ": cannot write: " + Reason(format_->pb->error));
    // Closing writes out buffered bytes, so a full disk may show up only here. It also nulls pb,
    // which keeps Release from closing the file twice.
    e = avio_closep(&format_->pb);
    if (e < 0) throw Error(name_ + ": cannot write: " + Reason(e));
  }

 private:
  // A picture to convert the next frame into: one the encoder no longer
  // holds, or a new one. An encoder with frame threads keeps a reference to
  // every frame it is still encoding, so reusing one picture would copy it
  // (av_frame_make_writable) for each frame; there are at most as many
  // pictures as the encoder holds frames, plus one.
  AVFrame* Picture(const std::string& where) {
    for (AVFrame* picture : pictures_)
      if (av_frame_is_writable(picture)) return picture;
    AVFrame* picture = av_frame_alloc();
    if (picture) pictures_.push_back(picture);
    if (!picture || av_frame_copy_props(picture, frame_) < 0)
      throw Error(where + ": out of memory for a " + std::to_string(frame_->width) + "x" +
                  std::to_string(frame_->height) + " frame");
    picture->format = frame_->format;
    picture->width = frame_->width;
    picture->height = frame_->height;
    if (av_frame_get_buffer(picture, 0) < 0)
      throw Error(where + ": out of memory for a " + std::to_string(frame_->width) + "x" +
                  std::to_string(frame_->height) + " frame");
    return picture;
  }

  void Send(AVFrame* frame, const std::string& where) {
    int e = avcodec_send_frame(encoder_, frame);
    if (e < 0) throw Error(where + ": cannot encode: " + Reason(e));
    // One frame may yield no packet yet or several. The loop normally ends with EAGAIN after a
    // frame and with EOF after the final null frame; other codes are failures.
    while ((e = avcodec_receive_packet(encoder_, packet_)) == 0) {
      // If the muxer chose a time base of 1/1000, timestamp 3 at 24 frames a second becomes 125.
      av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      // Takes over the packet's data and leaves packet_ blank for the next round, so no unref is
      // needed.
      e = av_interleaved_write_frame(format_, packet_);
      if (e < 0) throw Error(where + ": cannot write: " + Reason(e));
    }
    if (e != AVERROR(EAGAIN) && e != AVERROR_EOF) throw Error(where + ": cannot encode: " + Reason(e));
    // Output is buffered, so a failed write may be recorded only in the I/O context; checking here
    // stops at a frame near the failure and not at the end.
    if (format_->pb && format_->pb->error < 0) throw Error(where + ": cannot write: " + Reason(format_->pb->error));
  }

  std::string name_;
  bool streamed_ = false;
  bool deep_ = false;  // 16-bit frames: BGRA64LE into the encoder's format
  ConversionTimes* conversions_ = nullptr;
  Choice choice_{};
  AVFormatContext* format_ = nullptr;
  AVStream* stream_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVFrame* frame_ = nullptr;  // the pictures' format, size and colour tags (no buffer)
  std::vector<AVFrame*> pictures_;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int64_t pts_ = 0;
};

}  // namespace

std::unique_ptr<Source> OpenVideoSource(const Spec& spec, const SourceOptions& options) {
  return std::make_unique<VideoSource>(spec, options);
}

// Makes the same codec and container choices as LibavWriter::Open without creating a file, so a
// bad combination can be refused before any frame is made.
void CheckVideoChoice(const std::string& name, const SinkOptions& options) {
  const Choice choice = ChooseCodec(name, options.codec);
  const AVOutputFormat* container = av_guess_format(nullptr, name.c_str(), nullptr);
  if (!container) throw Error(name + ": no container for the extension ." + Extension(name));
  const AVCodec* codec = avcodec_find_encoder_by_name(choice.encoder);
  if (!codec) throw Error(name + ": this build has no " + std::string(choice.label) + " encoder");
  // The query returns 1 for a codec the container can hold, 0 for one it cannot and a negative
  // value when it does not know; the last two are both refused.
  if (avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) != 1)
    throw Error(name + ": the ." + Extension(name) + " container does not hold " + choice.label);
}

std::unique_ptr<VideoWriter> OpenVideoWriter(const std::string& file, const std::string& name,
                                             const SinkOptions& options, bool streamed) {
  return std::make_unique<LibavWriter>(file, name, options, streamed);
}

}  // namespace footage::detail
