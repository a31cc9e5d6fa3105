#include "tools/corvaline/render_loop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <type_traits>

#include "framework/frame.h"
#include "framework/processors.h"
#include "tools/corvaline/frames.h"
#include "tools/corvaline/progress.h"

namespace cli {
namespace {

using footage::Kind;

std::string Dimensions(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string FrameRange(const std::vector<int64_t>& frames) {
  if (frames.empty()) return "none";
  return std::to_string(frames.front()) + "-" + std::to_string(frames.back());
}

// A regular file (or a link to one) that an output would replace; devices,
// FIFOs, open descriptors and new paths are not "existing outputs".
bool ExistingFile(const std::string& path) { return footage::ReplacesAFile(path); }

// "WxH" of --size.
void ParseSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) throw UsageError("--size: '" + text + "' is not WxH");
  width = int(ParseInteger("--size", text.substr(0, x), 1, cv::kMaxFrameSide));
  height = int(ParseInteger("--size", text.substr(x + 1), 1, cv::kMaxFrameSide));
}

// Sequences may be read and written from the frame's own thread; clips and
// streams are read and written in frame order, from one thread.
bool OwnThread(Kind k) { return k == Kind::kSequence; }

}  // namespace

// ---------------------------------------------------------------------------
// The frames in flight.

template <class I>
InFlightOf<I>::InFlightOf(size_t capacity, std::function<void(Slot&)> finish, RunStats* stats)
    : capacity_(capacity), finish_(std::move(finish)), stats_(stats) {
  try {
    writer_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    // A process or address-space limit (ulimit -u, -v) refused the thread.
    throw RuntimeError("cannot start the thread that writes the finished frames: " + e.code().message());
  }
}

template <class I>
InFlightOf<I>::~InFlightOf() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    if (!finished_) abandoned_ = true;  // unwinding: wait for the renders, write nothing
  }
  changed_.notify_all();
  writer_.join();
}

template <class I>
void InFlightOf<I>::Push(std::unique_ptr<Slot> slot, std::future<void> done) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return held_ < capacity_ || error_; });
  // Queued even after a failure: the writer waits for its render to end
  // before the frame's memory goes.
  queue_.emplace_back(std::move(slot), std::move(done));
  ++held_;
  changed_.notify_all();
  if (error_) std::rethrow_exception(error_);
}

template <class I>
void InFlightOf<I>::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_ = closed_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return held_ == 0; });
  if (error_) std::rethrow_exception(error_);
}

template <class I>
void InFlightOf<I>::Run() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return;
    auto [slot, done] = std::move(queue_.front());
    queue_.pop_front();
    const bool write = !error_ && !abandoned_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      {
        StageTimer waiting(stats_, Stage::kWaitForRender);
        done.wait();
      }
      done.get();
      if (write) finish_(*slot);
    } catch (...) {
      failure = std::current_exception();
    }
    slot.reset();
    lock.lock();
    if (failure && !error_) error_ = failure;
    --held_;
    changed_.notify_all();
  }
}

template class InFlightOf<cv::Image>;
template class InFlightOf<cv::DeepImage>;

// ---------------------------------------------------------------------------
// 1. The request.

RenderRequest ReadRequest(const Pipeline& p, const RenderOptions& o) {
  CheckRenderOptions(o, p.previewOnly);
  RenderRequest r;
  if (!o.sizeText.empty()) ParseSize(o.sizeText, r.source.width, r.source.height);
  if (!o.startText.empty()) r.source.start = ParseInteger("--start", o.startText, 0, kMaxFrameNumber);
  if (!o.maxPixelsText.empty())
    r.source.maxPixels = uint64_t(ParseInteger("--max-pixels", o.maxPixelsText, 1, int64_t(1) << 40));
  if (o.framesGiven || !o.framesText.empty()) r.frames = ParseFrames(o.framesText);
  if (std::count(o.inputs.begin(), o.inputs.end(), std::string("-")) > 1)
    throw UsageError("only one input can be '-' (standard input)");
  if (o.sizeText.empty() && std::count(o.inputs.begin(), o.inputs.end(), std::string("-")) > 0)
    throw UsageError("-: raw frames on standard input need their size (--size WxH)");
  r.outputPaths = {o.output};
  for (const auto& e : o.extraOutputs) r.outputPaths.push_back(e.second);
  if (o.quiet) r.source.note = [](const std::string&) {};  // --quiet: the depth notes too
  r.depth = ParseDepth(o.depthText);
  r.source.rgba64 = Rgba64(o);
  r.source.colorspace = o.colorspaceIn;
  r.buffers = p.buffers(o);
  r.record = RenderRecord(KindNamed(p.recordKind), o, p.adjustRecord);
  return r;
}

// ---------------------------------------------------------------------------
// 2. The inputs.

RenderInputs OpenInputs(const RenderRequest& r, const RenderOptions& o) {
  RenderInputs in;
  for (const std::string& input : o.inputs) in.sources.push_back(footage::OpenSource(input, r.source));
  const footage::Source& fg = *in.sources[0];
  in.width = fg.width();
  in.height = fg.height();
  if (!cv::FrameSizeSupported(in.width, in.height))
    throw RuntimeError(o.inputs[0] + ": frames are at most 32767 pixels wide and high");
  for (size_t i = 1; i < in.sources.size(); ++i)
    if (in.sources[i]->width() != in.width || in.sources[i]->height() != in.height)
      throw RuntimeError(o.inputs[i] + ": is " + Dimensions(in.sources[i]->width(), in.sources[i]->height()) + ", " +
                         o.inputs[0] + " is " + Dimensions(in.width, in.height) + " (inputs are not scaled)");
  in.streaming = fg.streamed();
  return in;
}

// ---------------------------------------------------------------------------
// 3. The frames.

int64_t FramePlan::InputFrame(size_t i, int64_t f) const {
  const InputFrames& m = inputs[i];
  return m.present.count(f) || m.last < 0 ? f : m.last;
}

FramePlan PlanFrames(const RenderRequest& r, const RenderInputs& in, const RenderOptions& o) {
  FramePlan plan;
  plan.frames = r.frames;
  plan.firstStreamFrame = r.source.start;
  const footage::Source& fg = *in.sources[0];
  // The frames: --frames, or those of the foreground.
  if (in.streaming && !plan.frames.empty())
    throw UsageError("--frames: " + (fg.kind() == Kind::kStream ? std::string("'-'") : o.inputs[0] + " (a FIFO)") +
                     " is read to its end, frames " + std::to_string(r.source.start) + " on");
  if (plan.frames.empty() && !in.streaming) {
    if (fg.kind() == Kind::kStill) {
      plan.frames = {r.source.start};
    } else {
      const std::vector<int64_t>& on = fg.frames();
      if (on.empty()) throw RuntimeError(o.inputs[0] + ": has no frames");
      // A gap (one stray far frame: f.0000.png and f.999999999999.png) is
      // named at once, before a list of every number in between is built.
      for (size_t k = 1; k < on.size(); ++k)
        if (on[k] != on[k - 1] + 1) {
          const int64_t missing = on[k - 1] + 1;
          throw RuntimeError(fg.spec().FramePath(missing) + ": frame " + std::to_string(missing) + ": missing (" +
                             o.inputs[0] + " has frames " + FrameRange(on) + ", " + std::to_string(on.size()) +
                             " files)");
        }
      for (int64_t f = on.front(); f <= on.back(); ++f) plan.frames.push_back(f);
    }
  }
  // Every input must hold every frame (a still holds all of them).
  const std::vector<int64_t>& frames = plan.frames;
  plan.inputs.resize(in.sources.size());
  for (size_t i = 0; i < in.sources.size(); ++i) {
    const footage::Source& s = *in.sources[i];
    InputFrames& m = plan.inputs[i];
    m.held = s.kind() == Kind::kStill;
    if (m.held || s.streamed()) continue;
    m.present.insert(s.frames().begin(), s.frames().end());
    m.last = s.frames().empty() ? -1 : s.frames().back();
    for (int64_t f : frames) {
      if (m.present.count(f)) continue;
      const bool pastEnd = f > m.last;
      if (i > 0 && pastEnd && o.holdLast && m.last >= 0) continue;
      const std::string name = s.kind() == Kind::kSequence ? s.spec().FramePath(f) : o.inputs[i];
      if (i > 0 && pastEnd)
        throw RuntimeError(o.inputs[i] + ": frame " + std::to_string(f) + ": missing: it has " +
                           std::to_string(s.frames().size()) + " frames (" + FrameRange(s.frames()) + "), " +
                           o.inputs[0] + " " + std::to_string(frames.size()) + " (" + FrameRange(frames) +
                           "); --hold-last holds its last frame");
      throw RuntimeError(name + ": frame " + std::to_string(f) + ": missing (" + o.inputs[i] + " has frames " +
                         FrameRange(s.frames()) + ")");
    }
  }
  return plan;
}

// ---------------------------------------------------------------------------
// 4. The outputs.

void NameInputs(footage::OutputSet& outputs, const RenderOptions& o) {
  for (const std::string& input : o.inputs) outputs.AddInput(input);
  if (!o.controls.empty()) outputs.AddInput(o.controls);
}

namespace {

// Whether frame `f` is left out because every output of it exists
// (--skip-existing); `present` gets the outputs of it that exist (left as
// they are when the frame is rendered). RuntimeError for an existing output
// without --skip-existing.
bool SkipExisting(const std::vector<std::string>& paths, const std::vector<footage::Spec>& specs, int64_t f,
                  const RenderOptions& o, std::vector<size_t>& present) {
  if (o.overwrite) return false;
  bool all = true;
  std::string existing;
  bool existingFrame = false;  // of a sequence: --skip-existing would resume it
  for (size_t k = 0; k < paths.size(); ++k) {
    if (paths[k].empty()) continue;
    if (specs[k].kind == Kind::kStream) continue;
    const bool sequence = specs[k].kind == Kind::kSequence;
    const std::string path = sequence ? specs[k].FramePath(f) : paths[k];
    if (ExistingFile(path)) {
      if (existing.empty()) {
        existing = path;
        existingFrame = sequence;
      }
      present.push_back(k);
    } else {
      all = false;
    }
  }
  if (o.skipExisting && all && !existing.empty()) return true;
  if (!o.skipExisting && !existing.empty())
    throw RuntimeError(existing + (existingFrame ? ": exists (give --overwrite or -y to replace it, or --skip-existing)"
                                                 : ": exists (give --overwrite or -y to replace it)"));
  return false;
}

// The bits per sample of a 16-bit render's DPX outputs: the deepest input's
// where that is 10 or 12 (a 10-bit scan comes back as 10-bit DPX, sample for
// sample), else 16 (16-bit and float footage, and 8-bit footage rendered at
// 16 bits, whose renders hold more than 8 bits).
int DpxBits(const RenderInputs& in) {
  int bits = 8;
  for (const auto& source : in.sources) bits = std::max(bits, source->bits());
  return bits <= 8 ? 16 : bits <= 10 ? 10 : bits <= 12 ? 12 : 16;
}

}  // namespace

bool PlanOutputs(const RenderRequest& r, const RenderInputs& in, FramePlan& plan, const RenderOptions& o,
                 std::vector<footage::Spec>& specs) {
  const std::vector<std::string>& paths = r.outputPaths;
  std::vector<int64_t>& frames = plan.frames;
  specs.assign(paths.size(), footage::Spec());
  for (size_t k = 0; k < paths.size(); ++k) {
    if (paths[k].empty()) continue;
    specs[k] = footage::ParseSpec(paths[k]);
    const char* option = k == 0 ? "-o" : o.extraOutputs[k - 1].first.c_str();
    if (specs[k].kind == Kind::kStill && (frames.size() > 1 || in.streaming))
      throw UsageError(std::string(option) + " " + paths[k] + " names one picture, but " +
                       (in.streaming ? std::string("a stream") : std::to_string(frames.size()) + " frames") +
                       " are rendered: give a pattern such as name.%04d.png, a video file or -");
    if (o.skipExisting && specs[k].kind != Kind::kSequence)
      throw UsageError("--skip-existing resumes sequences, " + paths[k] + " is not one");
  }
  if (o.overwrite) return true;
  // Existing outputs: replaced only with --overwrite; --skip-existing leaves
  // out the frames whose outputs all exist.
  std::vector<int64_t> kept;
  for (int64_t f : frames) {
    std::vector<size_t> present;
    if (SkipExisting(paths, specs, f, o, present)) continue;
    for (size_t k : present) plan.existing.insert({k, f});
    kept.push_back(f);
  }
  frames.swap(kept);
  // A stream's frames are not known yet: its one-file outputs are checked here.
  for (size_t k = 0; k < paths.size() && in.streaming; ++k)
    if (!paths[k].empty() && specs[k].kind == Kind::kVideo && ExistingFile(paths[k]))
      throw RuntimeError(paths[k] + ": exists (give --overwrite or -y to replace it)");
  return !frames.empty() || in.streaming;
}

int FramesInFlight(const RenderRequest& r, const RenderInputs& in, const FramePlan& plan, const RenderOptions& o) {
  // Each holds the inputs it reads itself and its outputs.
  const uint64_t frameBytes = cv::FrameBytes(in.width, in.height) * (r.deep ? 2 : 1);
  size_t perSlot = size_t(std::count(r.buffers.begin(), r.buffers.end(), true));
  for (size_t i = 0; i < in.sources.size(); ++i) perSlot += plan.inputs[i].held ? 0 : 1;
  return JobCount(o, frameBytes * perSlot, in.streaming ? 0 : plan.frames.size());
}

OutputPlan OpenOutputs(const RenderRequest& r, const RenderInputs& in, const FramePlan& frames,
                       const RenderOptions& o, std::vector<footage::Spec> specs, footage::OutputSet& outputs) {
  footage::SinkOptions ko;
  // A clip's encoder holds a frame per frame thread: no more of them than
  // the frames in flight, so that its memory grows with --jobs as theirs does.
  ko.encoderFrames = FramesInFlight(r, in, frames, o);
  ko.conversions = r.source.conversions;
  ko.conversionThreads = r.source.conversionThreads;
  ko.width = in.width;
  ko.height = in.height;
  ko.codec = o.codec;
  ko.exrFloat = o.exrFloat;
  ko.dpxBits = DpxBitsOption(o) ? DpxBitsOption(o) : DpxBits(in);
  if (!o.pngLevelText.empty())
    ko.pngLevel = int(ParseInteger("--png-level", o.pngLevelText, footage::kFastestPngLevel, footage::kSmallestPngLevel));
  ko.rgba64 = Rgba64(o);
  // --colorspace-in raw: the outputs keep the values too.
  ko.colorspace = o.colorspaceOut.empty() && o.colorspaceIn == "raw" ? "raw" : o.colorspaceOut;
  const footage::Source& fg = *in.sources[0];
  if (fg.frameRate().num > 0) ko.frameRate = fg.frameRate();
  ko.frames = &frames.frames;  // each sequence frame that is a file now checked against the inputs
  OutputPlan plan;
  plan.specs = std::move(specs);
  plan.sinks.assign(r.outputPaths.size(), nullptr);
  bool sequence = false, still = false;
  for (size_t k = 0; k < r.outputPaths.size(); ++k) {
    if (r.outputPaths[k].empty()) continue;
    plan.sinks[k] = &outputs.AddImage(r.outputPaths[k], ko);
    sequence |= plan.specs[k].kind == Kind::kSequence;
    still |= plan.specs[k].kind == Kind::kStill;
  }
  if (sequence && !still) plan.commitFrames = &outputs;
  return plan;
}

// ---------------------------------------------------------------------------
// 5. Rendering, several frames in flight.

namespace {

// What every frame in flight reads and writes: references to what the caller
// of RenderInFlight owns. Each frame's render and the in-order writer hold a
// copy of their own, so that no frame refers to a local of RenderInFlight.
template <class I>
struct FrameWork {
  using Slot = SlotOf<I>;
  const Pipeline& p;
  const RenderOptions& o;
  const RenderRequest& r;
  RenderInputs& in;
  const FramePlan& plan;
  const OutputPlan& out;
  int zones;
  RunStats* stats;  // --stats, or null


  // Renders one frame: reads its sequence inputs, renders, writes its
  // sequence outputs. Runs on the frame's own thread.
  void Render(Slot& s) const {
    const int64_t at = s.frame;
    const size_t inputCount = in.sources.size();
    const int width = in.width, height = in.height;
    try {
      std::vector<const I*> images(inputCount);
      for (size_t i = 0; i < inputCount; ++i) {
        if (plan.inputs[i].held) {
          images[i] = s.held[i].get();
          continue;
        }
        if (OwnThread(in.sources[i]->kind())) {
          StageTimer reading(stats, Stage::kRead, &s.times.read);
          in.sources[i]->Read(plan.InputFrame(i, at), s.inputs[i]);
        }
        if (s.inputs[i].width != width || s.inputs[i].height != height)
          throw RuntimeError(o.inputs[i] + ": frame " + std::to_string(at) + ": is " +
                             Dimensions(s.inputs[i].width, s.inputs[i].height) + ", not " + Dimensions(width, height));
        images[i] = &s.inputs[i];
      }
      const size_t outputCount = out.sinks.size();
      s.outputs.resize(outputCount);
      std::vector<I*> buffers(outputCount, nullptr);
      for (size_t k = 0; k < outputCount; ++k)
        if (r.buffers[k]) {
          s.outputs[k] = I(width, height);
          buffers[k] = &s.outputs[k];
        }
      {
        StageTimer rendering(stats, Stage::kRender, &s.times.render);
        RenderFrame(images, buffers);
      }
      // Inputs are not needed past the render.
      for (I& image : s.inputs) image = I();
      for (auto& h : s.held) h.reset();
      for (size_t k = 0; k < outputCount; ++k)
        if (out.sinks[k] && OwnThread(out.specs[k].kind) && !plan.existing.count({k, at}) &&
            std::find(s.existing.begin(), s.existing.end(), k) == s.existing.end()) {
          StageTimer writing(stats, Stage::kWrite, &s.times.write);
          out.sinks[k]->Write(at, s.outputs[k]);
          s.outputs[k] = I();
        }
    } catch (const footage::Error&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw RuntimeError(o.inputs[0] + ": frame " + std::to_string(at) + ": out of memory for " +
                         Dimensions(width, height) + " frames");
    }
  }

  // Finishes a rendered frame, in frame order: writes its clip and stream
  // outputs (not after an interrupt: the run is stopping, and clips are all
  // or nothing), then commits its sequence files.
  void Finish(Slot& s) const {
    const bool stopping = InterruptRequested();
    StageTimer writing(stats, Stage::kWrite, &s.times.write);
    for (size_t k = 0; k < out.sinks.size(); ++k)
      if (out.sinks[k] && !OwnThread(out.specs[k].kind) && !stopping) {
        out.sinks[k]->Write(s.frame, s.outputs[k]);
        s.outputs[k] = I();
      }
    if (out.commitFrames) out.commitFrames->CommitFrame(s.frame);
  }

  // The pipeline's routine for the depth of I.
  void RenderFrame(const std::vector<const cv::Image*>& images, const std::vector<cv::Image*>& buffers) const {
    p.render(o, r.record, images, buffers, zones);
  }
  void RenderFrame(const std::vector<const cv::DeepImage*>& images, const std::vector<cv::DeepImage*>& buffers) const {
    p.renderDeep(o, r.record, images, buffers, zones);
  }
};

bool Empty(const cv::Image& image) { return image.pixels.empty(); }
bool Empty(const cv::DeepImage& image) { return image.samples.empty(); }

template <class I>
void RenderInFlightOf(const Pipeline& p, const RenderOptions& o, const RenderRequest& r, RenderInputs& in,
                      const FramePlan& plan, const OutputPlan& out, Progress& progress, RunStats* stats) {
  using Slot = SlotOf<I>;
  const size_t inputCount = in.sources.size();
  const std::vector<int64_t>& frames = plan.frames;
  const int jobs = FramesInFlight(r, in, plan, o);
  const FrameWork<I> work{p, o, r, in, plan, out, ZoneCount(o, in.height, jobs), stats};

  // Stills are read once and shared by every frame; the last frame that uses
  // one frees it once rendered.
  std::vector<std::shared_ptr<const I>> held(inputCount);
  for (size_t i = 0; i < inputCount; ++i)
    if (plan.inputs[i].held) {
      auto image = std::make_shared<I>();
      StageTimer reading(stats, Stage::kRead);
      in.sources[i]->Read(0, *image);
      held[i] = std::move(image);
    }
  std::vector<I> lastOfStream(inputCount);  // --hold-last on a stream that ended

  // The frames in flight use their own copy of `work` (whose parts the caller
  // owns), `progress` (the caller's) and their own slot; `inFlight` waits for
  // every one of them before RenderInFlight returns or throws.
  InFlightOf<I> inFlight(size_t(jobs), [work, &progress, stats](Slot& slot) {
    work.Finish(slot);
    if (stats) stats->FrameDone(slot.frame, slot.times);
    progress.FrameDone(slot.frame,
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - slot.started).count());
  });

  int64_t interruptedAt = -1, started = 0;
  size_t next = 0, streamed = 0;
  for (int64_t frame = in.streaming ? plan.firstStreamFrame : 0;; ++frame) {
    int64_t f = frame;
    if (!in.streaming) {
      if (next == frames.size()) break;
      f = frames[next++];
    }
    if (InterruptRequested()) {
      interruptedAt = f;
      break;
    }
    started = f;
    auto slot = std::make_unique<Slot>();
    slot->frame = f;
    slot->started = std::chrono::steady_clock::now();
    slot->inputs.resize(inputCount);
    // Ordered reads (clips, streams) happen here.
    bool ended = false;
    for (size_t i = 0; i < inputCount; ++i) {
      footage::Source& source = *in.sources[i];
      if (plan.inputs[i].held || OwnThread(source.kind())) continue;
      bool got;
      {
        StageTimer reading(stats, Stage::kRead, &slot->times.read);
        got = source.Read(plan.InputFrame(i, f), slot->inputs[i]);
      }
      if (got) {
        if (source.streamed() && o.holdLast) lastOfStream[i] = slot->inputs[i];
        continue;
      }
      if (i == 0) {
        ended = true;
        break;
      }
      if (!o.holdLast || Empty(lastOfStream[i]))
        throw RuntimeError(o.inputs[i] + ": frame " + std::to_string(f) + ": the stream ended before " +
                           o.inputs[0] + " (--hold-last holds its last frame)");
      slot->inputs[i] = lastOfStream[i];
    }
    if (ended) break;
    // A stream's frames are known as they come: each one's existing outputs
    // are refused, or with --skip-existing skipped (the frame, when all of
    // them exist), as a file's are before the render.
    if (in.streaming) {
      ++streamed;
      if (SkipExisting(r.outputPaths, out.specs, f, o, slot->existing)) continue;
    }
    if (in.streaming && next++ > 0)
      for (size_t k = 0; k < out.sinks.size(); ++k)
        if (out.sinks[k] && out.specs[k].kind == Kind::kStill)
          throw RuntimeError(o.inputs[0] + ": frame " + std::to_string(f) + ": " + r.outputPaths[k] +
                             " names one picture, but the stream has more frames");

    slot->held = held;
    if (!in.streaming && next == frames.size())
      for (auto& h : held) h.reset();  // the last frame: the slot holds the only reference
    Slot* s = slot.get();
    std::future<void> rendered;
    if (jobs == 1) {
      work.Render(*s);
      std::promise<void> done;
      done.set_value();
      rendered = done.get_future();
    } else {
      try {
        rendered = std::async(std::launch::async, [work, s] { work.Render(*s); });
      } catch (const std::system_error& e) {
        // A process or address-space limit (ulimit -u, -v) refused the thread.
        throw RuntimeError(o.inputs[0] + ": frame " + std::to_string(f) + ": cannot start a thread for it (--jobs " +
                           std::to_string(jobs) + "): " + e.code().message());
      }
    }
    StageTimer waiting(stats, Stage::kWaitForRoom);
    inFlight.Push(std::move(slot), std::move(rendered));
  }
  inFlight.Finish();  // the frames in flight are finished (and committed) before an interrupt ends the run
  if (in.streaming && streamed == 0 && !InterruptRequested())
    throw RuntimeError(o.inputs[0] + ": holds no frame (" +
                       (in.sources[0]->kind() == Kind::kStream ? "standard input ended before its first frame)"
                                                                : "the FIFO ended before its first frame)"));
  // (Also when the interrupt came after the last frame had started: its clip
  // outputs may lack frames, so nothing else is committed.)
  if (InterruptRequested())
    throw InterruptedError("interrupted at frame " + std::to_string(interruptedAt >= 0 ? interruptedAt : started));
}

}  // namespace

void RenderInFlight(const Pipeline& p, const RenderOptions& o, const RenderRequest& r, RenderInputs& in,
                    const FramePlan& plan, const OutputPlan& out, Progress& progress, RunStats* stats) {
  // An allocation refused outside the steps that name their own (the frame
  // loop's slots and threads, a finished frame's writes and commit) still
  // names the run: never a bare "out of memory".
  try {
    if (r.deep) RenderInFlightOf<cv::DeepImage>(p, o, r, in, plan, out, progress, stats);
    else RenderInFlightOf<cv::Image>(p, o, r, in, plan, out, progress, stats);
  } catch (const std::bad_alloc&) {
    throw RuntimeError(o.inputs[0] + ": out of memory for " + Dimensions(in.width, in.height) + " frames");
  }
}

// ---------------------------------------------------------------------------
// 6. Commit.

void CommitOutputs(footage::OutputSet& outputs, Progress& progress) {
  outputs.Commit();
  progress.Finish();
}

int RunRender(const Pipeline& p, const RenderOptions& o) {
  // Made first, so that it outlives the inputs and outputs that count into it.
  std::unique_ptr<RunStats> stats = o.stats ? std::make_unique<RunStats>() : nullptr;
  RenderRequest request = ReadRequest(p, o);
  if (stats) request.source.conversions = &stats->conversions();
  // A clip is decoded and encoded in frame order: its pixel-format
  // conversions get slice threads of their own (beyond 8 they gain little).
  request.source.conversionThreads = std::min(8, cv::AvailableProcessors());
  RenderInputs inputs = OpenInputs(request, o);
  // 16 bits when asked, or (auto) when an input is deeper than 8 bits or an
  // option that acts at 16 bits is given (conversions run at 16 bits, never
  // through 8; --dpx-bits).
  request.deep = AtSixteenBits(
      request.depth,
      std::any_of(inputs.sources.begin(), inputs.sources.end(), [](const auto& s) { return s->deep(); }),
      AsksForSixteenBits(o));
  FramePlan plan = PlanFrames(request, inputs, o);
  // Every destination checked now, nothing under its final name until the commit.
  footage::OutputSet outputs(o.overwrite);
  NameInputs(outputs, o);
  std::vector<footage::Spec> specs;
  if (!PlanOutputs(request, inputs, plan, o, specs)) {
    if (!o.quiet) std::fprintf(stderr, "corvaline: every frame's outputs exist already; nothing to render\n");
    return kExitDone;
  }
  const OutputPlan opened = OpenOutputs(request, inputs, plan, o, std::move(specs), outputs);
  const bool onePicture = std::any_of(opened.specs.begin(), opened.specs.end(), [&](const footage::Spec& s) {
    return !s.argument.empty() && s.kind == Kind::kStill;
  });
  Progress progress(o.quiet, inputs.streaming ? 0 : plan.frames.size(), plan.frames.empty() ? 0 : plan.frames.front(),
                    plan.frames.empty() ? 0 : plan.frames.back(), !onePicture);
  RenderInFlight(p, o, request, inputs, plan, opened, progress, stats.get());
  {
    StageTimer committing(stats.get(), Stage::kCommit);
    CommitOutputs(outputs, progress);
  }
  if (stats) stats->PrintSummary();
  return kExitDone;
}

}  // namespace cli
