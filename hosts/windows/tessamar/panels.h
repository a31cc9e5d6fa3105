// Tessamar's setup dialog content: the two panels, the two sliders bound to
// the record, the four views of the correction's preview, the backing-colour
// pick, the Black Matte fit and the references it retains while the dialog is
// open.
#pragma once

#include "framework/black_matte_fit.h"
#include "hosts/windows/shell/dialog_descriptor.h"
#include "hosts/windows/tessamar/dialog_tables.h"

namespace tessamar {

// The descriptor handed to the dialog shell.
const cv::DialogDescriptor& TessamarDialog();

// Bright and dark samples of the Black Matte fit; reset when the dialog
// opens, after a backing-colour pick and by the two titles.
extern cv::FitReferences gFitReferences;

}  // namespace tessamar
