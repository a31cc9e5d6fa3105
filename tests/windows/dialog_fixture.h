// A dialog test: its own GUI session, a plug-in's setup run through the test
// host with frames from PNG files written by the test (Corvaline's unless the
// test chooses another plug-in).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/slider_table.h"
#include "framework/zones.h"
#include "hosts/windows/shell/dialog_ids.h"
#include "hosts/windows/shell/dialog_tables.h"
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
// The same for a job's passes (`passesOf` the pipeline's pass list); the
// number of passes the job has.
template <class Job>
int RunJobInOneZone(const Job& job, int (*passesOf)(const Job&, cv::ZonePass*), int32_t height) {
  cv::ZonePass passes[cv::kMaxPasses];
  const int count = passesOf(job, passes);
  RunPassesInOneZone(passes, count, height);
  return count;
}

// The entries of the Preferences panel's resolution list.
constexpr const char* kResolutionItems = "320 x 240|640 x 480|720 x 540|2048 x 1536";

// A dialog-unit rectangle x, y, width, height, asked for with the "dlu" step.
using DluRect = std::array<int, 4>;

// The parts of a control's template rectangle that the opened dialog keeps:
// the opening moves some controls (keeping their size or part of it), a
// drop-down list's closed height is its own, and an etched line takes the
// thickness of its edge.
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

// The tests of one plug-in's own dialog behaviour: its record type, its
// factory record and an existing instance of it.
template <class Record>
class RecordDialogTest : public DialogTest {
 protected:
  explicit RecordDialogTest(const PluginName& plugin) : ext_(plugin.ext) { UsePlugin(plugin); }
  static Record Factory() { return test_support::FactoryRecord<Record>(); }
  // The record of a "record: HEX" value.
  static Record Reported(const std::string& hex) { return RecordOfHex<Record>(hex); }
  // An existing instance: the factory record in a file handed to the host.
  std::vector<std::string> ExistingInstance() {
    return ExistingInstanceArgs(std::string("record.") + ext_, test_support::BytesOf(Factory()));
  }

 private:
  const char* ext_;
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


// `format` with each "{}" replaced by the next of `values`: steps written
// with the ids of the plug-in's tables ("scroll {} lineright", {row.sliderId}).
std::string Steps(const std::string& format, std::initializer_list<int> values);
// A "key: value" result of an id ("text-101").
inline std::string Key(const char* name, int id) { return std::string(name) + "-" + std::to_string(id); }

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

// Pixels of the 320 x 240 preview area of a screenshot that differ from
// `expected` in red, green or blue; the report's "client-origin" and the
// preview frame's "rect-21" place the area.
int PreviewPixelsDiffering(const Report& r, const cv::Image& screen, const cv::Image& expected);

const PluginName& Corvaline();
const PluginName& Veltrane();
const PluginName& Tessamar();

// ---- a plug-in's dialog as the tests see it ----

// The plug-in's own tables (hosts/windows/<effect>/dialog_tables.h and its
// slider table), and the texts its dialog must show.
struct DialogPlugin {
  const PluginName* plugin;
  const cv::PanelEntry* panels;
  int panelCount;
  int referencePanel;
  cv::PreviewViews views;
  cv::ButtonList sampleButtons;
  cv::ButtonList anySampleButtons;
  const char* helpFile;
  cv::SliderTable sliders;
  std::vector<uint8_t> factory;  // the factory record's bytes
  // Texts.
  const char* caption;
  const char* panelItems;  // the panel list, "A|B|..."
  const char* viewItems;   // the view list
  std::vector<std::pair<int, const char*>> otherLists;  // the plug-in's own lists and their items
  // What the opening keeps of the logo's template rectangle: a bitmap
  // static takes the size of its bitmap, which one template does not give.
  unsigned logoKept;
};
// Each defined beside the plug-in's own dialog tests.
const DialogPlugin& CorvalineDialogPlugin();
const DialogPlugin& VeltraneDialogPlugin();
const DialogPlugin& TessamarDialogPlugin();
inline void PrintTo(const DialogPlugin* p, std::ostream* os) { *os << p->plugin->name; }

// Every control of the plug-in's dialog template ("template" step): its
// class, style and rectangle in dialog units and in pixels.
struct TemplateControl {
  int id;
  std::string kind;  // "button", "static", "combobox", ... or the class name
  unsigned style;
  DluRect dlu;
  Box pixels;
};
std::map<int, TemplateControl> TemplateControls(const Report& r);

// The ids of every control on `panel`.
std::set<int> ControlsOfPanel(const cv::PanelEntry& panel);
// The "controls" steps of `r` after each "select 12 N" of `PanelShotSteps`
// and the one of the opening: the n-th shows panel shownPanel[n] with its rows
// on the reference panel's template places, its buttons on those of buttons
// 15 to 18, its fixed controls in place, every other panel's controls out of
// the client area and no two visible controls overlapping.
void ExpectPanelsOnTheirSlots(const Report& r, const DialogPlugin& d, const std::vector<size_t>& shownPanel);
// The opening against the template: every control keeps what the opening
// leaves of its rectangle (see TemplateKept): the shell's own controls by the
// shell's rules, the shown panel's and the hidden reference panel's controls
// their size, every other panel's control all of it. A template control that
// is neither the shell's nor on a panel fails.
void ExpectOpeningKeepsTheTemplate(const Report& r, const DialogPlugin& d);

}  // namespace winetest
