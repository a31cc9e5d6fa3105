// Every handle a setup run creates comes back with the call Windows requires,
// whichever way the run ends: the test host's handle ledger for all three
// plug-ins (the fixture also checks "ledger: clean" after every run).
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/windows/dialog_fixture.h"

using namespace winetest;

namespace {

// "ledger-count: KIND CREATED RELEASED" lines as KIND -> {created, released}.
std::map<std::string, std::pair<int, int>> LedgerCounts(const Report& r) {
  std::map<std::string, std::pair<int, int>> counts;
  for (const std::string& line : r.All("ledger-count")) {
    std::istringstream in(line);
    std::string kind;
    int created = 0, released = 0;
    in >> kind >> created >> released;
    counts[kind] = {created, released};
  }
  return counts;
}

struct LedgerCase {
  const char* name;
  bool existingRecord;
  std::vector<std::string> args;
  const char* steps;
  bool dialogOpens;
  bool hookInstalled;
};

const LedgerCase kCases[] = {
    {"new instance, resolution change, OK", false, {}, "select 37 1; sync; select 37 3; sync; click 20", true, true},
    {"existing instance, Cancel", true, {}, "click 19", true, true},
    {"existing instance, close box", true, {}, "close", true, true},
    {"no preview image possible, then OK", true, {"--host-size", "300x200"}, "click 20", true, true},
    {"no GUIrecord", true, {"--fail-alloc", "#1"}, "click 20", false, true},
    {"no control record", false, {"--fail-alloc", "#1"}, "click 20", false, false},
    // The timing report's text cannot be allocated: the exception ends the
    // dialog and leaves the setup command through its owners.
    {"exception in the dialog", true, {}, "heap-fail; rbutton 100 100; sync", true, true},
};

class HandleLedger : public DialogTest, public ::testing::WithParamInterface<PluginName> {};

TEST_P(HandleLedger, EverySetupPathReleasesEveryHandleWithItsOwnCall) {
  UsePlugin(GetParam());
  WriteInputs(640, 480);
  const std::string record = Path(std::string("existing.") + GetParam().ext);
  EXPECT_EQ(Run("click 20", {"--record-out", record}).Get("result"), "0");
  for (const LedgerCase& c : kCases) {
    std::vector<std::string> args = c.args;
    if (c.existingRecord) args.insert(args.end(), {"--record", record});
    const Report r = Run(c.steps, args);
    EXPECT_EQ(r.Get("result"), "0") << c.name;
    EXPECT_EQ(r.Get("dialog"), c.dialogOpens ? "found" : "not found") << c.name;
    if (std::string(c.steps).rfind("heap-fail", 0) == 0) {
      EXPECT_EQ(r.Get("heap-refused"), "1") << c.name;
      EXPECT_TRUE(MessageBoxes(r).empty()) << c.name << r.output;
      EXPECT_EQ(r.All("winhelp").size(), 1u) << c.name;  // the help file closed with the dialog
      EXPECT_EQ(r.Get("record-locks-left"), "0") << c.name;
    }
    auto counts = LedgerCounts(r);
    // The ledger saw the resources it vouches for.
    EXPECT_EQ(counts["library"], std::make_pair(1, 1)) << c.name;
    EXPECT_EQ(counts["hook"], c.hookInstalled ? std::make_pair(1, 1) : std::make_pair(0, 0)) << c.name;
    if (!c.dialogOpens) continue;
    EXPECT_EQ(counts["window-dc"], std::make_pair(1, 1)) << c.name;
    EXPECT_EQ(counts["cursor"], std::make_pair(6, 6)) << c.name;  // cursors 100 to 105
    EXPECT_EQ(counts["icon"], std::make_pair(8, 8)) << c.name;    // icons 38 to 45
    EXPECT_EQ(counts["bitmap"].first, counts["bitmap"].second) << c.name;
    EXPECT_EQ(counts["memory-dc"].first, counts["memory-dc"].second) << c.name;
    EXPECT_GT(counts["bitmap"].first, 0) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, HandleLedger, ::testing::ValuesIn(kPlugins),
                         [](const ::testing::TestParamInfo<PluginName>& info) { return std::string(info.param.name); });

}  // namespace
