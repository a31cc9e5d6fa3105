// Corvaline's dialog geometry: the compact window made from the wide
// template, the fifteen panels moved into the reference panel's slots, and a
// screenshot of each panel in the test output folder.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "tests/wine/dialog_fixture.h"

using namespace winetest;

namespace {

using Controls = PlacedControls;

// The panel list as the dialog must show it. Rows: title, number box,
// scrollbar, left and right end label.
struct Row {
  int title, edit, scrollbar, left, right;
};
struct Panel {
  const char* name;
  std::vector<Row> rows;
  std::vector<std::pair<int, int>> buttons;  // id, slot 1..4
  std::vector<std::array<int, 3>> fixed;     // id, client x, y
};

std::vector<Row> Rows(int firstSlider, int count, std::vector<int> labels) {
  std::vector<Row> rows;
  for (int r = 0; r < count; ++r)
    rows.push_back({firstSlider + r + 45, firstSlider + r - 45, firstSlider + r, labels[size_t(2 * r)],
                    labels[size_t(2 * r + 1)]});
  return rows;
}
const std::vector<int> kRgbLabels = {256, 257, 258, 259, 260, 261};
const std::vector<int> kLessMoreLabels = {272, 273, 274, 275, 276, 277};

std::vector<Panel> ExpectedPanels() {
  return {
      {"Black Matte", Rows(146, 5, {236, 237, 238, 239, 240, 241, 242, 243, 244, 245}), {{15, 1}, {16, 2}, {17, 3}, {18, 4}}, {}},
      {"White Matte", Rows(151, 5, {246, 247, 248, 249, 250, 251, 252, 253, 254, 255}), {{44, 1}, {17, 3}, {18, 4}}, {}},
      {"Screen", Rows(156, 3, kRgbLabels), {{18, 4}}, {}},
      {"Flare", Rows(159, 5, {262, 263, 264, 265, 266, 267, 268, 269, 270, 271}), {{18, 4}}, {}},
      {"FG Level", Rows(164, 3, kRgbLabels), {{45, 1}, {17, 3}, {18, 4}}, {}},
      {"FG Gamma", Rows(167, 3, kRgbLabels), {{45, 1}, {17, 3}, {18, 4}}, {}},
      {"FG Black", Rows(170, 3, kRgbLabels), {{45, 1}, {17, 3}, {18, 4}}, {}},
      {"FG Saturation", Rows(173, 3, kLessMoreLabels), {{18, 4}}, {}},
      {"BG Level", Rows(176, 3, kRgbLabels), {{46, 1}, {17, 3}, {18, 4}}, {}},
      {"BG Gamma", Rows(179, 3, kRgbLabels), {{46, 1}, {17, 3}, {18, 4}}, {}},
      {"BG Black", Rows(182, 3, kRgbLabels), {{46, 1}, {17, 3}, {18, 4}}, {}},
      {"BG Saturation", Rows(185, 3, kLessMoreLabels), {{18, 4}}, {}},
      {"BG Test", Rows(188, 3, kLessMoreLabels), {{18, 4}}, {{56, 60, 240}}},
      {"External Matte", {}, {}, {{48, 60, 65}, {47, 145, 60}, {51, 70, 95}, {50, 60, 135}, {49, 145, 130},
                                  {52, 70, 165}, {53, 60, 230}, {54, 60, 250}, {55, 60, 270}}},
      {"Preferences", {}, {}, {{33, 10, 50}, {34, 10, 100}, {35, 10, 150}, {36, 10, 200}, {42, 15, 255}, {37, 155, 250}}},
  };
}

std::set<int> PanelControls(const Panel& p) {
  std::set<int> ids;
  for (const Row& r : p.rows) ids.insert({r.title, r.edit, r.scrollbar, r.left, r.right});
  for (const auto& b : p.buttons) ids.insert(b.first);
  for (const auto& f : p.fixed) ids.insert(f[0]);
  return ids;
}


std::string Dlu(int x, int y, int w, int h) {
  return "dlu-" + std::to_string(x) + "-" + std::to_string(y) + "-" + std::to_string(w) + "-" + std::to_string(h);
}

class DialogGeometry : public DialogTest {};

// Template rectangles (dialog units) of controls the opening leaves where
// the template puts them.
// A drop-down list's closed height is not the template's, and an etched line
// takes the thickness of its edge: for those only the corner (and a list's
// width) is the template's.
enum class Sizing { kTemplate, kListHeight, kEdgeLine };
struct TemplateRect {
  int id, x, y, w, h;
  Sizing sizing;
};
const TemplateRect kUnmoved[] = {
    {23, 9, 3, 32, 16, Sizing::kTemplate},      {12, 54, 3, 74, 138, Sizing::kListHeight},
    {236, 6, 31, 30, 17, Sizing::kTemplate},    {191, 41, 23, 54, 8, Sizing::kTemplate},
    {146, 41, 35, 110, 11, Sizing::kTemplate},  {101, 134, 19, 17, 12, Sizing::kTemplate},
    {237, 158, 31, 30, 17, Sizing::kTemplate},  {239, 158, 63, 29, 17, Sizing::kTemplate},
    {193, 41, 86, 54, 8, Sizing::kTemplate},    {150, 41, 160, 110, 11, Sizing::kTemplate},
    {105, 134, 144, 17, 12, Sizing::kTemplate}, {244, 6, 156, 30, 17, Sizing::kTemplate},
    {887, 28, 180, 126, 1, Sizing::kEdgeLine},  {15, 14, 193, 66, 14, Sizing::kTemplate},
    {16, 14, 212, 66, 14, Sizing::kTemplate},   {17, 14, 230, 66, 14, Sizing::kTemplate},
    {18, 91, 193, 78, 14, Sizing::kTemplate},   {20, 91, 212, 36, 32, Sizing::kTemplate},
    {19, 133, 212, 36, 32, Sizing::kTemplate},
};

TEST_F(DialogGeometry, TheOpeningLaysOutTheCompactWindow) {
  std::string steps = "controls; window; ";
  for (const TemplateRect& t : kUnmoved)
    steps += "dlu " + std::to_string(t.x) + " " + std::to_string(t.y) + " " + std::to_string(t.w) + " " +
             std::to_string(t.h) + "; ";
  steps += "dlu 193 32 220 154; dlu 194 205 217 39; click 20";
  const Report r = Run(steps);
  const Controls c = ControlLines(StepLines(r, "controls"));
  for (const TemplateRect& t : kUnmoved) {
    Box want = BoxOf(r.Get(Dlu(t.x, t.y, t.w, t.h)));
    Box got = c.at(t.id).box;
    if (t.sizing != Sizing::kTemplate) want.height = got.height;
    if (t.sizing == Sizing::kEdgeLine) want.width = got.width;
    EXPECT_EQ(got, want) << "control " << t.id;
  }
  const Box frameDlu = BoxOf(r.Get(Dlu(193, 32, 220, 154)));
  const Box preview{frameDlu.left + 5, frameDlu.top + 5, 320, 240};
  const int previewRight = preview.left + 320, previewBottom = preview.top + 240;
  EXPECT_EQ(c.at(21).box, (Box{frameDlu.left, frameDlu.top, 330, 250}));
  // The etched frame encloses the four tool places: tool 1 on control 38,
  // the others 32 wide, 5 apart.
  const Box tool1 = c.at(38).box;
  EXPECT_EQ(c.at(13).box, (Box{tool1.left - 5, tool1.top - 5, tool1.width + 3 * (32 + 5) + 10, tool1.height + 10}));
  // Logo: bottom on button 17's bottom, x and size kept.
  const Box b17 = c.at(17).box;
  const Box logo = c.at(30).box;
  EXPECT_EQ(logo.left, BoxOf(r.Get(Dlu(194, 205, 217, 39))).left);
  EXPECT_EQ(logo.top + logo.height, b17.top + b17.height);
  // View list and the readout end 5 pixels right of the preview.
  EXPECT_EQ(c.at(14).box.left + c.at(14).box.width, previewRight + 5);
  int right = previewRight + 5;
  for (const int id : {29, 26, 28, 25, 27, 24}) {
    const Box b = c.at(id).box;
    EXPECT_EQ(b.left + b.width, right) << "readout " << id;
    EXPECT_EQ(b.top, previewBottom + (id <= 26 ? 9 : 8)) << "readout " << id;
    right = b.left - 5;
  }
  // Frame number under the preview's left edge; the frame scrollbar between
  // it and the readout, 5 pixels from each.
  const Box box9 = c.at(9).box, bar = c.at(10).box;
  EXPECT_EQ(box9.left, preview.left - 5);
  EXPECT_EQ(box9.top, previewBottom + 8);
  EXPECT_EQ(bar.left, box9.left + box9.width + 5);
  EXPECT_EQ(bar.top, previewBottom + 10);
  EXPECT_EQ(bar.left + bar.width, c.at(24).box.left - 5);
}

TEST_F(DialogGeometry, EveryPanelMovesItsControlsIntoTheSlotsAndNothingOverlaps) {
  const std::vector<Panel> panels = ExpectedPanels();
  std::string steps = "controls; window; ";
  for (size_t p = 0; p < panels.size(); ++p) {
    char name[64];
    std::snprintf(name, sizeof name, "panel-%02zu.png", p);
    steps += "select 12 " + std::to_string(p) + "; controls; screenshot " + Path(name) + "; ";
  }
  steps += "select 12 0; controls; click 20";
  const Report r = Run(steps);
  ASSERT_EQ(r.All("screenshot").size(), panels.size());
  for (const std::string& s : r.All("screenshot")) EXPECT_EQ(s.rfind("saved", 0), 0u) << s;

  // Slots: the reference panel's places at the opening.
  const Controls opening = ControlLines(StepLines(r, "controls"));
  const Box client = BoxOf(r.Get("client"));
  std::set<int> panelIds;
  for (const Panel& p : panels)
    for (int id : PanelControls(p)) panelIds.insert(id);

  std::istringstream lines(r.output);
  std::string line;
  std::vector<Controls> shown;  // after each "select 12 p"
  std::vector<std::string> block;
  bool afterSelect = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("step: ", 0) == 0) {
      if (afterSelect && line.rfind("step: screenshot", 0) == 0) {
        shown.push_back(ControlLines(block));
        afterSelect = false;
      }
      if (line.rfind("step: select 12", 0) == 0) afterSelect = true;
      block.clear();
      continue;
    }
    block.push_back(line);
  }
  ASSERT_EQ(shown.size(), panels.size());

  for (size_t p = 0; p < panels.size(); ++p) {
    const Panel& panel = panels[p];
    const Controls& c = shown[p];
    const Panel& reference = panels[0];
    for (size_t row = 0; row < panel.rows.size(); ++row) {
      const Row& want = reference.rows[row];
      const Row& got = panel.rows[row];
      const std::pair<int, int> kinds[] = {{got.title, want.title},
                                           {got.edit, want.edit},
                                           {got.scrollbar, want.scrollbar},
                                           {got.left, want.left},
                                           {got.right, want.right}};
      for (const auto& k : kinds) {
        EXPECT_EQ(c.at(k.first).box.left, opening.at(k.second).box.left) << panel.name << " control " << k.first;
        EXPECT_EQ(c.at(k.first).box.top, opening.at(k.second).box.top) << panel.name << " control " << k.first;
      }
    }
    for (const auto& b : panel.buttons) {
      EXPECT_EQ(c.at(b.first).box.left, opening.at(14 + b.second).box.left) << panel.name << " button " << b.first;
      EXPECT_EQ(c.at(b.first).box.top, opening.at(14 + b.second).box.top) << panel.name << " button " << b.first;
    }
    for (const auto& f : panel.fixed) {
      EXPECT_EQ(c.at(f[0]).box.left, f[1]) << panel.name << " control " << f[0];
      EXPECT_EQ(c.at(f[0]).box.top, f[2]) << panel.name << " control " << f[0];
    }
    // In the window: the shared controls and this panel's, nothing else, and
    // no two visible controls overlap; the panel's controls lie wholly inside.
    ExpectOnlyPanelInWindow(panel.name, c, PanelControls(panel), panelIds, client);
  }
}

}  // namespace
