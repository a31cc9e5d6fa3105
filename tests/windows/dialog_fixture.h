// A dialog test: its own GUI session, a plug-in's setup run through the test
// host with frames from PNG files written by the test (Corvaline's unless the
// test chooses another plug-in).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/zones.h"
#include "tests/support/records.h"
#include "tests/windows/gui_harness.h"

namespace winetest {

// A blue-backing shot: backing (40, 80, 200) with a skin-coloured square and
// a red bar in front of it; `shift` moves the subject right.
cv::Image BlueScreenShot(int width, int height, int shift = 0);
cv::Image SolidImage(int width, int height, int red, int green, int blue);
// A 320 x 240 shot whose left half is `left` and right half `right` (red,
// green, blue); the preview lies at client (295, 57) at zoom 1, so client
// (335, 157) samples the left half and (555, 157) the right.
cv::Image HalvesShot(const std::array<int, 3>& left, const std::array<int, 3>& right);

// Any plug-in's record in a "record: HEX" value (bytes beyond it zero).
template <class Record>
Record RecordOfHex(const std::string& hex) {
  return test_support::RecordFromBytes<Record>(HexBytes(hex));
}

// Runs the zone passes over all `height` rows of a frame in one zone, pass
// after pass, as a preview render does.
void RunPassesInOneZone(const cv::ZonePass* passes, int count, int32_t height);

// The entries of the Preferences panel's resolution list.
constexpr const char* kResolutionItems = "320 x 240|640 x 480|720 x 540|2048 x 1536";

// A dialog-unit rectangle x, y, width, height, asked for with the "dlu" step.
using DluRect = std::array<int, 4>;

// A control's template rectangle (dialog units) and the parts of it that the
// opened dialog keeps: the opening moves some controls (keeping their size or
// part of it), a drop-down list's closed height is its own, and an etched
// line takes the thickness of its edge. Controls whose place in the template
// is free are given by their size alone (kKeepSize, or kKeepWidth for a list).
enum TemplateKept : unsigned {
  kKeepX = 1,
  kKeepY = 2,
  kKeepWidth = 4,
  kKeepHeight = 8,
  kKeepCorner = kKeepX | kKeepY,
  kKeepSize = kKeepWidth | kKeepHeight,
  kKeepList = kKeepCorner | kKeepWidth,
  kKeepAll = kKeepCorner | kKeepSize,
};
struct TemplateRect {
  int id;
  DluRect rect;
  unsigned kept;
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the plug-in's setup with the session's foreground and background
  // files (written by WriteInputs, 320 x 240 unless written otherwise).
  Report Run(const std::string& steps, std::vector<std::string> args = {});
  void WriteInputs(int width, int height);
  std::string Path(const std::string& name) const { return session_->output() + "/" + name; }
  GuiSession& session() { return *session_; }
  // Opens the dialog and checks the shared template rectangles and the
  // plug-in's own against the controls as opened.
  void ExpectOpeningKeeps(const std::vector<TemplateRect>& pluginRects);
  // The plug-in whose setup Run drives.
  void UsePlugin(const PluginName& plugin) { plugin_ = &plugin; }
  // The host arguments of an existing instance: `record` in the output
  // folder's file `fileName`.
  std::vector<std::string> ExistingInstanceArgs(const std::string& fileName, const std::vector<uint8_t>& record);
  // The steps that choose each of `panelCount` panels, list the controls and
  // photograph the window into the output folder's file `nameFormat` (a
  // printf format of the panel's index).
  std::string PanelShotSteps(const char* nameFormat, size_t panelCount) const;

 private:
  const PluginName* plugin_ = &kPlugins[0];
  GuiSession* session_ = nullptr;
  bool inputs_ = false;
};

// ---- layout and preview checks ----

// A control as a "controls" step reports it: client rectangle and visibility.
struct Placed {
  Box box;
  bool visible = false;
};
using PlacedControls = std::map<int, Placed>;
// The "control:" lines of one step.
PlacedControls ControlLines(const std::vector<std::string>& lines);
bool BoxesOverlap(const Box& a, const Box& b);
// The shown panel's controls (`mine`) lie wholly in the client area, no other
// panel's control (`panelIds`) lies in it, and no two visible controls overlap.
void ExpectOnlyPanelInWindow(const char* panelName, const PlacedControls& c, const std::set<int>& mine,
                             const std::set<int>& panelIds, const Box& client);


std::string DluRectStep(const DluRect& r);  // "dlu X Y W H"
std::string CentreOf(const Box& box);      // "X Y", the centre of a client rectangle
// Every screenshot step of `r` saved its picture.
void ExpectScreenshotsSaved(const Report& r);
// A message box of the Eye Dropper's refusal (a view that may not be sampled).
void ExpectDropperRefusal(const std::string& box);
// The "resources" step's lines: the six tool cursors with their hot spots
// and the tool icons 38 to 45.
void ExpectToolCursorsAndIcons(const Report& r);
// Help ("click 23") opens `helpFile` and the dialog's end closes it; the
// splash opened by a click on the logo stands in the screen's centre and a
// click closes it.
void ExpectHelpAndSplash(const Report& r, const std::string& helpFile);
std::string DluRectKey(const DluRect& r);   // its result key "dlu-X-Y-W-H"

// The steps that ask for the rectangles in pixels, and the check of the
// first "controls" step of `r` against them.
std::string TemplateRectSteps(const std::vector<TemplateRect>& rects);
void ExpectTemplateRects(const Report& r, const std::vector<TemplateRect>& rects);
// The shell's controls that all three templates place alike (the compositor's
// places): Help, the tool icons, the preview frame, the separator, buttons 15
// to 20 and the colour readout (moved by the opening, its size kept). Control
// 13 is left out: the opening sets all of its rectangle. The tool icons keep
// their corners only, as icon statics take their icon's size.
std::vector<TemplateRect> SharedTemplateRects();

// A panel as the dialog must show it: slider rows (number box, scrollbar,
// title, left and right end label) in slot order, buttons with their slot
// (1..4), controls at fixed client positions.
struct LayoutPanel {
  const char* name;
  std::vector<std::array<int, 5>> rows;
  std::vector<std::pair<int, int>> buttons;
  std::vector<std::array<int, 3>> fixed;
};
// Slot row kinds in the order of LayoutPanel::rows entries.
using SlotRow = std::array<DluRect, 5>;
// The Preferences panel, laid out alike in every plug-in.
LayoutPanel PreferencesLayout();
// The template places of buttons 15 to 18, Veltrane's and Tessamar's button
// slots.
std::vector<DluRect> SampleButtonSlots();

// The steps that ask for the slot and button rectangles.
std::string SlotRectSteps(const std::vector<SlotRow>& slots, const std::vector<DluRect>& buttonSlots);
// Checks every "controls" step of `r`: the n-th shows panels[shownPanel[n]]
// with its rows on the slots, its buttons on the button slots, its fixed
// controls in place, every other panel's controls out of the client area and
// no two visible controls overlapping.
void ExpectPanelLayouts(const Report& r, const std::vector<LayoutPanel>& panels, const std::vector<size_t>& shownPanel,
                        const std::vector<SlotRow>& slots, const std::vector<DluRect>& buttonSlots);

// Pixels of the 320 x 240 preview area of a screenshot that differ from
// `expected` in red, green or blue; the report's "client-origin" and the
// preview frame's "rect-21" place the area.
int PreviewPixelsDiffering(const Report& r, const cv::Image& screen, const cv::Image& expected);

const PluginName& Corvaline();
const PluginName& Veltrane();
const PluginName& Tessamar();

}  // namespace winetest
