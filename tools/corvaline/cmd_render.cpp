// The render commands: composite (Corvaline), degrain (Veltrane) and correct
// (Tessamar), one frame at a time for the frame loop. Without --preview they
// follow the plug-in's render command; with --preview, its setup preview (the
// picture files then get an opaque fourth byte, and the preview's extra
// images can be written).
#include <cctype>
#include <type_traits>
#include <memory>
#include <deque>
#include <mutex>
#include <string>

#include "effects/corvaline/composite.h"
#include "tools/render/pipelines.h"
#include "framework/frame.h"
#include "framework/zones.h"
#include "effects/veltrane/filter.h"
#include "effects/tessamar/correct.h"
#include "tools/corvaline/cli.h"
#include "tools/corvaline/render_loop.h"
#include "tools/footage/footage.h"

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

using cv::SamplesOf;
template <class I>
constexpr unsigned kFull = cv::kFullLevel<I>;

template <class I>
void MakeOpaque(I* image) {
  if (image) cv::MakeOpaque(*image);
}

// One plain pass from a job and its row routine, for the pipelines whose
// preparation is done before the run.
template <class Job, int (*Passes)(const Job&, cv::ZonePass*)>
int PreparePrepared(void* plugin, cv::EngineState&, cv::ZonePass* passes) {
  return Passes(*static_cast<const Job*>(plugin), passes);
}

bool Given(const RenderOptions& o, size_t extra) { return !o.extraOutputs.at(extra).second.empty(); }

using effects::Pipelines;

template <class I>
void CompositeFrame(const RenderOptions& o, const std::vector<uint8_t>& controls, const std::vector<const I*>& in,
                    const std::vector<I*>& out, int zones) {
  using P = Pipelines<I>;
  std::vector<uint8_t> record = controls;
  I* matte = out[1];
  auto run = std::make_unique<typename P::CompositorRun>();
  run->images.foreground = SamplesOf(*in[0]).data();
  run->images.background = SamplesOf(*in[1]).data();
  run->images.output = SamplesOf(*out[0]).data();
  run->images.matte = o.preview && matte ? SamplesOf(*matte).data() : nullptr;
  run->images.width = in[0]->width;
  run->images.height = in[0]->height;
  run->mode = o.preview ? corvaline::CompositeMode::kPreview : corvaline::CompositeMode::kRender;
  RunPasses(P::kPrepareCompositor, run.get(), record, zones);
  if (matte && !o.preview) {
    // The render's matte as the host would get it with "Matte Only" set.
    std::vector<uint8_t> matteRecord = controls;
    reinterpret_cast<corvaline::CntrlRecord*>(matteRecord.data())->matteOnly = 1;
    run->images.output = SamplesOf(*matte).data();
    RunPasses(P::kPrepareCompositor, run.get(), matteRecord, zones);
  }
  if (o.preview) MakeOpaque(out[0]);
  MakeOpaque(matte);
  // --alpha: the matte's opposite.
  if (out.size() > 2 && out[2] && matte) {
    auto& alpha = SamplesOf(*out[2]);
    alpha = SamplesOf(*matte);
    for (size_t i = 0; i < alpha.size(); i += 4)
      for (size_t c = 0; c < 3; ++c) alpha[i + c] = kFull<I> - alpha[i + c];
  }
}

// The key's settings on the record: the matte written into the fourth byte
// as the foreground's opacity (255 where it is solid), as the frei0r key does.
void KeyRecord(uint8_t* record) {
  auto& r = *reinterpret_cast<corvaline::CntrlRecord*>(record);
  r.matteOutEnable = 1;
  r.matteOutInvert = 1;
}

// Premultiplied BGRA samples made straight: each colour sample divided by
// the opacity, rounded to nearest and clamped (a colour brighter than its
// opacity allows, light the key adds, is kept at full); clear pixels become
// 0,0,0,0.
template <class I>
void Unpremultiply(I& image) {
  auto& samples = SamplesOf(image);
  constexpr uint64_t kMax = kFull<I>;
  for (size_t i = 0; i < samples.size(); i += 4) {
    auto* p = &samples[i];
    const uint64_t a = p[3];
    if (a == kMax) continue;
    for (int c = 0; c < 3; ++c) {
      const uint64_t v = a == 0 ? 0u : (uint64_t(p[c]) * kMax + a / 2) / a;
      p[c] = static_cast<typename std::remove_reference<decltype(p[c])>::type>(v > kMax ? kMax : v);
    }
  }
}

bool EndsWithExr(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exr";
}

// The keyed foreground: the composite over a zero background (black, clear),
// which is the foreground premultiplied by its opacity; made straight unless
// the output is OpenEXR, whose colour is premultiplied by definition.
template <class I>
void KeyFrame(const RenderOptions& o, const std::vector<uint8_t>& controls, const std::vector<const I*>& in,
              const std::vector<I*>& out, int zones) {
  const I blank(in[0]->width, in[0]->height);
  const std::vector<const I*> inputs = {in[0], &blank};
  const std::vector<I*> outputs = {out[0], nullptr};
  CompositeFrame(o, controls, inputs, outputs, zones);
  const footage::Spec spec = footage::ParseSpec(o.output);
  if (EndsWithExr(spec.kind == footage::Kind::kSequence ? spec.suffix : spec.argument)) return;
  Unpremultiply(*out[0]);
}

template <class I>
void DegrainFrame(const RenderOptions& o, const std::vector<uint8_t>& controls, const std::vector<const I*>& in,
                  const std::vector<I*>& out, int zones) {
  using P = Pipelines<I>;
  std::vector<uint8_t> record = controls;
  typename P::GrainBuffers buffers;
  buffers.source = SamplesOf(*in[0]).data();
  if (o.preview) {
    buffers.filtered = SamplesOf(*out[0]).data();
    buffers.matte = SamplesOf(*out[1]).data();
    buffers.filterArea = SamplesOf(*out[2]).data();
  } else {
    buffers.destination = SamplesOf(*out[0]).data();
  }
  const typename P::GrainJob job =
      P::MakeGrainJob(*reinterpret_cast<const veltrane::CntrlRecord*>(record.data()),
                      o.preview ? veltrane::GrainMode::kPreview : veltrane::GrainMode::kRender, buffers, in[0]->width,
                      in[0]->height);
  RunPasses(PreparePrepared<typename P::GrainJob, veltrane::GrainPasses>, const_cast<typename P::GrainJob*>(&job),
            record, zones);
  if (o.preview)
    for (I* image : out) MakeOpaque(image);
}

template <class I>
void CorrectFrame(const RenderOptions& o, const std::vector<uint8_t>& controls, const std::vector<const I*>& in,
                  const std::vector<I*>& out, int zones) {
  using P = Pipelines<I>;
  std::vector<uint8_t> record = controls;
  typename P::CorrectBuffers buffers;
  buffers.foreground = SamplesOf(*in[0]).data();
  buffers.reference = SamplesOf(*in[1]).data();
  buffers.output = SamplesOf(*out[0]).data();
  if (o.preview) buffers.coverage = SamplesOf(*out[1]).data();
  const typename P::CorrectJob job =
      P::MakeCorrectJob(*reinterpret_cast<const tessamar::CntrlRecord*>(record.data()),
                        o.preview ? tessamar::CorrectMode::kPreview : tessamar::CorrectMode::kRender, buffers,
                        in[0]->width, in[0]->height);
  RunPasses(PreparePrepared<typename P::CorrectJob, tessamar::CorrectPasses>,
            const_cast<typename P::CorrectJob*>(&job), record, zones);
  MakeOpaque(out[1]);
}

}  // namespace

int CommandComposite(const RenderOptions& o) {
  // The matte is a buffer of its own only when it (or its opposite, --alpha) is written.
  return RunRender({"corvaline", {},
                    [](const RenderOptions& r) {
                      return std::vector<bool>{true, Given(r, 0) || Given(r, 1), Given(r, 1)};
                    },
                    CompositeFrame<cv::Image>, nullptr, CompositeFrame<cv::DeepImage>},
                   o);
}

int CommandKey(const RenderOptions& o) {
  // The setup preview's pictures are opaque: a key has no preview form.
  if (o.preview) throw UsageError("key: --preview gives opaque pictures; the key is the render's, with its alpha");
  Pipeline key{"corvaline", {}, [](const RenderOptions&) { return std::vector<bool>{true}; }, KeyFrame<cv::Image>,
               nullptr, KeyFrame<cv::DeepImage>};
  key.adjustRecord = KeyRecord;
  return RunRender(key, o);
}

int CommandDegrain(const RenderOptions& o) {
  // The preview fills all three pictures; the render only its destination.
  return RunRender({"veltrane", {"--matte", "--area"},
                    [](const RenderOptions& r) { return std::vector<bool>{true, r.preview, r.preview}; },
                    DegrainFrame<cv::Image>, nullptr, DegrainFrame<cv::DeepImage>},
                   o);
}

int CommandCorrect(const RenderOptions& o) {
  return RunRender(
      {"tessamar", {"--coverage"}, [](const RenderOptions& r) { return std::vector<bool>{true, r.preview}; },
       CorrectFrame<cv::Image>, nullptr, CorrectFrame<cv::DeepImage>},
      o);
}

}  // namespace cli
