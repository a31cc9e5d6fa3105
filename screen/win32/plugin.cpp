// Tessamar: the screen corrector's constants and routines for the framework.
#include "framework/win32/plugin.h"

namespace cv {
namespace {

int PrepareScreen(void*, EngineState&, ZonePass*) { return 0; }
void SetDefaults(void*) {}
void CopyRecord(const void*, void*) {}

// The values are positional, so they must follow the member order of PluginDescriptor. The 120
// repeats the record size asserted in screen/core/record.h, and the tmr extension appears in four
// strings; keep each set in step.
const PluginDescriptor kTessamar = {
    "Tessamar",
    "Correct screen imperfections.",
    "Evens out an uneven backing against\ra clean plate of the bare screen.\rBy the CORVALINE developers.",
    "Tessamar (c) 2026 the CORVALINE developers",
    2,
    120,
    true,
    SetDefaults,
    CopyRecord,
    "Preference.tmr",
    "Tessamar files {*.tmr}",
    "*.tmr",
    "tmr",
    PrepareScreen,
};

}  // namespace

const PluginDescriptor& ThePlugin() { return kTessamar; }

}  // namespace cv
