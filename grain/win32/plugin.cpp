// Veltrane: the grain reducer's constants and routines for the framework.
#include "framework/win32/plugin.h"

namespace cv {
namespace {

int PrepareGrain(void*, EngineState&, ZonePass*) { return 0; }
void SetDefaults(void*) {}
void CopyRecord(const void*, void*) {}

const PluginDescriptor kVeltrane = {
    "Veltrane",
    "Blue & Green screen noise reducer.",
    "Grain and noise reduction in the backing\rof blue and green screen shots.\rBy the CORVALINE developers.",
    "Veltrane (c) 2026 the CORVALINE developers",
    1,
    136,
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

const PluginDescriptor& ThePlugin() { return kVeltrane; }

}  // namespace cv
