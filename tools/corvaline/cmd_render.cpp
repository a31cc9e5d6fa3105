// The render commands: composite (Corvaline), degrain (Veltrane) and correct
// (Tessamar), one frame at a time for the frame loop. Without --preview they
// follow the plug-in's render command; with --preview, its setup preview (the
// picture files then get an opaque fourth byte, and the preview's extra
// images can be written).
#include <memory>

#include "effects/corvaline/composite.h"
#include "framework/frame.h"
#include "framework/zones.h"
#include "effects/veltrane/filter.h"
#include "effects/tessamar/correct.h"
#include "tools/corvaline/cli.h"
#include "tools/corvaline/render_loop.h"

namespace cli {
namespace {

// Runs prepared passes over the zones, as the plug-in's driver does. Every
// frame runs on its own copy of the record: preparing the passes may rewrite
// derived fields (matteNormalizer), and several frames are in flight at once.
void RunPasses(cv::PreparePasses prepare, void* plugin, std::vector<uint8_t>& record, int zoneCount) {
  cv::EngineState state;
  state.zoneCount = zoneCount;
  state.controls = record.data();
  cv::RunZones(state, prepare, plugin, cv::ZoneHostCalls{}, cv::NativeZonePlatform());
}

void MakeOpaque(cv::Image* image) {
  if (!image) return;
  for (size_t i = 3; i < image->pixels.size(); i += 4) image->pixels[i] = 255;
}

// One plain pass from a job and its row routine, for the pipelines whose
// preparation is done before the run.
template <class Job, int (*Passes)(const Job&, cv::ZonePass*)>
int PreparePrepared(void* plugin, cv::EngineState&, cv::ZonePass* passes) {
  return Passes(*static_cast<const Job*>(plugin), passes);
}

bool Given(const RenderOptions& o, size_t extra) { return !o.extraOutputs.at(extra).second.empty(); }

void CompositeFrame(const RenderOptions& o, const std::vector<uint8_t>& controls,
                    const std::vector<const cv::Image*>& in, const std::vector<cv::Image*>& out, int zones) {
  std::vector<uint8_t> record = controls;
  cv::Image* matte = out[1];
  auto run = std::make_unique<corvaline::CompositorRun>();
  run->images.foreground = in[0]->pixels.data();
  run->images.background = in[1]->pixels.data();
  run->images.output = out[0]->pixels.data();
  run->images.matte = o.preview && matte ? matte->pixels.data() : nullptr;
  run->images.width = in[0]->width;
  run->images.height = in[0]->height;
  run->mode = o.preview ? corvaline::CompositeMode::kPreview : corvaline::CompositeMode::kRender;
  RunPasses(corvaline::PrepareCompositorPasses, run.get(), record, zones);
  if (matte && !o.preview) {
    // The render's matte as the host would get it with "Matte Only" set.
    std::vector<uint8_t> matteRecord = controls;
    reinterpret_cast<corvaline::CntrlRecord*>(matteRecord.data())->matteOnly = 1;
    run->images.output = matte->pixels.data();
    RunPasses(corvaline::PrepareCompositorPasses, run.get(), matteRecord, zones);
  }
  if (o.preview) MakeOpaque(out[0]);
  MakeOpaque(matte);
}

void DegrainFrame(const RenderOptions& o, const std::vector<uint8_t>& controls, const std::vector<const cv::Image*>& in,
                  const std::vector<cv::Image*>& out, int zones) {
  std::vector<uint8_t> record = controls;
  veltrane::GrainBuffers buffers;
  buffers.source = in[0]->pixels.data();
  if (o.preview) {
    buffers.filtered = out[0]->pixels.data();
    buffers.matte = out[1]->pixels.data();
    buffers.filterArea = out[2]->pixels.data();
  } else {
    buffers.destination = out[0]->pixels.data();
  }
  const veltrane::GrainJob job =
      veltrane::MakeGrainJob(*reinterpret_cast<const veltrane::CntrlRecord*>(record.data()),
                             o.preview ? veltrane::GrainMode::kPreview : veltrane::GrainMode::kRender, buffers,
                             in[0]->width, in[0]->height);
  RunPasses(PreparePrepared<veltrane::GrainJob, veltrane::GrainPasses>, const_cast<veltrane::GrainJob*>(&job), record,
            zones);
  if (o.preview)
    for (cv::Image* image : out) MakeOpaque(image);
}

void CorrectFrame(const RenderOptions& o, const std::vector<uint8_t>& controls, const std::vector<const cv::Image*>& in,
                  const std::vector<cv::Image*>& out, int zones) {
  std::vector<uint8_t> record = controls;
  tessamar::CorrectBuffers buffers;
  buffers.foreground = in[0]->pixels.data();
  buffers.reference = in[1]->pixels.data();
  buffers.output = out[0]->pixels.data();
  if (o.preview) buffers.coverage = out[1]->pixels.data();
  const tessamar::CorrectJob job =
      tessamar::MakeCorrectJob(*reinterpret_cast<const tessamar::CntrlRecord*>(record.data()),
                               o.preview ? tessamar::CorrectMode::kPreview : tessamar::CorrectMode::kRender, buffers,
                               in[0]->width, in[0]->height);
  RunPasses(PreparePrepared<tessamar::CorrectJob, tessamar::CorrectPasses>, const_cast<tessamar::CorrectJob*>(&job),
            record, zones);
  MakeOpaque(out[1]);
}

}  // namespace

int CommandComposite(const RenderOptions& o) {
  // The matte is a buffer of its own only when it is written.
  return RunRender({"corvaline", {}, [](const RenderOptions& r) { return std::vector<bool>{true, Given(r, 0)}; },
                    CompositeFrame},
                   o);
}

int CommandDegrain(const RenderOptions& o) {
  // The preview fills all three pictures; the render only its destination.
  return RunRender({"veltrane", {"--matte", "--area"},
                    [](const RenderOptions& r) { return std::vector<bool>{true, r.preview, r.preview}; }, DegrainFrame},
                   o);
}

int CommandCorrect(const RenderOptions& o) {
  return RunRender(
      {"tessamar", {"--coverage"}, [](const RenderOptions& r) { return std::vector<bool>{true, r.preview}; },
       CorrectFrame},
      o);
}

}  // namespace cli
