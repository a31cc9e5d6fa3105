// Veltrane: the grain reducer's constants and routines for the framework.
#include "hosts/windows/shell/plugin.h"
#include "effects/veltrane/filter.h"
#include "effects/veltrane/record.h"
#include "hosts/windows/veltrane/panels.h"
#include "hosts/windows/shell/dialog_state.h"
#include "hosts/windows/shell/preview.h"

namespace cv {
namespace {

// The job of the running render; the zone routines read it.
veltrane::GrainJob gRenderJob;

// The setup preview: the dialog's foreground image into its matte, filter
// area and filtered images, at the preview resolution.
int PreparePreview(EngineState& state, ZonePass* passes) {
  // Returning 0 passes here keeps the work images from being read while they are not ready.
  if (!PreviewImagesReady()) return 0;
  veltrane::GrainBuffers buffers;
  buffers.source = gWorkImages[veltrane::kFgImage].pixels;
  buffers.filtered = gWorkImages[veltrane::kFilteredImage].pixels;
  buffers.filterArea = gWorkImages[veltrane::kFilterAreaImage].pixels;
  buffers.matte = gWorkImages[veltrane::kMatteImage].pixels;
  // Preview and render share gRenderJob, so each preparation replaces the job of the one before.
  // It sits at namespace scope and therefore outlives this call, as the zone routines need.
  gRenderJob = veltrane::MakeGrainJob(*static_cast<const veltrane::CntrlRecord*>(state.controls),
                                      veltrane::GrainMode::kPreview, buffers, gImageWidth, gImageHeight);
  return veltrane::GrainPasses(gRenderJob, passes);
}

// Null inputs select the dialog's preview. Otherwise the host's frame is rendered, with only
// source and destination set, since the filtered, filter area and matte images belong to the
// preview.
int PrepareGrain(void* inputs, EngineState& state, ZonePass* passes) {
  if (!inputs) return PreparePreview(state, passes);
  const auto& in = *static_cast<const RenderInputs*>(inputs);
  veltrane::GrainBuffers buffers;
  buffers.source = in.firstSource;
  buffers.destination = in.destination;
  gRenderJob = veltrane::MakeGrainJob(*static_cast<const veltrane::CntrlRecord*>(state.controls),
                                      veltrane::GrainMode::kRender, buffers, in.width, in.height);
  return veltrane::GrainPasses(gRenderJob, passes);
}

// The record size, defaults and copy routine must all name the same CntrlRecord, because
// PrepareGrain casts state.controls to that type. The vtr extension is repeated in four strings
// that have to change together. VeltraneDialog() is called while this constant is initialised, and
// only the address of its result is kept.
const PluginDescriptor kVeltrane = {
    .name = "Veltrane",
    .aboutLine = "Blue & Green screen noise reducer.",
    .credits = "Grain and noise reduction in the backing\rof blue and green screen shots."
               "\rBy the CORVALINE developers.",
    .copyright = "Veltrane (c) 2026 the CORVALINE developers",
    .sourceCount = 1,
    .recordSize = sizeof(veltrane::CntrlRecord),
    .keepsSecondSource = false,
    .needsSecondSource = false,
    .setDefaults = RecordDefaults<veltrane::CntrlRecord, veltrane::SetGrainDefaults>,
    .copyRecord = RecordCopy<veltrane::CntrlRecord, veltrane::CopyGrainRecord>,
    .preferenceFileName = "Preference.vtr",
    .fileTypeEntry = "Veltrane files {*.vtr}",
    .filePattern = "*.vtr",
    .defaultExtension = "vtr",
    .preparePasses = PrepareGrain,
    .dialog = &veltrane::VeltraneDialog(),
};

}  // namespace

const PluginDescriptor& ThePlugin() { return kVeltrane; }

}  // namespace cv
