#include "tools/corvaline/cli.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "compositor/core/record.h"
#include "grain/core/parameters.h"
#include "grain/core/record.h"
#include "screen/core/parameters.h"
#include "screen/core/record.h"

namespace cli {
namespace {

template <class Record>
Record& As(uint8_t* bytes) {
  return *reinterpret_cast<Record*>(bytes);
}

const RecordKind kKinds[] = {
    {"corvaline", "orv", sizeof(corvaline::CntrlRecord),
     [](uint8_t* r) { corvaline::SetCompositorDefaults(As<corvaline::CntrlRecord>(r)); }, corvaline::CompositorFieldTable,
     [](uint8_t* r, int red, int green, int blue) { corvaline::ApplyBackingColor(As<corvaline::CntrlRecord>(r), red, green, blue); }},
    {"veltrane", "vtr", sizeof(veltrane::CntrlRecord),
     [](uint8_t* r) { veltrane::SetGrainDefaults(As<veltrane::CntrlRecord>(r)); }, veltrane::GrainFieldTable,
     [](uint8_t* r, int red, int green, int blue) { veltrane::ApplyBackingColor(As<veltrane::CntrlRecord>(r), red, green, blue); }},
    {"tessamar", "tmr", sizeof(tessamar::CntrlRecord),
     [](uint8_t* r) { tessamar::SetScreenDefaults(As<tessamar::CntrlRecord>(r)); }, tessamar::ScreenFieldTable,
     [](uint8_t* r, int red, int green, int blue) { tessamar::ApplyBackingColor(As<tessamar::CntrlRecord>(r), red, green, blue); }},
};

bool IsBackingField(const std::string& name) {
  return name == "backingRed" || name == "backingGreen" || name == "backingBlue" || name == "screenColor";
}

std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot + 1);
}

bool WriteWhole(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(data, 1, size, f) == size;
  return (std::fclose(f) == 0) && written;
}

}  // namespace

const RecordKind& KindNamed(const std::string& name) {
  for (const RecordKind& k : kKinds)
    if (name == k.name) return k;
  throw UsageError("unknown record kind '" + name + "' (corvaline, veltrane or tessamar)");
}

const RecordKind& KindOfFile(const std::string& path, const std::string& kindOption) {
  if (!kindOption.empty()) return KindNamed(kindOption);
  const std::string ext = Extension(path);
  for (const RecordKind& k : kKinds)
    if (ext == k.extension) return k;
  throw UsageError(path + ": cannot tell the record kind from the extension (use .orv, .vtr, .tmr or --kind)");
}

std::vector<uint8_t> FactoryRecord(const RecordKind& kind) {
  std::vector<uint8_t> record(kind.size, 0);
  kind.setDefaults(record.data());
  return record;
}

std::vector<uint8_t> ReadRecordFile(const RecordKind& kind, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw RuntimeError(path + ": cannot open: " + std::strerror(errno));
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw RuntimeError(path + ": cannot read");
  if (bytes.size() != kind.size)
    throw RuntimeError(path + ": holds " + std::to_string(bytes.size()) + " bytes, a " + kind.name + " record has " +
                       std::to_string(kind.size));
  return bytes;
}

void WriteRecordFile(const std::string& path, const std::vector<uint8_t>& record) {
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  if (!WriteWhole(temporary, record.data(), record.size()) || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    std::remove(temporary.c_str());
    throw RuntimeError(path + ": cannot write: " + reason);
  }
}

void SetField(const RecordKind& kind, std::vector<uint8_t>& record, const std::string& assignment) {
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) throw UsageError("'" + assignment + "': expected FIELD=VALUE");
  const std::string name = assignment.substr(0, eq);
  const std::string value = assignment.substr(eq + 1);
  if (IsBackingField(name)) throw UsageError(name + ": the backing fields are set with --backing R,G,B");
  const cv::RecordFieldTable table = kind.fields();
  const cv::RecordField* field = cv::FindField(table, name.c_str());
  if (!field) throw UsageError(name + ": no such field in a " + std::string(kind.name) + " record");
  char* end = nullptr;
  errno = 0;
  if (field->type == cv::FieldType::kFloat32) {
    const float v = std::strtof(value.c_str(), &end);
    if (value.empty() || *end != '\0') throw UsageError(name + ": '" + value + "' is not a number");
    cv::WriteFloatField(record.data(), field->offset, v);
  } else {
    const long v = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno == ERANGE || v < INT16_MIN || v > INT16_MAX)
      throw UsageError(name + ": '" + value + "' is not a 16-bit integer");
    cv::WriteInt16Field(record.data(), field->offset, static_cast<int16_t>(v));
  }
}

void ParseColor(const std::string& option, const std::string& text, int (&rgb)[3]) {
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%d,%d,%d%n", &rgb[0], &rgb[1], &rgb[2], &consumed) != 3 ||
      consumed != int(text.size()))
    throw UsageError(option + ": '" + text + "' is not R,G,B");
  for (int c : rgb)
    if (c < 0 || c > 255) throw UsageError(option + ": '" + text + "': channels are 0 to 255");
}

std::string ShowRecord(const RecordKind& kind, const std::vector<uint8_t>& record) {
  const cv::RecordFieldTable table = kind.fields();
  std::string out;
  char line[160];
  for (int i = 0; i < table.count; ++i) {
    const cv::RecordField& f = table.fields[i];
    if (f.type == cv::FieldType::kFloat32)
      std::snprintf(line, sizeof line, "%s = %.9g\n", f.name, double(cv::ReadFloatField(record.data(), f.offset)));
    else
      std::snprintf(line, sizeof line, "%s = %d\n", f.name, cv::ReadInt16Field(record.data(), f.offset));
    out += line;
  }
  return out;
}

cv::Image ReadImage(const std::string& path) {
  cv::Image image;
  std::string error;
  if (!cv::ReadPng(path, image, error)) throw RuntimeError(path + ": " + error);
  return image;
}

void WriteImage(const std::string& path, const cv::Image& image) {
  std::string error;
  if (!cv::WritePng(path, image, error)) throw RuntimeError(path + ": " + error);
}

cv::Image Opaque(const cv::Image& image) {
  cv::Image out = image;
  for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  return out;
}

int ParseInt(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    throw UsageError(option + ": '" + text + "' is not an integer");
  return int(v);
}

int ParsePositiveInt(const std::string& option, const std::string& text) {
  const int v = ParseInt(option, text);
  if (v < 1) throw UsageError(option + ": '" + text + "' must be at least 1");
  return v;
}

RenderOptions ParseRenderOptions(const std::vector<std::string>& args, const std::vector<std::string>& extras,
                                 size_t positionalCount, const char* usage) {
  RenderOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value\nusage: " + usage);
      return args[++i];
    };
    if (a == "-o") o.output = value();
    else if (a == "--controls") o.controls = value();
    else if (a == "--set") o.sets.push_back(value());
    else if (a == "--backing") {
      ParseColor(a, value(), o.backing);
      o.hasBacking = true;
    } else if (a == "--preview") o.preview = true;
    else if (a == "--threads") o.threads = ParsePositiveInt(a, value());
    else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      bool known = false;
      for (const auto& e : extras)
        if (a == e) {
          o.extraOutputs.emplace_back(a, value());
          known = true;
        }
      if (!known) throw UsageError("unknown option " + a + "\nusage: " + usage);
    } else {
      o.inputs.push_back(a);
    }
  }
  if (o.inputs.size() != positionalCount || o.output.empty()) throw UsageError(std::string("usage: ") + usage);
  return o;
}

std::string ExtraOutput(const RenderOptions& options, const std::string& name) {
  for (const auto& e : options.extraOutputs)
    if (e.first == name) return e.second;
  return "";
}

std::vector<uint8_t> RenderRecord(const RecordKind& kind, const RenderOptions& options) {
  std::vector<uint8_t> record = options.controls.empty() ? FactoryRecord(kind) : ReadRecordFile(kind, options.controls);
  if (options.hasBacking) kind.applyBacking(record.data(), options.backing[0], options.backing[1], options.backing[2]);
  for (const auto& s : options.sets) SetField(kind, record, s);
  return record;
}

int ZoneCount(const RenderOptions& options) {
  if (options.threads > 0) return options.threads;
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? int(n) : 1;
}

}  // namespace cli
