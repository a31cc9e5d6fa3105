// The frame loop of the render commands: opens the inputs (stills, sequences,
// clips, "-"), works out the frames, checks sizes, lengths and existing
// outputs before anything is rendered, then renders with several frames in
// flight and writes every output in frame order: a sequence's frames are
// committed as they are finished, clips and stills all or nothing.
//
// RunRender is its stages in order, each a function of its own: read the
// request (the command line, checked), open the inputs, plan the frames, plan
// and open the outputs, render in flight, commit. Every stage takes what the
// stages before it made as arguments; the frames in flight exist only inside
// RenderInFlight, which joins them before it returns or throws, so whatever
// they use belongs to its caller and outlives them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/image.h"
#include "tools/corvaline/cli.h"
#include "tools/corvaline/stats.h"
#include "tools/footage/footage.h"

namespace cli {

class Progress;

// What one render command is, for the loop.
struct Pipeline {
  const char* recordKind;                 // "corvaline", "veltrane", "tessamar"
  std::vector<std::string> previewOnly;   // extra outputs that need --preview
  // Which of the outputs (0: -o, then the extras in RenderOptions order) the
  // frame routine needs buffers for, whether written or not.
  std::function<std::vector<bool>(const RenderOptions&)> buffers;
  // Renders one frame: `inputs` of one size, `outputs` zero-filled at that
  // size where `buffers` asked for them, null elsewhere.
  std::function<void(const RenderOptions&, const std::vector<uint8_t>& record, const std::vector<const cv::Image*>& inputs,
                     const std::vector<cv::Image*>& outputs, int zones)>
      render;
  // The command's own settings on the record, after --controls and before
  // --backing and --set (null: none).
  void (*adjustRecord)(uint8_t* record) = nullptr;
  // The same at 16 bits.
  std::function<void(const RenderOptions&, const std::vector<uint8_t>& record,
                     const std::vector<const cv::DeepImage*>& inputs, const std::vector<cv::DeepImage*>& outputs,
                     int zones)>
      renderDeep;
};

int RunRender(const Pipeline& pipeline, const RenderOptions& options);

// ---------------------------------------------------------------------------
// The stages.

// 1. The command line, checked before anything is opened.
struct RenderRequest {
  footage::SourceOptions source;         // --size, --start, --max-pixels
  std::vector<int64_t> frames;           // --frames; empty when not given
  std::vector<std::string> outputPaths;  // -o, then the extras ("" where not given)
  std::vector<bool> buffers;             // Pipeline::buffers
  std::vector<uint8_t> record;           // --controls, --backing, --set
  Depth depth = Depth::kAuto;            // --depth
  bool deep = false;                     // the render runs at 16 bits (decided once the inputs are open)
};
RenderRequest ReadRequest(const Pipeline& pipeline, const RenderOptions& options);

// 2. The inputs, open (headers only), all of the foreground's size.
struct RenderInputs {
  std::vector<std::unique_ptr<footage::Source>> sources;  // in the command's order; [0] the foreground
  int width = 0, height = 0;
  bool streaming = false;  // the foreground is read once to its end: "-", a clip from a FIFO
};
RenderInputs OpenInputs(const RenderRequest& request, const RenderOptions& options);

// 3. The frames to render and the frame each input gives for each of them.
struct InputFrames {
  bool held = false;  // a still: one picture for every frame
  int64_t last = -1;  // the input's last frame (sequences, clips)
  std::set<int64_t> present;
};
struct FramePlan {
  std::vector<int64_t> frames;       // ascending; empty for a stream (read to its end)
  int64_t firstStreamFrame = 0;      // a stream's first frame number (--start)
  std::vector<InputFrames> inputs;   // one per input
  // With --skip-existing, the sequence files of frames to render that exist
  // already (a frame whose run was killed between committing its image and
  // its matte): left as they are, the frame's other outputs written. Pairs
  // of (output index, frame).
  std::set<std::pair<size_t, int64_t>> existing;
  // The frame of input `i` that frame `f` takes: its own, or with --hold-last
  // the input's last frame once the input has ended.
  int64_t InputFrame(size_t i, int64_t f) const;
};
// Error naming both sides when an input lacks a frame.
FramePlan PlanFrames(const RenderRequest& request, const RenderInputs& inputs, const RenderOptions& options);

// 4. The outputs: their kinds checked against the frames, existing outputs
// refused (or, with --skip-existing, their frames dropped from the plan),
// then each added to `outputs`, which checks its destination.
struct OutputPlan {
  std::vector<footage::Spec> specs;    // one per output path (default Spec where not given)
  std::vector<footage::Sink*> sinks;   // null where not given; owned by the OutputSet
  // Sequence outputs and no still: each frame's sequence files are committed
  // as soon as the frame is finished, in frame order (`commitFrames` is then
  // the set to commit them in). A still (one frame, with any other outputs)
  // and clips stay all or nothing.
  footage::OutputSet* commitFrames = nullptr;
};
// Names the inputs and the control file, so that no output lands on one.
void NameInputs(footage::OutputSet& outputs, const RenderOptions& options);
// Checks the outputs' kinds and existing files; may drop frames from `plan`.
// Returns false when every frame's outputs exist already (nothing to render).
bool PlanOutputs(const RenderRequest& request, const RenderInputs& inputs, FramePlan& plan,
                 const RenderOptions& options, std::vector<footage::Spec>& specs);
// The frames rendered at once: --jobs, or by default the processor count
// within the budget of frame memory (JobCount), never more than the frames.
int FramesInFlight(const RenderRequest& request, const RenderInputs& inputs, const FramePlan& plan,
                   const RenderOptions& options);
// Adds every output; a sequence's frames in `frames` that are files now are
// checked against the inputs' files.
OutputPlan OpenOutputs(const RenderRequest& request, const RenderInputs& inputs, const FramePlan& frames,
                       const RenderOptions& options,
                       std::vector<footage::Spec> specs, footage::OutputSet& outputs);

// 5. Every frame rendered and written, several in flight; outputs stay
// temporaries, but for the frames of sequences that `outputs.commitFrames`
// commits as they are finished. An interrupt stops it starting frames: those
// in flight are finished (their clip and stream outputs no longer written),
// then InterruptedError. Returns once every frame in flight has ended, also
// on a failure.
void RenderInFlight(const Pipeline& pipeline, const RenderOptions& options, const RenderRequest& request,
                    RenderInputs& inputs, const FramePlan& plan, const OutputPlan& outputs, Progress& progress,
                    RunStats* stats = nullptr);

// 6. Everything into place (OutputSet::Commit) and the summary line.
void CommitOutputs(footage::OutputSet& outputs, Progress& progress);

// ---------------------------------------------------------------------------

// One frame in flight: its inputs (those not shared) and its outputs, as
// pictures I (cv::Image, or cv::DeepImage at 16 bits).
template <class I>
struct SlotOf {
  int64_t frame = 0;
  std::chrono::steady_clock::time_point started;  // when its work began
  std::vector<I> inputs;
  std::vector<std::shared_ptr<const I>> held;  // stills shared by every frame
  std::vector<I> outputs;
  std::vector<size_t> existing;  // a stream's frame: outputs left as they are (--skip-existing)
  FrameTimes times;  // for --stats
};
using Slot = SlotOf<cv::Image>;

// The frames in flight, finished in frame order by a thread of their own, so
// that reading the next frames (a clip's decoder) and writing the finished
// ones (a clip's encoder) overlap. At most `capacity` frames are held at a
// time. After a failure no later frame is finished, and the destructor waits
// for every render still running before the frames' memory goes: an owner of
// frames in flight never returns while one of them runs.
template <class I>
class InFlightOf {
 public:
  using Slot = SlotOf<I>;
  // `stats` (optional) is given the writer's waits for renders.
  InFlightOf(size_t capacity, std::function<void(Slot&)> finish, RunStats* stats = nullptr);
  ~InFlightOf();
  InFlightOf(const InFlightOf&) = delete;
  InFlightOf& operator=(const InFlightOf&) = delete;
  // Adds a frame whose render ends with `done`; waits while `capacity`
  // frames are held. Rethrows a failure of an earlier frame.
  void Push(std::unique_ptr<Slot> slot, std::future<void> done);
  // Finishes every frame still held; rethrows the first failure.
  void Finish();

 private:
  void Run();

  size_t capacity_;
  std::function<void(Slot&)> finish_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::unique_ptr<Slot>, std::future<void>>> queue_;
  size_t held_ = 0;
  bool closed_ = false, finished_ = false, abandoned_ = false;
  std::exception_ptr error_;
  RunStats* stats_;
  std::thread writer_;  // started in the constructor's body, once every other member exists
};
using InFlight = InFlightOf<cv::Image>;

}  // namespace cli
