// Corvaline: the compositor's constants and routines for the framework.
#include "framework/win32/plugin.h"

namespace cv {
namespace {

// Reports zero passes and leaves the pass array unwritten.
int PrepareCompositor(void*, EngineState&, ZonePass*) { return 0; }
void SetDefaults(void*) {}
void CopyRecord(const void*, void*) {}

// The initializers are positional, so their order must follow the members of PluginDescriptor;
// adjacent strings would swap without a compile error.
const PluginDescriptor kCorvaline = {
    "Corvaline",
    "Blue & Green screen image compositor.",
    "Keying, spill removal and colour matching\rfor blue, green and red screen shots.\rBy the CORVALINE developers.",
    "Corvaline (c) 2026 the CORVALINE developers",
    2,
    312,
    true,
    SetDefaults,
    CopyRecord,
    "Preference.orv",
    "Corvaline Compositing files {*.orv}",
    "*.orv",
    "orv",
    PrepareCompositor,
};

}  // namespace

// The reference is to a constant with static lifetime, so callers may keep it.
const PluginDescriptor& ThePlugin() { return kCorvaline; }

}  // namespace cv
