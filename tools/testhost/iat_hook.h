// Redirects a module's imported functions to the test host's own, so that the
// host sees every call a plug-in makes to them (message boxes, global memory)
// with the exact arguments, and no message box ever blocks a test.
#pragma once

#include <windows.h>

// Replaces `module`'s import of `dll`!`function` by `replacement`; returns the
// original, or null when the module does not import it.
FARPROC PatchImport(HMODULE module, const char* dll, const char* function, FARPROC replacement);
