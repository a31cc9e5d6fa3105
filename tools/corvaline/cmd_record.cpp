// corvaline record defaults|show|set: control files as named fields.
#include <cstdio>

#include "tools/corvaline/cli.h"

namespace cli {
namespace {

const char kUsage[] =
    "usage: corvaline record defaults corvaline|veltrane|tessamar OUT\n"
    "       corvaline record show FILE [--kind K]\n"
    "       corvaline record set FILE FIELD=VALUE ... [--backing R,G,B] [--kind K]";

}  // namespace

int CommandRecord(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError(kUsage);
  const std::string& action = args[0];
  if (action == "defaults") {
    if (args.size() != 3) throw UsageError(kUsage);
    WriteRecordFile(args[2], FactoryRecord(KindNamed(args[1])));
    return 0;
  }
  if (action != "show" && action != "set") throw UsageError("unknown record action '" + action + "'\n" + kUsage);
  std::string file, kindName;
  std::vector<std::string> assignments;
  bool hasBacking = false;
  int backing[3] = {0, 0, 0};
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--kind" || a == "--backing") && i + 1 >= args.size()) throw UsageError(a + " needs a value");
    if (a == "--kind") kindName = args[++i];
    else if (a == "--backing" && action == "set") {
      ParseColor(a, args[++i], backing);
      hasBacking = true;
    } else if (a.compare(0, 2, "--") == 0) throw UsageError("unknown option " + a + "\n" + kUsage);
    else if (file.empty()) file = a;
    else assignments.push_back(a);
  }
  if (file.empty() || (action == "show" && !assignments.empty()) ||
      (action == "set" && assignments.empty() && !hasBacking))
    throw UsageError(kUsage);
  const RecordKind& kind = KindOfFile(file, kindName);
  std::vector<uint8_t> record = ReadRecordFile(kind, file);
  if (action == "show") {
    std::fputs(ShowRecord(kind, record).c_str(), stdout);
    return 0;
  }
  // The backing colour first, so that an explicit FIELD=VALUE wins over the
  // pick's rule for gate2.
  if (hasBacking) kind.applyBacking(record.data(), backing[0], backing[1], backing[2]);
  for (const auto& a : assignments) SetField(kind, record, a);
  WriteRecordFile(file, record);
  return 0;
}

}  // namespace cli
