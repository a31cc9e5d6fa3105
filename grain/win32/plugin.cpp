// Veltrane: the grain reducer's constants and routines for the framework.
#include "framework/win32/plugin.h"
#include "grain/core/filter.h"
#include "grain/core/record.h"

namespace cv {
namespace {

// The job of the running render; the zone routines read it.
veltrane::GrainJob gRenderJob;

int PrepareGrain(void* inputs, EngineState& state, ZonePass* passes) {
  // Returning 0 here leaves both gRenderJob and the passes array untouched.
  if (!inputs) return 0;  // setup preview: the dialog's images
  const auto& in = *static_cast<const RenderInputs*>(inputs);
  veltrane::GrainBuffers buffers;
  buffers.source = in.firstSource;
  buffers.destination = in.destination;
  // The job goes into the global before the passes are built from it, so it outlives this call
  // while the local buffers struct does not. It must not be replaced while zones of an earlier
  // render still run.
  gRenderJob = veltrane::MakeGrainJob(*static_cast<const veltrane::CntrlRecord*>(state.controls),
                                      veltrane::GrainMode::kRender, buffers, in.width, in.height);
  return veltrane::GrainPasses(gRenderJob, passes);
}

void SetDefaults(void* record) { veltrane::SetGrainDefaults(*static_cast<veltrane::CntrlRecord*>(record)); }
void CopyRecord(const void* source, void* target) {
  veltrane::CopyGrainRecord(*static_cast<const veltrane::CntrlRecord*>(source),
                            *static_cast<veltrane::CntrlRecord*>(target));
}

// The initialisers are positional: swapping two neighbouring strings, or the two flags, would
// still compile, so keep them in the member order of PluginDescriptor.
const PluginDescriptor kVeltrane = {
    "Veltrane",
    "Blue & Green screen noise reducer.",
    "Grain and noise reduction in the backing\rof blue and green screen shots.\rBy the CORVALINE developers.",
    "Veltrane (c) 2026 the CORVALINE developers",
    1,
    sizeof(veltrane::CntrlRecord),
    false,
    false,
    SetDefaults,
    CopyRecord,
    "Preference.vtr",
    "Veltrane files {*.vtr}",
    "*.vtr",
    "vtr",
    PrepareGrain,
};

}  // namespace

// The only name here with external linkage; callers elsewhere reach the routines above through the
// descriptor's pointers.
const PluginDescriptor& ThePlugin() { return kVeltrane; }

}  // namespace cv
