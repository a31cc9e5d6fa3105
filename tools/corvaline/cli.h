// Shared pieces of the `corvaline` command-line renderer: errors with their
// exit statuses, record kinds and record files, FIELD=VALUE edits, images.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/core/record_fields.h"
#include "tools/common/png_io.h"

namespace cli {

// Exit status 2: the command line is wrong. Exit status 1: the work failed.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct RuntimeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One kind of control record.
struct RecordKind {
  const char* name;       // "corvaline", "veltrane", "tessamar"
  const char* extension;  // "orv", "vtr", "tmr"
  uint32_t size;
  void (*setDefaults)(uint8_t* record);
  cv::RecordFieldTable (*fields)();
  // The record part of the backing-colour pick.
  void (*applyBacking)(uint8_t* record, int red, int green, int blue);
};

const RecordKind& KindNamed(const std::string& name);                              // UsageError if unknown
const RecordKind& KindOfFile(const std::string& path, const std::string& kindOption);  // by --kind or extension

// A zero-filled record with the kind's factory defaults.
std::vector<uint8_t> FactoryRecord(const RecordKind& kind);
// Reads a record file, which must hold exactly the kind's record size.
std::vector<uint8_t> ReadRecordFile(const RecordKind& kind, const std::string& path);
// Writes a record file atomically (a temporary beside it, then a rename).
void WriteRecordFile(const std::string& path, const std::vector<uint8_t>& record);

// FIELD=VALUE on a record; the four backing fields are refused (only the
// backing-colour rule writes them).
void SetField(const RecordKind& kind, std::vector<uint8_t>& record, const std::string& assignment);
// "R,G,B" with each channel 0..255.
void ParseColor(const std::string& option, const std::string& text, int (&rgb)[3]);
// Every field, one "name = value" a line; floats with enough digits to read back exactly.
std::string ShowRecord(const RecordKind& kind, const std::vector<uint8_t>& record);

cv::Image ReadImage(const std::string& path);
void WriteImage(const std::string& path, const cv::Image& image);
// A copy with the fourth byte of every pixel 255, for preview pictures.
cv::Image Opaque(const cv::Image& image);

int ParsePositiveInt(const std::string& option, const std::string& text);
int ParseInt(const std::string& option, const std::string& text);

// The options shared by the render commands.
struct RenderOptions {
  std::vector<std::string> inputs;   // positional
  std::string output;                // -o
  std::string controls;              // --controls
  std::vector<std::string> sets;     // --set
  bool hasBacking = false;
  int backing[3] = {0, 0, 0};        // --backing
  bool preview = false;              // --preview
  int threads = 0;                   // --threads (0: the processor count)
  std::vector<std::pair<std::string, std::string>> extraOutputs;  // e.g. --matte FILE
};

// Parses the render commands' options; `extras` names the extra output options it accepts.
RenderOptions ParseRenderOptions(const std::vector<std::string>& args, const std::vector<std::string>& extras,
                                 size_t positionalCount, const char* usage);
std::string ExtraOutput(const RenderOptions& options, const std::string& name);  // "" if not given
// The record of a render: --controls or the factory defaults, then --backing, then --set.
std::vector<uint8_t> RenderRecord(const RecordKind& kind, const RenderOptions& options);
int ZoneCount(const RenderOptions& options);

int CommandComposite(const std::vector<std::string>& args);
int CommandDegrain(const std::vector<std::string>& args);
int CommandCorrect(const std::vector<std::string>& args);
int CommandRecord(const std::vector<std::string>& args);
int CommandFit(const std::vector<std::string>& args);
int CommandSample(const std::vector<std::string>& args);

}  // namespace cli
