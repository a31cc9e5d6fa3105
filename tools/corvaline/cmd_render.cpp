// The render commands: composite (Corvaline), degrain (Veltrane) and correct
// (Tessamar), one frame at a time for the frame loop. Without --preview they
// follow the plug-in's render command; with --preview, its setup preview (the
// picture files then get an opaque fourth byte, and the preview's extra
// images can be written).
#include <cctype>
#include <memory>
#include <string>

#include "effects/corvaline/composite.h"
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
  // --alpha: the matte's opposite.
  if (out.size() > 2 && out[2] && matte) {
    out[2]->pixels = matte->pixels;
    for (size_t i = 0; i < out[2]->pixels.size(); i += 4)
      for (size_t c = 0; c < 3; ++c) out[2]->pixels[i + c] = uint8_t(255 - out[2]->pixels[i + c]);
  }
}

// The key's settings on the record: the matte written into the fourth byte
// as the foreground's opacity (255 where it is solid), as the frei0r key does.
void KeyRecord(uint8_t* record) {
  auto& r = *reinterpret_cast<corvaline::CntrlRecord*>(record);
  r.matteOutEnable = 1;
  r.matteOutInvert = 1;
}

// Premultiplied BGRA bytes made straight: each colour byte divided by the
// opacity, rounded to nearest and clamped (a colour brighter than its opacity
// allows, light the key adds, is kept at 255); clear pixels become 0,0,0,0.
void Unpremultiply(cv::Image& image) {
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    uint8_t* p = &image.pixels[i];
    const unsigned a = p[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      const unsigned v = a == 0 ? 0u : (unsigned(p[c]) * 255u + a / 2) / a;
      p[c] = uint8_t(v > 255u ? 255u : v);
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
void KeyFrame(const RenderOptions& o, const std::vector<uint8_t>& controls, const std::vector<const cv::Image*>& in,
              const std::vector<cv::Image*>& out, int zones) {
  const cv::Image blank(in[0]->width, in[0]->height);
  const std::vector<const cv::Image*> inputs = {in[0], &blank};
  const std::vector<cv::Image*> outputs = {out[0], nullptr};
  CompositeFrame(o, controls, inputs, outputs, zones);
  const footage::Spec spec = footage::ParseSpec(o.output);
  if (EndsWithExr(spec.kind == footage::Kind::kSequence ? spec.suffix : spec.argument)) return;
  Unpremultiply(*out[0]);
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
  // The matte is a buffer of its own only when it (or its opposite, --alpha) is written.
  return RunRender({"corvaline", {},
                    [](const RenderOptions& r) {
                      return std::vector<bool>{true, Given(r, 0) || Given(r, 1), Given(r, 1)};
                    },
                    CompositeFrame},
                   o);
}

int CommandKey(const RenderOptions& o) {
  Pipeline key{"corvaline", {}, [](const RenderOptions&) { return std::vector<bool>{true}; }, KeyFrame};
  key.adjustRecord = KeyRecord;
  return RunRender(key, o);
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
