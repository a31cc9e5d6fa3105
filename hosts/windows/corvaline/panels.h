// Corvaline's setup dialog content: the fifteen panels, the 45 sliders bound
// to the record, the check boxes and matte source lists, the backing-colour
// pick, and the references the automatic fits retain while the dialog is
// open.
#pragma once

#include <cstdint>

#include "effects/corvaline/fits.h"
#include "effects/corvaline/record.h"
#include "hosts/windows/corvaline/dialog_tables.h"
#include "hosts/windows/shell/dialog_descriptor.h"

namespace corvaline {

// The descriptor handed to the dialog shell.
const cv::DialogDescriptor& CorvalineDialog();

// Retained references of the automatic fits while the dialog is open. Reset
// when the dialog opens, after a backing-colour pick, and channel by channel
// by some title clicks.
extern CompositorFitReferences gFitReferences;
void ResetFitReferences();

// The dropper: which image a click samples on the view shown, and into which
// set. Foreground and Matte sample the foreground, Background the
// background; on the Composite the matte decides (red byte below 100:
// foreground, else background).
cv::DropperChoice CompositorDropperRule(int shown, int32_t x, int32_t y);

// The backing-colour pick from the current foreground sample gFGAverage:
// the preferences are reloaded, the sample becomes the backing colour, the
// labels follow its dominant channel, every control shows the record, the
// sample-driven buttons are disabled, Undo stays available, the references
// are reset and the composite is rendered.
void PickBackingColor();

}  // namespace corvaline
