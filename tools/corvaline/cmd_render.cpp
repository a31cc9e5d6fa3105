// The render commands: composite (Corvaline), degrain (Veltrane) and correct
// (Tessamar). Without --preview they follow the plug-in's render command; with
// --preview, its setup preview (the picture files then get an opaque fourth
// byte, and the preview's extra images can be written).
#include <map>
#include <memory>

#include "compositor/core/composite.h"
#include "framework/core/frame.h"
#include "framework/core/zones.h"
#include "grain/core/filter.h"
#include "screen/core/correct.h"
#include "tools/corvaline/cli.h"

namespace cli {
namespace {

// Runs prepared passes over the zones, as the plug-in's driver does.
void RunPasses(cv::PreparePasses prepare, void* plugin, void* record, int zoneCount) {
  cv::EngineState state;
  state.zoneCount = zoneCount;
  state.controls = record;
  cv::RunZones(state, prepare, plugin, cv::ZoneHostCalls{}, cv::NativeZonePlatform());
}

cv::Image BlankLike(const cv::Image& like) {
  cv::Image image;
  image.width = like.width;
  image.height = like.height;
  image.pixels.assign(like.pixels.size(), 0);
  return image;
}

void RequireSameSize(const cv::Image& a, const std::string& aPath, const cv::Image& b, const std::string& bPath) {
  if (a.width != b.width || a.height != b.height)
    throw RuntimeError(bPath + ": is " + std::to_string(b.width) + "x" + std::to_string(b.height) + ", " + aPath +
                       " is " + std::to_string(a.width) + "x" + std::to_string(a.height));
}

void RequireSupportedSize(const cv::Image& image, const std::string& path) {
  if (!cv::FrameSizeSupported(image.width, image.height))
    throw RuntimeError(path + ": frames are at most 32767 pixels wide and high");
}

// One plain pass from a job and its row routine, for the pipelines whose
// preparation is done before the run.
template <class Job, int (*Passes)(const Job&, cv::ZonePass*)>
int PreparePrepared(void* plugin, cv::EngineState&, cv::ZonePass* passes) {
  return Passes(*static_cast<const Job*>(plugin), passes);
}

// The outputs of one render, declared (their destinations checked, the inputs'
// paths refused) before anything is read or rendered, and written all or
// nothing by Commit().
class RenderOutputs {
 public:
  explicit RenderOutputs(const RenderOptions& o) {
    for (const auto& input : o.inputs) set_.AddInput(input);
    if (!o.controls.empty()) set_.AddInput(o.controls);
    main_ = &set_.AddImage(o.output, {});
    for (const auto& [option, path] : o.extraOutputs)
      if (!path.empty()) extras_[option] = &set_.AddImage(path, {});
  }
  void Write(const cv::Image& image) { main_->Write(0, image); }
  void WriteExtra(const std::string& option, const cv::Image& image) {
    const auto it = extras_.find(option);
    if (it != extras_.end()) it->second->Write(0, image);
  }
  void Commit() { set_.Commit(); }

 private:
  footage::OutputSet set_;
  footage::Sink* main_ = nullptr;
  std::map<std::string, footage::Sink*> extras_;
};

}  // namespace

int CommandComposite(const RenderOptions& o) {
  CheckRenderOptions(o, {});
  std::vector<uint8_t> record = RenderRecord(KindNamed("corvaline"), o);
  RenderOutputs outputs(o);
  const cv::Image fg = ReadImage(o.inputs[0]);
  const cv::Image bg = ReadImage(o.inputs[1]);
  RequireSameSize(fg, o.inputs[0], bg, o.inputs[1]);
  RequireSupportedSize(fg, o.inputs[0]);
  const std::string mattePath = ExtraOutput(o, "--matte");

  cv::Image out = BlankLike(fg), matte = BlankLike(fg);
  auto run = std::make_unique<corvaline::CompositorRun>();
  run->images.foreground = fg.pixels.data();
  run->images.background = bg.pixels.data();
  run->images.output = out.pixels.data();
  run->images.matte = o.preview ? matte.pixels.data() : nullptr;
  run->images.width = fg.width;
  run->images.height = fg.height;
  run->mode = o.preview ? corvaline::CompositeMode::kPreview : corvaline::CompositeMode::kRender;
  RunPasses(corvaline::PrepareCompositorPasses, run.get(), record.data(), ZoneCount(o, fg.height));

  if (!mattePath.empty() && !o.preview) {
    // The render's matte as the host would get it with "Matte Only" set.
    std::vector<uint8_t> matteRecord = record;
    reinterpret_cast<corvaline::CntrlRecord*>(matteRecord.data())->matteOnly = 1;
    run->images.output = matte.pixels.data();
    RunPasses(corvaline::PrepareCompositorPasses, run.get(), matteRecord.data(), ZoneCount(o, fg.height));
  }
  outputs.Write(o.preview ? Opaque(out) : out);
  outputs.WriteExtra("--matte", Opaque(matte));
  outputs.Commit();
  return 0;
}

int CommandDegrain(const RenderOptions& o) {
  CheckRenderOptions(o, {"--matte", "--area"});
  std::vector<uint8_t> record = RenderRecord(KindNamed("veltrane"), o);
  RenderOutputs outputs(o);
  const cv::Image source = ReadImage(o.inputs[0]);
  RequireSupportedSize(source, o.inputs[0]);

  cv::Image out = BlankLike(source), matte = BlankLike(source), area = BlankLike(source);
  veltrane::GrainBuffers buffers;
  buffers.source = source.pixels.data();
  if (o.preview) {
    buffers.filtered = out.pixels.data();
    buffers.filterArea = area.pixels.data();
    buffers.matte = matte.pixels.data();
  } else {
    buffers.destination = out.pixels.data();
  }
  const veltrane::GrainJob job =
      veltrane::MakeGrainJob(*reinterpret_cast<const veltrane::CntrlRecord*>(record.data()),
                             o.preview ? veltrane::GrainMode::kPreview : veltrane::GrainMode::kRender, buffers,
                             source.width, source.height);
  RunPasses(PreparePrepared<veltrane::GrainJob, veltrane::GrainPasses>, const_cast<veltrane::GrainJob*>(&job),
            record.data(), ZoneCount(o, source.height));

  outputs.Write(o.preview ? Opaque(out) : out);
  outputs.WriteExtra("--matte", Opaque(matte));
  outputs.WriteExtra("--area", Opaque(area));
  outputs.Commit();
  return 0;
}

int CommandCorrect(const RenderOptions& o) {
  CheckRenderOptions(o, {"--coverage"});
  std::vector<uint8_t> record = RenderRecord(KindNamed("tessamar"), o);
  RenderOutputs outputs(o);
  const cv::Image fg = ReadImage(o.inputs[0]);
  const cv::Image ref = ReadImage(o.inputs[1]);
  RequireSameSize(fg, o.inputs[0], ref, o.inputs[1]);
  RequireSupportedSize(fg, o.inputs[0]);

  cv::Image out = BlankLike(fg), coverage = BlankLike(fg);
  tessamar::CorrectBuffers buffers;
  buffers.foreground = fg.pixels.data();
  buffers.reference = ref.pixels.data();
  buffers.output = out.pixels.data();
  if (o.preview) buffers.coverage = coverage.pixels.data();
  const tessamar::CorrectJob job =
      tessamar::MakeCorrectJob(*reinterpret_cast<const tessamar::CntrlRecord*>(record.data()),
                               o.preview ? tessamar::CorrectMode::kPreview : tessamar::CorrectMode::kRender, buffers,
                               fg.width, fg.height);
  RunPasses(PreparePrepared<tessamar::CorrectJob, tessamar::CorrectPasses>, const_cast<tessamar::CorrectJob*>(&job),
            record.data(), ZoneCount(o, fg.height));

  outputs.Write(out);
  outputs.WriteExtra("--coverage", Opaque(coverage));
  outputs.Commit();
  return 0;
}

}  // namespace cli
