// Tessamar's setup dialog content: the two panels, the two sliders bound to
// the record, the four views of the correction's preview, the backing-colour
// pick, the Black Matte fit and the references it retains while the dialog is
// open.
#pragma once

#include "framework/black_matte_fit.h"
#include "hosts/windows/shell/dialog_descriptor.h"

namespace tessamar {

// The descriptor handed to the dialog shell.
const cv::DialogDescriptor& TessamarDialog();

// Work images of the preview, in the order they are created; the first two
// hold host inputs 0 and 1.
enum PreviewImageIndex {
  kFgImage = 0,
  kScreenRefImage = 1,
  kMatteImage = 2,
  kCorrectedImage = 3,
  kPreviewImageCount = 4
};

// Bright and dark samples of the Black Matte fit; reset when the dialog
// opens, after a backing-colour pick and by the two titles.
extern cv::FitReferences gFitReferences;

}  // namespace tessamar
