// Veltrane's setup dialog content: the three panels, the six sliders bound to
// the record, the four views of the grain filter's preview, the backing-colour
// pick, the two fits and the references the Black Matte fit retains while the
// dialog is open.
#pragma once

#include "framework/black_matte_fit.h"
#include "hosts/windows/shell/dialog_descriptor.h"
#include "hosts/windows/veltrane/dialog_tables.h"

namespace veltrane {

// The descriptor handed to the dialog shell.
const cv::DialogDescriptor& VeltraneDialog();

// Bright and dark samples of the Black Matte fit; reset when the dialog
// opens, after a backing-colour pick and by the two Black Matte titles.
extern cv::FitReferences gFitReferences;

}  // namespace veltrane
