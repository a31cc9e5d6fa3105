// What each plug-in hands the shared framework: its constants and the
// routines at the framework's variation points. The framework knows no
// plug-in; each plug-in library defines ThePlugin() once.
#pragma once

#include <cstdint>

#include "framework/zones.h"

namespace cv {

struct DialogDescriptor;

struct PluginDescriptor {
  const char* name;         // InfoRecord name, e.g. "Corvaline"
  const char* aboutLine;    // first line of the About box
  const char* credits;      // About box lines after two carriage returns
  const char* copyright;    // About box caption
  int32_t sourceCount;      // InfoRecord offsets 0 and 4
  uint32_t recordSize;      // CntrlRecord bytes
  bool keepsSecondSource;   // the render command reads HostRecord offset 20
  bool needsSecondSource;   // without it the render copies the first source

  // Control record.
  void (*setDefaults)(void* record);
  void (*copyRecord)(const void* source, void* target);

  // Settings files.
  const char* preferenceFileName;  // "Preference.orv"
  const char* fileTypeEntry;       // "Corvaline Compositing files {*.orv}"
  const char* filePattern;         // "*.orv"
  const char* defaultExtension;    // "orv"

  // Render: prepares tables and jobs from state.controls and returns the
  // passes. `inputs` is the RenderInputs of the running render command, or
  // null for a setup preview (the plug-in then uses its preview images).
  PreparePasses preparePasses;

  // The setup dialog's variation points; null for a plug-in whose setup
  // command only keeps the record as it is.
  const DialogDescriptor* dialog = nullptr;
};

// Frames of the running render command (HostRecord offsets 16, 20, 416, 420, 424).
struct RenderInputs {
  const uint8_t* firstSource;
  const uint8_t* secondSource;  // null for one-input plug-ins or when the host gave none
  uint8_t* destination;
  int32_t width;
  int32_t height;
};

const PluginDescriptor& ThePlugin();

// A descriptor's record routines made from a plug-in's routines on its own
// record type: `.setDefaults = RecordDefaults<Record, SetDefaults>`.
template <class Record, void (*SetDefaults)(Record&)>
void RecordDefaults(void* record) {
  SetDefaults(*static_cast<Record*>(record));
}
template <class Record, void (*Copy)(const Record&, Record&)>
void RecordCopy(const void* source, void* target) {
  Copy(*static_cast<const Record*>(source), *static_cast<Record*>(target));
}

}  // namespace cv
