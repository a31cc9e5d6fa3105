// The preference file and control files: the raw bytes of the control record,
// nothing else. All operate on gControls during a setup command; failures are
// reported in task-modal boxes captioned "PROBLEM" and the dialog goes on.
#pragma once

#include <windows.h>

namespace cv {

// Fills the record from the preference file in the host's folder; where it
// cannot be opened or read whole, applies the factory defaults and writes them
// as a new preference file.
void LoadPreferences();
// Writes the whole record into the preference file.
void SavePreferences();
// Writes the factory defaults into the preference file; the current settings
// stay as they are.
void ResetPreferences();
// Asks for a new file name (owned by `owner`) and writes the record into it;
// an existing file is never replaced.
void SaveControlFile(HWND owner);
// Asks for an existing control file and reads it into the record. True when
// the record was replaced (the caller shows the values and renders).
bool LoadControlFile(HWND owner);

}  // namespace cv
