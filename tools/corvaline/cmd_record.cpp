// corvaline record defaults|show|set: control files as named fields.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/corvaline/cli.h"

namespace cli {
namespace {

// "  name = new (was old)" for every field whose bytes differ.
std::string ChangedFields(const RecordKind& kind, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  const cv::RecordFieldTable table = kind.fields();
  std::string out;
  for (int i = 0; i < table.count; ++i) {
    const cv::RecordField& f = table.fields[i];
    const size_t width = f.type == cv::FieldType::kFloat32 ? sizeof(float) : sizeof(int16_t);
    if (std::memcmp(before.data() + f.offset, after.data() + f.offset, width) == 0) continue;
    out += std::string("  ") + f.name + " = " + FieldValueText(f, after.data()) + " (was " +
           FieldValueText(f, before.data()) + ")\n";
  }
  return out;
}

}  // namespace

int CommandRecord(const RecordOptions& o) {
  if (o.action == "defaults") {
    // A new file: an existing one (a tuned record, or any other file) is
    // replaced only with --overwrite.
    WriteRecordFile(o.file, FactoryRecord(KindNamed(o.kindName)), o.overwrite);
    return kExitDone;
  }
  if (o.action == "fields") {
    std::fputs(ShowFields(KindNamed(o.kindName)).c_str(), stdout);
    return kExitDone;
  }
  int backing[3] = {0, 0, 0};
  if (!o.backingText.empty()) ParseColor("--backing", o.backingText, backing);
  if (o.action == "set" && o.assignments.empty() && o.backingText.empty())
    throw UsageError("record set: give FIELD=VALUE or --backing R,G,B");
  const RecordKind& kind = KindOfFile(o.file, o.kindName);
  std::vector<uint8_t> record = ReadRecordFile(kind, o.file);
  if (o.action == "show") {
    std::fputs((o.positions ? ShowPositions(kind, record) : ShowRecord(kind, record)).c_str(), stdout);
    return kExitDone;
  }
  // The backing colour first, so that an explicit FIELD=VALUE wins over the
  // pick's rule for gate2.
  std::string changed;
  if (!o.backingText.empty()) {
    const std::vector<uint8_t> before = record;
    kind.applyBacking(record.data(), backing[0], backing[1], backing[2]);
    changed = ChangedFields(kind, before, record);
  }
  for (const auto& a : o.assignments) SetField(kind, record, a);
  WriteRecordFile(o.file, record);
  // What the pick did beyond the colour itself (it may set gates), after the file is written.
  if (!o.backingText.empty())
    std::printf("--backing %s changed %s", o.backingText.c_str(), changed.empty() ? "nothing\n" : (":\n" + changed).c_str());
  return kExitDone;
}

}  // namespace cli
