#include "tools/corvaline/render_loop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <cstdio>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <set>

#include "framework/frame.h"
#include "tools/corvaline/frames.h"
#include "tools/corvaline/progress.h"
#include "tools/footage/footage.h"

namespace cli {
namespace {

using footage::Kind;

std::string Dimensions(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string FrameRange(const std::vector<int64_t>& frames) {
  if (frames.empty()) return "none";
  return std::to_string(frames.front()) + "-" + std::to_string(frames.back());
}

// A regular file (or a link to one) that an output would replace; devices,
// FIFOs and new paths are not "existing outputs".
bool ExistingFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "WxH" of --size.
void ParseSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) throw UsageError("--size: '" + text + "' is not WxH");
  width = int(ParseInteger("--size", text.substr(0, x), 1, cv::kMaxFrameSide));
  height = int(ParseInteger("--size", text.substr(x + 1), 1, cv::kMaxFrameSide));
}

// Which frame of an input a foreground frame takes: its own number, or the
// input's last frame with --hold-last once the input has ended.
struct FrameMap {
  bool held = false;  // a still: one picture for every frame
  int64_t last = -1;
  std::set<int64_t> present;
};

// One frame in flight: its inputs (those not shared) and its outputs.
struct Slot {
  int64_t frame = 0;
  std::vector<cv::Image> inputs;
  std::vector<std::shared_ptr<const cv::Image>> held;  // stills shared by every frame
  std::vector<cv::Image> outputs;
};

// The frames in flight, finished in frame order by a thread of their own, so
// that reading the next frames (a clip's decoder) and writing the finished ones
// (a clip's encoder) overlap. At most `capacity` frames are held at a time.
class InFlight {
 public:
  InFlight(size_t capacity, std::function<void(Slot&)> finish)
      : capacity_(capacity), finish_(std::move(finish)), writer_([this] { Run(); }) {}
  ~InFlight() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      if (!finished_) abandoned_ = true;  // unwinding: wait for the renders, write nothing
    }
    changed_.notify_all();
    writer_.join();
  }
  // Adds a frame; waits while `capacity` frames are held. Rethrows a failure
  // of an earlier frame.
  void Push(std::unique_ptr<Slot> slot, std::future<void> done) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return held_ < capacity_ || error_; });
    // Queued even after a failure: the writer waits for its render to end
    // before the frame's memory goes.
    queue_.emplace_back(std::move(slot), std::move(done));
    ++held_;
    changed_.notify_all();
    if (error_) std::rethrow_exception(error_);
  }
  // Writes every frame still held; rethrows the first failure.
  void Finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_ = closed_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return held_ == 0; });
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void Run() {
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

  const size_t capacity_;
  const std::function<void(Slot&)> finish_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::unique_ptr<Slot>, std::future<void>>> queue_;
  size_t held_ = 0;
  bool closed_ = false, finished_ = false, abandoned_ = false;
  std::exception_ptr error_;
  std::thread writer_;
};

}  // namespace

int RunRender(const Pipeline& p, const RenderOptions& o) {
  CheckRenderOptions(o, p.previewOnly);
  const size_t inputCount = o.inputs.size();
  footage::SourceOptions so;
  if (!o.sizeText.empty()) ParseSize(o.sizeText, so.width, so.height);
  if (!o.startText.empty()) so.start = ParseInteger("--start", o.startText, 0, kMaxFrameNumber);
  if (!o.maxPixelsText.empty())
    so.maxPixels = uint64_t(ParseInteger("--max-pixels", o.maxPixelsText, 1, int64_t(1) << 40));
  std::vector<int64_t> frames;
  if (!o.framesText.empty()) frames = ParseFrames(o.framesText);
  if (std::count(o.inputs.begin(), o.inputs.end(), std::string("-")) > 1)
    throw UsageError("only one input can be '-' (standard input)");
  std::vector<std::string> outputPaths = {o.output};
  for (const auto& e : o.extraOutputs) outputPaths.push_back(e.second);
  const std::vector<bool> needed = p.buffers(o);
  const std::vector<uint8_t> record = RenderRecord(KindNamed(p.recordKind), o);

  // Inputs: open each (headers only) and check their sizes against the foreground's.
  std::vector<std::unique_ptr<footage::Source>> sources;
  for (const std::string& input : o.inputs) sources.push_back(footage::OpenSource(input, so));
  footage::Source& fg = *sources[0];
  const int width = fg.width(), height = fg.height();
  if (!cv::FrameSizeSupported(width, height))
    throw RuntimeError(o.inputs[0] + ": frames are at most 32767 pixels wide and high");
  for (size_t i = 1; i < inputCount; ++i)
    if (sources[i]->width() != width || sources[i]->height() != height)
      throw RuntimeError(o.inputs[i] + ": is " + Dimensions(sources[i]->width(), sources[i]->height()) + ", " +
                         o.inputs[0] + " is " + Dimensions(width, height) + " (inputs are not scaled)");

  // The frames: --frames, or those of the foreground.
  const bool streaming = fg.kind() == Kind::kStream;
  if (streaming && !frames.empty())
    throw UsageError("--frames: '-' is read to its end, frames " + std::to_string(so.start) + " on");
  if (frames.empty() && !streaming) {
    if (fg.kind() == Kind::kStill) {
      frames = {so.start};
    } else {
      const std::vector<int64_t>& on = fg.frames();
      if (on.empty()) throw RuntimeError(o.inputs[0] + ": has no frames");
      for (int64_t f = on.front(); f <= on.back(); ++f) frames.push_back(f);
    }
  }
  // Every input must hold every frame (a still holds all of them).
  std::vector<FrameMap> maps(inputCount);
  for (size_t i = 0; i < inputCount; ++i) {
    const footage::Source& s = *sources[i];
    FrameMap& m = maps[i];
    m.held = s.kind() == Kind::kStill;
    if (m.held || s.kind() == Kind::kStream) continue;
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

  // Outputs: every destination checked now, nothing under its final name until the end.
  footage::OutputSet outputs;
  for (const std::string& input : o.inputs) outputs.AddInput(input);
  if (!o.controls.empty()) outputs.AddInput(o.controls);
  footage::SinkOptions ko;
  ko.width = width;
  ko.height = height;
  ko.codec = o.codec;
  if (fg.frameRate().num > 0) ko.frameRate = fg.frameRate();
  std::vector<footage::Sink*> sinks(outputPaths.size(), nullptr);
  std::vector<footage::Spec> specs(outputPaths.size());
  for (size_t k = 0; k < outputPaths.size(); ++k) {
    if (outputPaths[k].empty()) continue;
    specs[k] = footage::ParseSpec(outputPaths[k]);
    const char* option = k == 0 ? "-o" : o.extraOutputs[k - 1].first.c_str();
    if (specs[k].kind == Kind::kStill && (frames.size() > 1 || streaming))
      throw UsageError(std::string(option) + " " + outputPaths[k] + " names one picture, but " +
                       (streaming ? std::string("a stream") : std::to_string(frames.size()) + " frames") +
                       " are rendered: give a pattern such as name.%04d.png, a video file or -");
    if (o.skipExisting && specs[k].kind != Kind::kSequence)
      throw UsageError("--skip-existing resumes sequences, " + outputPaths[k] + " is not one");
  }
  // Existing outputs: replaced only with --overwrite; --skip-existing leaves
  // out the frames whose outputs all exist.
  if (!o.overwrite) {
    std::vector<int64_t> kept;
    for (int64_t f : frames) {
      bool all = true;
      std::string existing;
      for (size_t k = 0; k < outputPaths.size(); ++k) {
        if (outputPaths[k].empty()) continue;
        if (specs[k].kind == Kind::kStream) continue;
        const std::string path = specs[k].kind == Kind::kSequence ? specs[k].FramePath(f) : outputPaths[k];
        if (ExistingFile(path)) {
          if (existing.empty()) existing = path;
        } else {
          all = false;
        }
      }
      if (o.skipExisting && all && !existing.empty()) continue;
      if (!o.skipExisting && !existing.empty())
        throw RuntimeError(existing + ": exists (give --overwrite or -y to replace it, or --skip-existing)");
      kept.push_back(f);
    }
    frames.swap(kept);
    // A stream's frames are not known yet: its one-file outputs are checked here.
    for (size_t k = 0; k < outputPaths.size() && streaming; ++k)
      if (!outputPaths[k].empty() && specs[k].kind == Kind::kVideo && ExistingFile(outputPaths[k]))
        throw RuntimeError(outputPaths[k] + ": exists (give --overwrite or -y to replace it)");
    if (frames.empty() && !streaming) {
      if (!o.quiet) std::fprintf(stderr, "corvaline: every frame's outputs exist already; nothing to render\n");
      return kExitDone;
    }
  }
  for (size_t k = 0; k < outputPaths.size(); ++k)
    if (!outputPaths[k].empty()) sinks[k] = &outputs.AddImage(outputPaths[k], ko);

  // Frames in flight: each holds the inputs it reads itself and its outputs.
  const uint64_t frameBytes = cv::FrameBytes(width, height);
  size_t perSlot = size_t(std::count(needed.begin(), needed.end(), true));
  for (size_t i = 0; i < inputCount; ++i) perSlot += maps[i].held ? 0 : 1;
  const int jobs = JobCount(o, frameBytes * perSlot, streaming ? 0 : frames.size());
  const int zones = ZoneCount(o, height, jobs);

  // Stills are read once and shared by every frame; the last frame that uses
  // one frees it once rendered.
  std::vector<std::shared_ptr<const cv::Image>> held(inputCount);
  for (size_t i = 0; i < inputCount; ++i)
    if (maps[i].held) {
      auto image = std::make_shared<cv::Image>();
      sources[i]->Read(0, *image);
      held[i] = std::move(image);
    }
  // Sequences may be read and written from the frame's own thread; clips and
  // streams are read and written here, in frame order.
  auto ownThread = [](Kind k) { return k == Kind::kSequence; };

  Progress progress(o.quiet, streaming ? 0 : frames.size());
  std::vector<cv::Image> lastOfStream(inputCount);  // --hold-last on a stream that ended

  auto stopIfInterrupted = [&](int64_t frame) {
    if (InterruptRequested()) throw InterruptedError("interrupted at frame " + std::to_string(frame));
  };
  // (Declared before the frames in flight: their renders use it until the last ends.)
  auto inputFrame = [&](size_t i, int64_t f) {
    const FrameMap& m = maps[i];
    return m.present.count(f) || m.last < 0 ? f : m.last;
  };

  // Clips and "-" are written here, in frame order. Declared after everything
  // the renders use, so that on a failure it waits for them before those go.
  InFlight inFlight(size_t(jobs), [&](Slot& slot) {
    stopIfInterrupted(slot.frame);
    for (size_t k = 0; k < sinks.size(); ++k)
      if (sinks[k] && !ownThread(specs[k].kind)) {
        sinks[k]->Write(slot.frame, slot.outputs[k]);
        slot.outputs[k] = cv::Image();
      }
    progress.FrameDone();
  });

  size_t next = 0;
  for (int64_t frame = streaming ? so.start : 0;; ++frame) {
    int64_t f = frame;
    if (!streaming) {
      if (next == frames.size()) break;
      f = frames[next++];
    }
    stopIfInterrupted(f);
    auto slot = std::make_unique<Slot>();
    slot->frame = f;
    slot->inputs.resize(inputCount);
    // Ordered reads (clips, streams) happen here.
    bool ended = false;
    for (size_t i = 0; i < inputCount; ++i) {
      if (maps[i].held || ownThread(sources[i]->kind())) continue;
      if (sources[i]->Read(inputFrame(i, f), slot->inputs[i])) {
        if (sources[i]->kind() == Kind::kStream && o.holdLast) lastOfStream[i] = slot->inputs[i];
        continue;
      }
      if (i == 0) {
        ended = true;
        break;
      }
      if (!o.holdLast || lastOfStream[i].pixels.empty())
        throw RuntimeError(o.inputs[i] + ": frame " + std::to_string(f) + ": the stream ended before " +
                           o.inputs[0] + " (--hold-last holds its last frame)");
      slot->inputs[i] = lastOfStream[i];
    }
    if (ended) break;
    if (streaming && next++ > 0)
      for (size_t k = 0; k < sinks.size(); ++k)
        if (sinks[k] && specs[k].kind == Kind::kStill)
          throw RuntimeError(o.inputs[0] + ": frame " + std::to_string(f) + ": " + outputPaths[k] +
                             " names one picture, but the stream has more frames");

    slot->held = held;
    if (!streaming && next == frames.size())
      for (auto& h : held) h.reset();  // the last frame: the slot holds the only reference
    Slot* s = slot.get();
    auto work = [&, s]() {
      const int64_t at = s->frame;
      try {
        std::vector<const cv::Image*> in(inputCount);
        for (size_t i = 0; i < inputCount; ++i) {
          if (maps[i].held) {
            in[i] = s->held[i].get();
            continue;
          }
          if (ownThread(sources[i]->kind())) sources[i]->Read(inputFrame(i, at), s->inputs[i]);
          if (s->inputs[i].width != width || s->inputs[i].height != height)
            throw RuntimeError(o.inputs[i] + ": frame " + std::to_string(at) + ": is " +
                               Dimensions(s->inputs[i].width, s->inputs[i].height) + ", not " +
                               Dimensions(width, height));
          in[i] = &s->inputs[i];
        }
        s->outputs.resize(sinks.size());
        std::vector<cv::Image*> out(sinks.size(), nullptr);
        for (size_t k = 0; k < sinks.size(); ++k)
          if (needed[k]) {
            s->outputs[k] = cv::Image(width, height);
            out[k] = &s->outputs[k];
          }
        p.render(o, record, in, out, zones);
        // Inputs are not needed past the render.
        for (cv::Image& image : s->inputs) image = cv::Image();
        for (auto& h : s->held) h.reset();
        for (size_t k = 0; k < sinks.size(); ++k)
          if (sinks[k] && ownThread(specs[k].kind)) {
            sinks[k]->Write(at, s->outputs[k]);
            s->outputs[k] = cv::Image();
          }
      } catch (const footage::Error&) {
        throw;
      } catch (const std::bad_alloc&) {
        throw RuntimeError(o.inputs[0] + ": frame " + std::to_string(at) + ": out of memory for " +
                           Dimensions(width, height) + " frames");
      }
    };
    if (jobs == 1) {
      work();
      std::promise<void> done;
      done.set_value();
      inFlight.Push(std::move(slot), done.get_future());
    } else {
      inFlight.Push(std::move(slot), std::async(std::launch::async, work));
    }
  }
  inFlight.Finish();
  outputs.Commit();
  progress.Finish();
  return kExitDone;
}

}  // namespace cli
