// The OBS module: the three filters (Corvaline Key, Veltrane, Tessamar) and
// their captions from data/locale.
#include <obs-module.h>

#include "corvaline_version.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("corvaline-obs", "en-US")

namespace obs_host {
void RegisterFilters();
}

MODULE_EXPORT const char* obs_module_description(void) {
  return "Corvaline Key, Veltrane and Tessamar: blue and green screen keying, backing grain reduction and uneven "
         "backing correction";
}

bool obs_module_load(void) {
  obs_host::RegisterFilters();
  blog(LOG_INFO, "[corvaline-obs] loaded (version %s)", CORVALINE_VERSION);
  return true;
}
