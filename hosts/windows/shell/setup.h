// The setup command: binds the host's callbacks, locks or creates the
// instance's control record, and runs the modal setup dialog on it.
#pragma once

#include "framework/host_records.h"

namespace cv {

void RunSetupCommand(HostRecord& host);

}  // namespace cv
