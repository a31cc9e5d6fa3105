// The setup dialog shell shared by every plug-in: dialog 1000 run modally on
// the control record the setup command has locked, its initialisation, the
// routing of its messages, OK, Cancel, one-level Undo, Help and the About
// splash. The plug-in supplies its content through its DialogDescriptor.
#pragma once

#include "framework/host_records.h"

namespace cv {

// Runs dialog 1000 modally, owned by the host's window (HostRecord offset
// 460), on the resources of gSetupRun. The dialog edits gControls in place;
// its result is not used.
void RunSetupDialog(HostRecord& host);

}  // namespace cv
