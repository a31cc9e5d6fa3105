// Corvaline: the compositor's constants and routines for the framework.
#include "effects/corvaline/composite.h"
#include "effects/corvaline/record.h"
#include "hosts/windows/corvaline/panels.h"
#include "hosts/windows/shell/dialog_state.h"
#include "hosts/windows/shell/plugin.h"
#include "hosts/windows/shell/preview.h"

namespace cv {
namespace {

// Tables and job of the running render; the zone routines read them.
corvaline::CompositorRun gRenderRun;

// The setup preview: the dialog's foreground and background images into its
// composite and matte images, at the preview resolution.
int PreparePreview(EngineState& state, ZonePass* passes) {
  // Leaves before gRenderRun is touched, so a preview that is not ready keeps the pointers and
  // mode of the previous preparation.
  if (!PreviewImagesReady()) return 0;
  gRenderRun.images.foreground = gWorkImages[corvaline::kFgImage].pixels;
  gRenderRun.images.background = gWorkImages[corvaline::kBgImage].pixels;
  // The composite is work image 3 and the matte work image 2, so the named indices matter here:
  // swapping them would exchange the two results.
  gRenderRun.images.output = gWorkImages[corvaline::kCompositeImage].pixels;
  gRenderRun.images.matte = gWorkImages[corvaline::kMatteImage].pixels;
  gRenderRun.images.width = gImageWidth;
  gRenderRun.images.height = gImageHeight;
  gRenderRun.mode = corvaline::CompositeMode::kPreview;
  return corvaline::PrepareCompositorPasses(&gRenderRun, state, passes);
}

// Null `inputs` selects the setup preview; any other pointer must be to a RenderInputs, as the
// cast is unchecked. Both paths fill the one gRenderRun, so preparing again replaces what the zone
// routines of an earlier preparation read.
int PrepareCompositor(void* inputs, EngineState& state, ZonePass* passes) {
  if (!inputs) return PreparePreview(state, passes);
  const auto& in = *static_cast<const RenderInputs*>(inputs);
  gRenderRun.images.foreground = in.firstSource;
  gRenderRun.images.background = in.secondSource;
  gRenderRun.images.output = in.destination;
  // gRenderRun outlives the call, so without this a render after a preview would still carry the
  // dialog's matte image.
  gRenderRun.images.matte = nullptr;
  gRenderRun.images.width = in.width;
  gRenderRun.images.height = in.height;
  gRenderRun.mode = corvaline::CompositeMode::kRender;
  return corvaline::PrepareCompositorPasses(&gRenderRun, state, passes);
}

// The size, defaults and copy routine must all name the same record type. For the dialog only an
// address is taken: kDialog belongs to another translation unit and may not be initialised yet.
const PluginDescriptor kCorvaline = {
    .name = "Corvaline",
    .aboutLine = "Blue & Green screen image compositor.",
    .credits = "Keying, spill removal and colour matching\rfor blue, green and red screen shots."
               "\rBy the CORVALINE developers.",
    .copyright = "Corvaline (c) 2026 the CORVALINE developers",
    .sourceCount = 2,
    .recordSize = sizeof(corvaline::CntrlRecord),
    .keepsSecondSource = true,
    .needsSecondSource = true,
    .setDefaults = RecordDefaults<corvaline::CntrlRecord, corvaline::SetCompositorDefaults>,
    .copyRecord = RecordCopy<corvaline::CntrlRecord, corvaline::CopyControlRecord>,
    .preferenceFileName = "Preference.orv",
    .fileTypeEntry = "Corvaline Compositing files {*.orv}",
    .filePattern = "*.orv",
    .defaultExtension = "orv",
    .preparePasses = PrepareCompositor,
    .dialog = &corvaline::CorvalineDialog(),
};

}  // namespace

const PluginDescriptor& ThePlugin() { return kCorvaline; }

}  // namespace cv
