// corvaline record defaults|show|set: control files as named fields.
#include <cstdio>

#include "tools/corvaline/cli.h"

namespace cli {

int CommandRecord(const RecordOptions& o) {
  if (o.action == "defaults") {
    // A new file: an existing one (a tuned record, or any other file) is
    // replaced only with --overwrite.
    WriteRecordFile(o.file, FactoryRecord(KindNamed(o.kindName)), o.overwrite);
    return kExitDone;
  }
  int backing[3] = {0, 0, 0};
  if (!o.backingText.empty()) ParseColor("--backing", o.backingText, backing);
  if (o.action == "set" && o.assignments.empty() && o.backingText.empty())
    throw UsageError("record set: give FIELD=VALUE or --backing R,G,B");
  const RecordKind& kind = KindOfFile(o.file, o.kindName);
  std::vector<uint8_t> record = ReadRecordFile(kind, o.file);
  if (o.action == "show") {
    std::fputs(ShowRecord(kind, record).c_str(), stdout);
    return kExitDone;
  }
  // The backing colour first, so that an explicit FIELD=VALUE wins over the
  // pick's rule for gate2.
  if (!o.backingText.empty()) kind.applyBacking(record.data(), backing[0], backing[1], backing[2]);
  for (const auto& a : o.assignments) SetField(kind, record, a);
  WriteRecordFile(o.file, record);
  return kExitDone;
}

}  // namespace cli
