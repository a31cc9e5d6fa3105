// Tessamar: the screen corrector's constants and routines for the framework.
#include "hosts/windows/shell/plugin.h"
#include "effects/tessamar/correct.h"
#include "effects/tessamar/record.h"
#include "hosts/windows/tessamar/panels.h"
#include "hosts/windows/shell/dialog_state.h"
#include "hosts/windows/shell/preview.h"

namespace cv {
namespace {

// The job of the running render; the zone routine reads it.
tessamar::CorrectJob gRenderJob;

// The setup preview: the dialog's foreground and screen reference images
// into its corrected and matte images, at the preview resolution.
int PreparePreview(EngineState& state, ZonePass* passes) {
  if (!PreviewImagesReady()) return 0;
  tessamar::CorrectBuffers buffers;
  buffers.foreground = gWorkImages[tessamar::kFgImage].pixels;
  buffers.reference = gWorkImages[tessamar::kScreenRefImage].pixels;
  buffers.output = gWorkImages[tessamar::kCorrectedImage].pixels;
  buffers.coverage = gWorkImages[tessamar::kMatteImage].pixels;
  gRenderJob = tessamar::MakeCorrectJob(*static_cast<const tessamar::CntrlRecord*>(state.controls),
                                        tessamar::CorrectMode::kPreview, buffers, gImageWidth, gImageHeight);
  return tessamar::CorrectPasses(gRenderJob, passes);
}

int PrepareScreen(void* inputs, EngineState& state, ZonePass* passes) {
  if (!inputs) return PreparePreview(state, passes);
  const auto& in = *static_cast<const RenderInputs*>(inputs);
  tessamar::CorrectBuffers buffers;
  buffers.foreground = in.firstSource;
  buffers.reference = in.secondSource;  // null when the host gave none: the foreground is copied
  buffers.output = in.destination;
  gRenderJob = tessamar::MakeCorrectJob(*static_cast<const tessamar::CntrlRecord*>(state.controls),
                                        tessamar::CorrectMode::kRender, buffers, in.width, in.height);
  return tessamar::CorrectPasses(gRenderJob, passes);
}

const PluginDescriptor kTessamar = {
    .name = "Tessamar",
    .aboutLine = "Correct screen imperfections.",
    .credits = "Evens out an uneven backing against\ra clean plate of the bare screen.\rBy the CORVALINE developers.",
    .copyright = "Tessamar (c) 2026 the CORVALINE developers",
    .sourceCount = 2,
    .recordSize = sizeof(tessamar::CntrlRecord),
    .keepsSecondSource = true,
    .needsSecondSource = false,
    .setDefaults = RecordDefaults<tessamar::CntrlRecord, tessamar::SetScreenDefaults>,
    .copyRecord = RecordCopy<tessamar::CntrlRecord, tessamar::CopyScreenRecord>,
    .preferenceFileName = "Preference.tmr",
    .fileTypeEntry = "Tessamar files {*.tmr}",
    .filePattern = "*.tmr",
    .defaultExtension = "tmr",
    .preparePasses = PrepareScreen,
    .dialog = &tessamar::TessamarDialog(),
};

}  // namespace

const PluginDescriptor& ThePlugin() { return kTessamar; }

}  // namespace cv
