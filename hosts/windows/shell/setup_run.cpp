/*
 * Publishes each locked or allocated block through a global pointer, and parks a callback's
 * exception in Fail until RethrowFailure throws it after the modal dialog returns.
 */
#include "hosts/windows/shell/setup_run.h"

#include "hosts/windows/shell/module_state.h"
#include "hosts/windows/shell/preview.h"

namespace cv {

SetupRun* gSetupRun = nullptr;

bool RecordLock::Lock(HGLOBAL block) {
  Unlock();
  // A null block or failed lock leaves gControls null, never on the earlier block.
  lock_ = LockedGlobal(block);
  gControls = lock_.data();
  return gControls != nullptr;
}

void RecordLock::Unlock() {
  lock_.reset();
  gControls = nullptr;
}

bool GUIrecordBlock::Allocate() {
  block_.reset(GlobalAlloc(GPTR, GUIrecordBytes()));
  gGUI = static_cast<GUIrecord*>(static_cast<void*>(block_.get()));  // fixed memory: the handle is the address
  return gGUI != nullptr;
}

PreviewImagesOwner::~PreviewImagesOwner() {
  FreePreviewImages();
  gView = nullptr;
}

SetupRun::SetupRun() { gSetupRun = this; }

SetupRun::~SetupRun() {
  // This body runs before the members' destructors, so both globals are already null while the
  // resources are released.
  gSetupRun = nullptr;
  gDialog = nullptr;
}

void SetupRun::Fail(std::exception_ptr failure) {
  // The first failure is kept; a later one only repeats the closing steps.
  if (!failure_) failure_ = failure;
  // What WM_CLOSE does, without anything that could fail again.
  keyHook.Remove();
  if (gDialog) {
    WinHelpA(gDialog, TheDialog().helpFile, HELP_QUIT, 0);
    EndDialog(gDialog, 0);
  }
}

void SetupRun::RethrowFailure() {
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace cv
