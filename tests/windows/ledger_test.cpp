// The test host's handle ledger itself: a stand-in plug-in commits one handle
// fault per command, and the ledger must name each one (and nothing when every
// handle goes back right).
#include <gtest/gtest.h>

#include <sstream>

#include "tests/windows/gui_harness.h"

using namespace winetest;

namespace {

// What the host's ledger printed for one plug-in command, with the line labels cut off.
struct CommandLedger {
  std::vector<std::string> handles;  // "NAME -> CALL"
  std::vector<std::string> faults;
  std::string verdict;
};

// The ledger of each command of a report, in order.
std::vector<CommandLedger> Ledgers(const Report& r) {
  std::vector<CommandLedger> ledgers;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A "ledger-command: " line opens a new entry and the lines after it fill that entry. Lines
    // before the first one are skipped, since back() on an empty vector is undefined. The substr
    // offsets are the lengths of the labels: 15, 14 and 8.
    if (line.rfind("ledger-command: ", 0) == 0) ledgers.emplace_back();
    else if (ledgers.empty()) continue;
    else if (line.rfind("ledger-handle: ", 0) == 0) ledgers.back().handles.push_back(line.substr(15));
    else if (line.rfind("ledger-fault: ", 0) == 0) ledgers.back().faults.push_back(line.substr(14));
    else if (line.rfind("ledger: ", 0) == 0) ledgers.back().verdict = line.substr(8);
  }
  return ledgers;
}

// `faults` is a flat list with two strings for each expected fault line. Command 10 has four
// strings and so expects two lines, the second one starting its search at "bitmap#".
struct ProbeCase {
  int command;  // tools/testhost/ledger_probe.cpp
  std::vector<const char*> faults;  // what each fault line says, in order; none: clean
};

// The order matters twice: the test matches ledgers to entries by position, and it takes the last
// ledger as that of command 22, which goes through all the kinds of handle.
const ProbeCase kProbes[] = {
    {10, {"DeleteObject(bitmap#", "): still selected into memory-dc#", "bitmap#", "): not released"}},
    {11, {}},
    {12, {"ReleaseDC(window-dc#", "): released with window 0x0, it came from"}},
    {13, {"ReleaseDC(window-dc#", "): released after its window was destroyed"}},
    {14, {"DestroyCursor(shared-cursor#", "(LoadCursorA system 32512)): a shared handle must not be destroyed"}},
    {15, {"cursor#", "(LoadImageA system 32512): not released"}},
    {16, {"hook#", "(SetWindowsHookExA type 2): left installed"}},
    {17, {"library#", "(LoadLibraryA callback.dll): left loaded (1 more loads than frees)"}},
    {18, {"GlobalFree(global#", "(GlobalAlloc 16 movable)): freed while locked"}},
    {19, {"GlobalFree(global#", "(GlobalAlloc 16 movable)): released a second time"}},
    {20, {"global#", "(GlobalAlloc 16 movable): not released, locked 1 times"}},
    {21, {"DeleteDC(window-dc#", "): needs ReleaseDC or EndPaint"}},
    {22, {}},
};

// Whether `line` holds `parts` in this order.
bool SaysInOrder(const std::string& line, const std::vector<const char*>& parts, size_t first, size_t count) {
  // `at` moves past each match, so the parts must follow one another without overlapping. The text
  // between them is free, which lets a part end at "window-dc#" and the next begin after the
  // handle's number.
  size_t at = 0;
  for (size_t i = first; i < first + count; ++i) {
    at = line.find(parts[i], at);
    if (at == std::string::npos) return false;
    at += std::string(parts[i]).size();
  }
  return true;
}

TEST(HandleLedgerRules, EachFaultIsNamedAndRightUseIsClean) {
  GuiSession session("ledger-probe");
  ASSERT_EQ(session.error(), "");
  std::vector<std::string> args = {"--ledger-detail", "call"};
  for (const ProbeCase& c : kProbes) args.push_back(std::to_string(c.command));
  const Report r = session.Host(std::string(CORVALINE_WIN32_BUILD) + "/host/ledger_probe.vfx", args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::vector<CommandLedger> ledgers = Ledgers(r);
  // Has to be an ASSERT: the loop below uses one index for both lists, and back() further down
  // needs at least one ledger.
  ASSERT_EQ(ledgers.size(), std::size(kProbes)) << r.output;
  for (size_t i = 0; i < ledgers.size(); ++i) {
    const ProbeCase& c = kProbes[i];
    const CommandLedger& ledger = ledgers[i];
    SCOPED_TRACE("command " + std::to_string(c.command));
    if (c.faults.empty()) {
      EXPECT_EQ(ledger.verdict, "clean");
      continue;
    }
    // Two parts per fault line.
    ASSERT_EQ(ledger.faults.size(), c.faults.size() / 2) << r.output;
    // The verdict must carry the same count as the fault lines, for example "faults 2" for command
    // 10.
    EXPECT_EQ(ledger.verdict, "faults " + std::to_string(ledger.faults.size()));
    // Fault f owns the strings 2f and 2f + 1, so the second fault of command 10 is checked against
    // strings 2 and 3.
    for (size_t f = 0; f < ledger.faults.size(); ++f)
      EXPECT_TRUE(SaysInOrder(ledger.faults[f], c.faults, 2 * f, 2)) << ledger.faults[f];
  }
  // The command that uses every kind right: each handle went back with its own call.
  const std::vector<std::string> releases = {
      "(GetDC of a window) -> ReleaseDC",          "(CreateCompatibleBitmap) -> DeleteObject",
      "(CreateCompatibleDC) -> DeleteDC",          "(LoadImageA system 32512) -> DestroyCursor",
      "(SetWindowsHookExA type 2) -> UnhookWindowsHookEx", "(LoadLibraryA callback.dll) -> FreeLibrary",
      "(GlobalAlloc 16 movable) -> GlobalFree"};
  const std::vector<std::string>& handles = ledgers.back().handles;
  // The count is checked along with the search below, so an additional handle in the ledger fails
  // the test even when all seven expected releases are found.
  EXPECT_EQ(handles.size(), releases.size());
  for (const std::string& release : releases) {
    bool found = false;
    // A substring search, because the front of each line names the handle and is not part of the
    // expected text.
    for (const std::string& h : handles) found = found || h.find(release) != std::string::npos;
    EXPECT_TRUE(found) << release;
  }
}

}  // namespace
