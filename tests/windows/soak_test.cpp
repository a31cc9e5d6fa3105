// Long use of each plug-in in one test-host process (the host's "soak"
// action, tools/testhost/soak.h): setup commands through every panel with
// the host's frame size and the preview resolution changing, OK and Cancel in
// turn; render commands on frames of changing sizes; renders interrupted by
// TestAbort at random rows. What must hold at the end of each phase:
//  - the handle ledger is clean: every bitmap, DC, cursor, icon, hook,
//    library, global block, thread and file the plug-in made was released
//    with its call (GetGuiResources, the Windows count of GDI and USER
//    objects, is a stub under Wine; where it answers, the counts are equal);
//  - the windows of the host thread are as many as after the warm-up;
//  - committed private memory grew by at most kPrivateGrowth after the
//    warm-up (measured in a second run without the ledger, whose own record
//    of released handles grows with every command);
//  - every interrupted render left the frame as described in soak.h.
// The test run uses small fixed counts; CORVALINE_SOAK="SETUPS,RENDERS,ABORTS"
// sets others (scripts/soak.sh runs 2000,10000,1000).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/windows/gui_harness.h"

namespace winetest {
namespace {

// Heap growth the C runtime and Wine may show after the warm-up without
// anything leaking: the heap grows in 64 KiB steps and fragments a little.
constexpr long kPrivateGrowth = 512 * 1024;

struct Counts {
  int setups = 24, renders = 300, aborts = 100;
};

Counts SoakCounts() {
  Counts c;
  if (const char* text = std::getenv("CORVALINE_SOAK"))
    if (std::sscanf(text, "%d,%d,%d", &c.setups, &c.renders, &c.aborts) != 3) ADD_FAILURE() << "CORVALINE_SOAK=" << text;
  return c;
}

// Seconds the host may take: generous per command (Corvaline's setups with
// fifteen panels take about half a second under Wine).
int TimeLimit(const Counts& c) { return 120 + c.setups * 2 + c.renders / 10 + c.aborts / 5; }

std::vector<std::string> SoakArgs(const Counts& c) {
  return {"--setups", std::to_string(c.setups), "--renders", std::to_string(c.renders), "--aborts",
          std::to_string(c.aborts)};
}

struct PhaseValues {
  std::string name;
  long windowsBefore = -1, windowsAfter = -1, privateBefore = -1, privateAfter = -1;
  std::string gui;
};

std::vector<PhaseValues> Phases(const Report& r) {
  std::vector<PhaseValues> phases;
  const auto names = r.All("soak-phase"), windows = r.All("soak-windows"), privates = r.All("soak-private"),
             guis = r.All("soak-gui");
  for (size_t i = 0; i < names.size() && i < windows.size() && i < privates.size() && i < guis.size(); ++i) {
    PhaseValues p;
    p.name = names[i].substr(0, names[i].find(' '));
    std::sscanf(windows[i].c_str(), "%ld %ld", &p.windowsBefore, &p.windowsAfter);
    std::sscanf(privates[i].c_str(), "%ld %ld", &p.privateBefore, &p.privateAfter);
    p.gui = guis[i];
    phases.push_back(p);
  }
  return phases;
}

class Soak : public ::testing::TestWithParam<PluginName> {};

TEST_P(Soak, HandlesAndWindowsStayFlatAndInterruptedFramesStayDefined) {
  const PluginName& plugin = GetParam();
  const Counts counts = SoakCounts();
  GuiSession session(std::string("soak-") + plugin.name);
  ASSERT_EQ(session.error(), "");
  std::vector<std::string> args = {"soak"};
  for (const std::string& a : SoakArgs(counts)) args.push_back(a);
  const Report r = session.Host(PluginPath(plugin), args, TimeLimit(counts));
  ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  EXPECT_EQ(r.All("soak-error").size(), 0u) << r.Get("soak-error");
  EXPECT_TRUE(LedgerClean(r));
  // The ledger saw the dialog's GDI work and the renders' threads.
  EXPECT_NE(r.output.find("ledger-count: bitmap"), std::string::npos);
  EXPECT_NE(r.output.find("ledger-count: thread"), std::string::npos);
  EXPECT_EQ(r.Get("soak-abort-defined"), std::to_string(counts.aborts) + " of " + std::to_string(counts.aborts));
  const std::vector<PhaseValues> phases = Phases(r);
  ASSERT_EQ(phases.size(), 3u) << r.output;
  for (const PhaseValues& p : phases) {
    EXPECT_EQ(p.windowsAfter, p.windowsBefore) << p.name;
    if (p.gui != "unavailable") {
      long gdi0, gdi1, user0, user1;
      ASSERT_EQ(std::sscanf(p.gui.c_str(), "%ld %ld %ld %ld", &gdi0, &gdi1, &user0, &user1), 4) << p.gui;
      EXPECT_EQ(gdi1, gdi0) << p.name;
      EXPECT_EQ(user1, user0) << p.name;
    }
  }
}

TEST_P(Soak, PrivateMemoryStaysFlat) {
  const PluginName& plugin = GetParam();
  const Counts counts = SoakCounts();
  GuiSession session(std::string("soak-memory-") + plugin.name);
  ASSERT_EQ(session.error(), "");
  std::vector<std::string> args = {"--no-ledger", "soak"};
  for (const std::string& a : SoakArgs(counts)) args.push_back(a);
  const Report r = session.Host(PluginPath(plugin), args, TimeLimit(counts));
  ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  const std::vector<PhaseValues> phases = Phases(r);
  ASSERT_EQ(phases.size(), 3u) << r.output;
  for (const PhaseValues& p : phases) {
    std::printf("%s %s: committed private bytes %ld after the warm-up, %ld at the end\n", plugin.name,
                p.name.c_str(), p.privateBefore, p.privateAfter);
    ASSERT_GT(p.privateBefore, 0) << p.name;
    EXPECT_LE(p.privateAfter - p.privateBefore, kPrivateGrowth)
        << p.name << ": " << p.privateBefore << " -> " << p.privateAfter << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, Soak, ::testing::ValuesIn(kPlugins));

}  // namespace
}  // namespace winetest
