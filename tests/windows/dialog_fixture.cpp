/*
 * Runs a plug-in's dialog and checks its text report against the plug-in's panel tables and the
 * dialog template. A test's step string goes through DialogTest::Run to the session, and the
 * Report that comes back is parsed here into placed controls and template rectangles. The layout
 * checks join both with a DialogPlugin's tables, while the image helpers make the input frames and
 * count preview pixels that differ. SetUp must have made the session before Run or a writer of
 * session files is called; the first Run writes 320 x 240 inputs if the test has written none.
 */
#include "tests/windows/dialog_fixture.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace winetest {
namespace {

// Pixels are stored bottom row first as blue, green, red and a fourth byte of 255, while y counts
// from the top. In a 320 x 240 image, (0, 0) starts at byte 239 * 320 * 4 = 305920. The pixel
// buffer must already have its full size, and x and y must lie inside the image, as nothing is
// checked here.
void SetPixel(cv::Image& image, int x, int y, int red, int green, int blue) {
  uint8_t* p = image.pixels.data() + (size_t(image.height - 1 - y) * size_t(image.width) + size_t(x)) * 4;
  p[0] = uint8_t(blue), p[1] = uint8_t(green), p[2] = uint8_t(red), p[3] = 255;
}


// The lines printed by each "controls" step, in order.
std::vector<PlacedControls> ControlsSteps(const Report& r) {
  std::vector<PlacedControls> steps;
  std::vector<std::string> block;
  bool inside = false;
  std::istringstream lines(r.output);
  std::string line;
  // A block ends at the next "step: " line or at the end of the output, hence the extra call after
  // the loop. Lines of other steps are collected too, but dropped here because `inside` is false
  // for them.
  auto close = [&] {
    if (inside) steps.push_back(ControlLines(block));
    block.clear();
  };
  while (std::getline(lines, line)) {
    // With a carriage return left on, "step: controls" would not match the whole-line comparison
    // below and the step would be missed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("step: ", 0) == 0) {
      close();
      inside = line == "step: controls";
    } else {
      block.push_back(line);
    }
  }
  close();
  return steps;
}


}  // namespace

// The "control:" lines of one step.
PlacedControls ControlLines(const std::vector<std::string>& lines) {
  PlacedControls out;
  for (const std::string& line : lines) {
    if (line.rfind("control: ", 0) != 0) continue;
    // Nine characters is the length of "control: ". A line "control: 12 5 57 320 240 1" gives
    // control 12 a 320 x 240 box at (5, 57), visible.
    std::istringstream in(line.substr(9));
    int id, visible;
    Placed p;
    in >> id >> p.box.left >> p.box.top >> p.box.width >> p.box.height >> visible;
    p.visible = visible != 0;
    // If an id is reported twice within a step, the later line wins.
    out[id] = p;
  }
  return out;
}

bool BoxesOverlap(const Box& a, const Box& b) {
  // The comparisons are strict, so boxes that only touch do not overlap: one at left 0 with width
  // 10 and one at left 10 are apart. An empty box strictly inside another does count as
  // overlapping, which is why the caller leaves empty boxes out.
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}

void ExpectOnlyPanelInWindow(const char* panelName, const PlacedControls& c, const std::set<int>& mine,
                             const std::set<int>& panelIds, const Box& client) {
  // Out of view means beyond the right or bottom edge of the client area; a box starting left of
  // or above it still counts as inside.
  auto inClient = [&](const Box& b) { return b.left < client.width && b.top < client.height; };
  std::vector<std::pair<int, Box>> visible;
  for (const auto& [id, placed] : c) {
    const bool onPanel = mine.count(id) > 0;
    // An id that the shown panel shares with another panel is allowed in the window, because
    // `mine` takes precedence.
    if (panelIds.count(id) && !onPanel) {
      EXPECT_FALSE(inClient(placed.box)) << panelName << " shows control " << id;
    }
    if (onPanel) {
      EXPECT_LE(placed.box.left + placed.box.width, client.width) << panelName << " control " << id;
      EXPECT_LE(placed.box.top + placed.box.height, client.height) << panelName << " control " << id;
    }
    if (placed.visible && inClient(placed.box) && placed.box.width > 0 && placed.box.height > 0)
      visible.push_back({id, placed.box});
  }
  for (size_t i = 0; i < visible.size(); ++i)
    for (size_t j = i + 1; j < visible.size(); ++j)
      EXPECT_FALSE(BoxesOverlap(visible[i].second, visible[j].second))
          << panelName << ": controls " << visible[i].first << " and " << visible[j].first << " overlap";
}

std::string Steps(const std::string& format, std::initializer_list<int> values) {
  std::string out;
  const int* value = values.begin();
  size_t from = 0;
  // The text before a place is copied, then the value, and the search goes on after the two
  // characters of "{}". "select {} {}; " with 12 and 3 becomes "select 12 3; ".
  for (size_t at; (at = format.find("{}", from)) != std::string::npos; from = at + 2) {
    out += format.substr(from, at - from);
    // A wrong number of values fails the test without ending it; the break keeps the pointer from
    // being read past the list.
    if (value == values.end()) {
      ADD_FAILURE() << "more places than values in: " << format;
      break;
    }
    out += std::to_string(*value++);
  }
  if (value != values.end()) ADD_FAILURE() << "more values than places in: " << format;
  return out + format.substr(std::min(from, format.size()));
}

std::string DluRectStep(const DluRect& r) {
  return "dlu " + std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " +
         std::to_string(r[3]);
}

std::string CentreOf(const Box& box) {
  // Halves are rounded down by integer division: a 320 x 240 box at (5, 57) gives "165 177".
  return std::to_string(box.left + box.width / 2) + " " + std::to_string(box.top + box.height / 2);
}

void ExpectScreenshotsSaved(const Report& r) {
  // A report without screenshot steps passes, so the test must ask for the pictures itself.
  for (const std::string& s : r.All("screenshot")) EXPECT_EQ(s.rfind("saved", 0), 0u) << s;
}

void ExpectDropperRefusal(const std::string& box) {
  EXPECT_NE(box.find("caption=\"Eye Dropper\""), std::string::npos) << box;
  EXPECT_NE(box.find("Pixel selection must be"), std::string::npos) << box;
}

void ExpectToolCursorsAndIcons(const Report& r) {
  const std::pair<int, const char*> cursors[] = {{100, "1 14"}, {101, "5 5"}, {102, "5 5"},
                                                 {103, "8 8"},  {104, "15 15"}, {105, "8 8"}};
  for (const auto& c : cursors)
    EXPECT_EQ(r.Get("cursor-" + std::to_string(c.first)), std::string("hotspot ") + c.second + " width 32") << c.first;
  for (int n = 38; n <= 45; ++n) EXPECT_EQ(r.Get("icon-" + std::to_string(n)), "32 32") << n;
}

void ExpectHelpAndSplash(const Report& r, const std::string& helpFile) {
  // The whole list is compared, so a further help call or the two in the other order fails.
  EXPECT_EQ(r.All("winhelp"), (std::vector<std::string>{"file=\"" + helpFile + "\" command=3",
                                                         "file=\"" + helpFile + "\" command=2"}));
  // Centred on a 1024 x 768 screen the splash stands at (242, 200); a session with another screen
  // size would need other numbers.
  EXPECT_EQ(BoxOf(r.Get("splash")), (Box{(1024 - 540) / 2, (768 - 368) / 2, 540, 368}));
  EXPECT_EQ(r.Get("splash-closed"), "1");
}

std::string DluRectKey(const DluRect& r) {
  return "dlu-" + std::to_string(r[0]) + "-" + std::to_string(r[1]) + "-" + std::to_string(r[2]) + "-" +
         std::to_string(r[3]);
}

std::map<int, TemplateControl> TemplateControls(const Report& r) {
  std::map<int, TemplateControl> out;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("template-control: ", 0) != 0) continue;
    // Eighteen characters is the length of "template-control: ".
    std::istringstream in(line.substr(18));
    TemplateControl t;
    std::string style;
    in >> t.id >> t.kind >> style >> t.dlu[0] >> t.dlu[1] >> t.dlu[2] >> t.dlu[3] >> t.pixels.left >> t.pixels.top >>
        t.pixels.width >> t.pixels.height;
    // The style is read as text first because it is hexadecimal, which the stream would not read
    // as such by default.
    t.style = unsigned(std::stoul(style, nullptr, 16));
    if (t.id >= 0 && t.id != 0xFFFF) out[t.id] = t;  // controls without an id cannot be looked up
  }
  return out;
}

std::set<int> ControlsOfPanel(const cv::PanelEntry& p) {
  // A set, so an id used in several places of the panel appears once.
  std::set<int> ids;
  for (int r = 0; r < p.rowCount; ++r)
    ids.insert({p.rows[r].title, p.rows[r].edit, p.rows[r].scrollbar, p.rows[r].leftLabel, p.rows[r].rightLabel});
  for (int b = 0; b < p.buttonCount; ++b) ids.insert(p.buttons[b].id);
  for (int f = 0; f < p.fixedCount; ++f) ids.insert(p.fixed[f].id);
  return ids;
}

namespace {

// A row's controls in a fixed order, to pair them with the reference row's.
std::array<int, 5> RowControls(const cv::PanelRow& row) {
  return {row.edit, row.scrollbar, row.title, row.leftLabel, row.rightLabel};
}

// What the opening keeps of the template rectangle of one of the shell's own
// controls, or nullopt for a control that is not the shell's; kSkip for the
// tool frame, whose whole rectangle the opening sets.
constexpr unsigned kSkip = 0;
std::optional<unsigned> ShellControlKept(int id, const DialogPlugin& d) {
  switch (id) {
    case IDC_TOOL_FRAME: return kSkip;
    case IDC_HELP_BUTTON:
    case IDC_BACKING_COLOR:
    case IDC_BLACK_MATTE:
    case IDC_IGNORE_POINTS:
    case IDC_UNDO:
    case IDC_OK:
    case IDC_CANCEL:
      return kKeepAll;  // buttons 15 to 18 are also the button slots
    // An icon static takes the size of its icon (32 x 32 pixels); the
    // preview frame's size and an etched line's thickness are the opening's.
    case IDC_TOOL_1:
    case IDC_TOOL_2:
    case IDC_TOOL_3:
    case IDC_TOOL_4:
    case IDC_PREVIEW:
    case IDC_BUTTON_SEPARATOR:
      return kKeepCorner;
    // Moved under the preview, their sizes kept.
    case IDC_READOUT_R_LABEL:
    case IDC_READOUT_G_LABEL:
    case IDC_READOUT_B_LABEL:
    case IDC_READOUT_R:
    case IDC_READOUT_G:
    case IDC_READOUT_B:
    case IDC_FRAME_NUMBER:
      return kKeepSize;
    case IDC_FRAME_SCROLL: return kKeepHeight;  // its width fills the space left
    case IDC_PANEL_LIST: return kKeepList;
    case IDC_VIEW_LIST: return kKeepY | kKeepWidth;  // its right edge is moved
    case IDC_LOGO: return d.logoKept;
    default: return std::nullopt;
  }
}

}  // namespace

// Gives each template control a mask of the rectangle parts it must keep, then compares just those
// parts with the opened dialog. The run needs a "template" step and a "controls" step, the latter
// before any panel is chosen, since the first one is taken as the opening.
void ExpectOpeningKeepsTheTemplate(const Report& r, const DialogPlugin& d) {
  const std::map<int, TemplateControl> controls = TemplateControls(r);
  ASSERT_FALSE(controls.empty()) << "no template step";
  const std::vector<PlacedControls> shown = ControlsSteps(r);
  ASSERT_FALSE(shown.empty()) << "no controls step";
  const PlacedControls& c = shown.front();
  // Panel 0 is shown at the opening: its controls are moved into the slots
  // (onto their own places when it is the reference panel). A reference panel
  // other than panel 0 is moved away. The other panels stay where the
  // template puts them.
  std::map<int, bool> movedPanelControl;
  for (int p = 0; p < d.panelCount; ++p) {
    // True when exactly one of the two holds. With reference panel 2, panels 0 and 2 are moved and
    // the others are not; with reference panel 0, none is. An id on several panels takes the value
    // of the last.
    const bool moved = (p == 0) != (p == d.referencePanel);
    for (int id : ControlsOfPanel(d.panels[p])) movedPanelControl[id] = moved;
  }
  // Panel 0's fixed controls are moved to their fixed places.
  for (int f = 0; f < d.panels[0].fixedCount; ++f) movedPanelControl[d.panels[0].fixed[f].id] = true;
  int checked = 0;
  for (const auto& [id, t] : controls) {
    unsigned kept;
    // The shell's rules are asked first, so a control that is both the shell's and on a panel
    // follows them. The condition tests whether there is a rule at all: kSkip is 0 but still
    // enters this branch.
    if (const std::optional<unsigned> shell = ShellControlKept(id, d)) {
      kept = *shell;
    } else if (movedPanelControl.count(id)) {
      // A moved list keeps only its width and another moved control its width and height; an
      // unmoved list keeps its corner and width, and another unmoved control its whole rectangle.
      const bool list = t.kind == "combobox";
      // A drop-down list's height in the template is its opened list's; the
      // closed control has a height of its own.
      kept = movedPanelControl[id] ? (list ? kKeepWidth : kKeepSize) : (list ? kKeepList : kKeepAll);
    } else {
      ADD_FAILURE() << d.plugin->name << ": template control " << id << " is neither the shell's nor on a panel";
      continue;
    }
    if (kept == kSkip) continue;
    ++checked;
    // Ends the check here, because the lookup with at() below would throw for a missing control.
    ASSERT_TRUE(c.count(id)) << "control " << id << " not in the dialog";
    const Box want = t.pixels;
    const Box got = c.at(id).box;
    if (kept & kKeepX) {
      EXPECT_EQ(got.left, want.left) << "x of control " << id;
    }
    if (kept & kKeepY) {
      EXPECT_EQ(got.top, want.top) << "y of control " << id;
    }
    if (kept & kKeepWidth) {
      EXPECT_EQ(got.width, want.width) << "width of control " << id;
    }
    if (kept & kKeepHeight) {
      EXPECT_EQ(got.height, want.height) << "height of control " << id;
    }
  }
  // Every panel control and every shell control stands in the template.
  for (const auto& [id, moved] : movedPanelControl) EXPECT_TRUE(controls.count(id)) << "panel control " << id;
  for (int id : {IDC_HELP_BUTTON, IDC_OK, IDC_CANCEL, IDC_PREVIEW, IDC_LOGO, IDC_PANEL_LIST, IDC_VIEW_LIST})
    EXPECT_TRUE(controls.count(id)) << "shell control " << id;
  // Guards against a nearly empty template passing: at least 31 controls must have been compared.
  EXPECT_GT(checked, 30);
  // The view list keeps its width with its right edge 5 pixels right of the
  // 320-pixel preview, which starts 5 pixels inside the preview frame.
  const Box frame = controls.at(IDC_PREVIEW).pixels;
  const Box list = c.at(IDC_VIEW_LIST).box;
  // With the preview at client x 295 the frame starts at 290, so the list must end at 290 + 330 =
  // 620.
  EXPECT_EQ(list.left + list.width, frame.left + 5 + 320 + 5);
}

void ExpectPanelsOnTheirSlots(const Report& r, const DialogPlugin& d, const std::vector<size_t>& shownPanel) {
  const std::map<int, TemplateControl> controls = TemplateControls(r);
  ASSERT_FALSE(controls.empty()) << "no template step";
  const std::vector<PlacedControls> shown = ControlsSteps(r);
  // The n-th "controls" step is paired with shownPanel[n], so the opening's own step needs an
  // entry as well.
  ASSERT_EQ(shown.size(), shownPanel.size());
  const Box client = BoxOf(r.Get("client"));
  const cv::PanelEntry& reference = d.panels[d.referencePanel];
  // Reports a missing control and returns an empty box, so that the remaining controls are still
  // checked. A fatal assertion cannot be used in a lambda that returns a value.
  auto templateCorner = [&](int id) {
    EXPECT_TRUE(controls.count(id)) << "template control " << id;
    return controls.count(id) ? controls.at(id).pixels : Box{};
  };
  std::set<int> panelIds;
  for (int p = 0; p < d.panelCount; ++p)
    for (int id : ControlsOfPanel(d.panels[p])) panelIds.insert(id);
  for (size_t s = 0; s < shown.size(); ++s) {
    ASSERT_LT(shownPanel[s], size_t(d.panelCount));
    const cv::PanelEntry& panel = d.panels[shownPanel[s]];
    const PlacedControls& c = shown[s];
    // Row n of a panel sits on row n of the reference panel, so a panel with more rows would read
    // past the reference's table.
    ASSERT_LE(panel.rowCount, reference.rowCount) << panel.name;
    for (int row = 0; row < panel.rowCount; ++row) {
      const std::array<int, 5> mine = RowControls(panel.rows[row]), slot = RowControls(reference.rows[row]);
      for (size_t kind = 0; kind < mine.size(); ++kind) {
        const Box want = templateCorner(slot[kind]);
        ASSERT_TRUE(c.count(mine[kind])) << panel.name << " control " << mine[kind];
        EXPECT_EQ(c.at(mine[kind]).box.left, want.left) << panel.name << " control " << mine[kind];
        EXPECT_EQ(c.at(mine[kind]).box.top, want.top) << panel.name << " control " << mine[kind];
      }
    }
    for (int b = 0; b < panel.buttonCount; ++b) {
      const int id = panel.buttons[b].id;
      // Slots count from 1: slot 1 is the template place of IDC_BACKING_COLOR and slot 2 that of
      // the next id. The ids of the slot buttons must therefore stay consecutive.
      const Box want = templateCorner(IDC_BACKING_COLOR - 1 + panel.buttons[b].slot);
      ASSERT_TRUE(c.count(id)) << panel.name << " button " << id;
      EXPECT_EQ(c.at(id).box.left, want.left) << panel.name << " button " << id;
      EXPECT_EQ(c.at(id).box.top, want.top) << panel.name << " button " << id;
    }
    for (int f = 0; f < panel.fixedCount; ++f) {
      // Fixed controls are held to the coordinates in the panel table, not to a place in the
      // template.
      const cv::PanelFixed& fixed = panel.fixed[f];
      ASSERT_TRUE(c.count(fixed.id)) << panel.name << " control " << fixed.id;
      EXPECT_EQ(c.at(fixed.id).box.left, fixed.x) << panel.name << " control " << fixed.id;
      EXPECT_EQ(c.at(fixed.id).box.top, fixed.y) << panel.name << " control " << fixed.id;
    }
    ExpectOnlyPanelInWindow(panel.name, c, ControlsOfPanel(panel), panelIds, client);
  }
}

int PreviewPixelsDiffering(const Report& r, const cv::Image& screen, const cv::Image& expected) {
  // "client-origin" holds only a point; the two zeros fill it up to the four numbers of a box.
  const Box origin = BoxOf(r.Get("client-origin") + " 0 0");
  const Box frame = BoxOf(r.Get("rect-21"));
  int differing = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      // Screen position is client origin plus frame corner plus the 5-pixel border plus the pixel.
      // With the origin at (100, 80) and the frame at (290, 52), preview pixel (0, 0) is at (395,
      // 137).
      const int sx = origin.left + frame.left + 5 + x, sy = origin.top + frame.top + 5 + y;
      // If part of the preview lies off the screenshot, the result is the full 76800, so a cut-off
      // window cannot pass as a small difference.
      if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) return 320 * 240;
      const uint8_t* s =
          screen.pixels.data() + (size_t(screen.height - 1 - sy) * size_t(screen.width) + size_t(sx)) * 4;
      // `expected` must be at least 320 x 240, as its size is not checked. The fourth byte of a
      // pixel is left out of the comparison.
      const uint8_t* e =
          expected.pixels.data() + (size_t(expected.height - 1 - y) * size_t(expected.width) + size_t(x)) * 4;
      differing += (s[0] != e[0] || s[1] != e[1] || s[2] != e[2]) ? 1 : 0;
    }
  return differing;
}

// These three rely on the order of kPlugins, as does the fixture's default plug-in, entry 0.
const PluginName& Corvaline() { return kPlugins[0]; }
const PluginName& Veltrane() { return kPlugins[1]; }
const PluginName& Tessamar() { return kPlugins[2]; }

cv::Image SolidImage(int width, int height, int red, int green, int blue) {
  cv::Image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) SetPixel(image, x, y, red, green, blue);
  return image;
}

// At 320 x 240 without a shift, the square covers x 80 to 159 and y 60 to 119, the bar x 64 to 191
// and y 120 to 209. A shift to the right is clipped at the edge; one to the left must not exceed
// width / 5, or the bar would start before its row.
cv::Image BlueScreenShot(int width, int height, int shift) {
  cv::Image image = SolidImage(width, height, 40, 80, 200);
  for (int y = height / 4; y < height / 2; ++y)
    for (int x = width / 4 + shift; x < width / 2 + shift && x < width; ++x) SetPixel(image, x, y, 230, 180, 140);
  for (int y = height / 2; y < height * 7 / 8; ++y)
    for (int x = width / 5 + shift; x < width * 3 / 5 + shift && x < width; ++x) SetPixel(image, x, y, 170, 40, 50);
  return image;
}

cv::Image HalvesShot(const std::array<int, 3>& left, const std::array<int, 3>& right) {
  constexpr int kWidth = 320, kHeight = 240;
  cv::Image image = SolidImage(kWidth, kHeight, left[0], left[1], left[2]);
  for (int y = 0; y < kHeight; ++y)
    for (int x = kWidth / 2; x < kWidth; ++x) SetPixel(image, x, y, right[0], right[1], right[2]);
  return image;
}

// A pass finishes its rows before the next one starts, so a later pass can read any row an earlier
// one wrote.
void RunPassesInOneZone(const cv::ZonePass* passes, int count, int32_t height) {
  for (int p = 0; p < count; ++p)
    for (int32_t row = 0; row < height; ++row) passes[p].processRow(passes[p].job, row);
}

void DialogTest::SetUp() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterised tests have slashes in their names: "Suite/0.Case/1" becomes "Suite_0.Case_1".
  for (char& c : name)
    if (c == '/') c = '_';
  session_ = new GuiSession(name);
  // A failure here skips the test body, but TearDown still runs and deletes the session.
  ASSERT_EQ(session_->error(), "");
}

void DialogTest::TearDown() {
  delete session_;
  session_ = nullptr;
}

void DialogTest::WriteInputs(int width, int height) {
  WriteImage(Path("fg.png"), BlueScreenShot(width, height));
  WriteImage(Path("bg.png"), SolidImage(width, height, 60, 150, 60));
  // Keeps Run from replacing these files, so a test that wants another frame size calls this
  // before its first Run.
  inputs_ = true;
}

// The file is written at once; the returned arguments only take effect when handed to Run.
std::vector<std::string> DialogTest::ExistingInstanceArgs(const std::string& fileName,
                                                         const std::vector<uint8_t>& record) {
  WriteBytes(Path(fileName), record);
  return {"--record", Path(fileName)};
}

// `nameFormat` must take exactly one size_t, and a name is cut after 63 characters. "p%zu.png"
// yields "select 12 2; controls; screenshot", the path of p2.png and "; " for index 2. Each panel
// adds one "controls" step, which ExpectPanelsOnTheirSlots counts.
std::string DialogTest::PanelShotSteps(const char* nameFormat, size_t panelCount) const {
  std::string steps;
  for (size_t p = 0; p < panelCount; ++p) {
    char name[64];
    std::snprintf(name, sizeof name, nameFormat, p);
    steps += "select 12 " + std::to_string(p) + "; controls; screenshot " + Path(name) + "; ";
  }
  return steps;
}

Report DialogTest::Run(const std::string& steps, std::vector<std::string> args) {
  if (!inputs_) WriteInputs(320, 240);
  // The input frames come first and the test's own arguments after them.
  std::vector<std::string> all = {"--fg", Path("fg.png"), "--bg", Path("bg.png")};
  all.insert(all.end(), args.begin(), args.end());
  Report r = session_->Setup(*plugin_, all, steps);
  // Failures are recorded without stopping, so the caller still gets the report and must cope with
  // missing values in it.
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(LedgerClean(r)) << steps;
  return r;
}

}  // namespace winetest
