// Corvaline's dialog geometry: the compact window made from the wide
// template, the fifteen panels moved into the reference panel's slots, and a
// screenshot of each panel in the test output folder.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <sstream>

#include "tests/windows/dialog_fixture.h"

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

// Every template rectangle of the compositor's dialog, as far as the opening
// keeps it: the controls in sight (the reference panel's rows among them),
// then the other panels' controls, whose template places are free, by size.
std::vector<TemplateRect> CorvalineTemplateRects() {
  std::vector<TemplateRect> rects = SharedTemplateRects();
  const std::vector<TemplateRect> own = {
      {12, {54, 3, 74, 138}, kKeepList},
      {14, {335, 10, 78, 51}, kKeepY | kKeepWidth},  // its right edge is moved
      {9, {193, 189, 22, 12}, kKeepSize},
      {10, {229, 191, 51, 8}, kKeepHeight},
      {30, {194, 205, 217, 39}, kKeepX | kKeepSize},
      // Black Matte: left end label, title, scrollbar, number box, right end label per row.
      {236, {6, 31, 30, 17}, kKeepAll}, {191, {41, 23, 54, 8}, kKeepAll}, {146, {41, 35, 110, 11}, kKeepAll},
      {101, {134, 19, 17, 12}, kKeepAll}, {237, {158, 31, 30, 17}, kKeepAll},
      {238, {6, 63, 29, 17}, kKeepAll}, {192, {41, 55, 54, 8}, kKeepAll}, {147, {41, 67, 110, 11}, kKeepAll},
      {102, {134, 51, 17, 12}, kKeepAll}, {239, {158, 63, 29, 17}, kKeepAll},
      {240, {6, 94, 30, 17}, kKeepAll}, {193, {41, 86, 54, 8}, kKeepAll}, {148, {41, 98, 110, 11}, kKeepAll},
      {103, {134, 82, 17, 12}, kKeepAll}, {241, {158, 94, 29, 17}, kKeepAll},
      {242, {6, 125, 30, 17}, kKeepAll}, {194, {41, 117, 54, 8}, kKeepAll}, {149, {41, 129, 110, 11}, kKeepAll},
      {104, {134, 113, 17, 12}, kKeepAll}, {243, {158, 125, 30, 17}, kKeepAll},
      {244, {6, 156, 30, 17}, kKeepAll}, {195, {41, 148, 54, 8}, kKeepAll}, {150, {41, 160, 110, 11}, kKeepAll},
      {105, {134, 144, 17, 12}, kKeepAll}, {245, {158, 156, 30, 17}, kKeepAll},
      // The other panels' buttons, lists, texts and check boxes.
      {44, {0, 0, 66, 14}, kKeepSize}, {45, {0, 0, 66, 14}, kKeepSize}, {46, {0, 0, 66, 14}, kKeepSize},
      {33, {0, 0, 159, 20}, kKeepSize}, {34, {0, 0, 159, 20}, kKeepSize}, {35, {0, 0, 159, 20}, kKeepSize},
      {36, {0, 0, 159, 20}, kKeepSize}, {37, {0, 0, 74, 51}, kKeepWidth}, {47, {0, 0, 74, 47}, kKeepWidth},
      {49, {0, 0, 74, 53}, kKeepWidth}, {48, {0, 0, 35, 8}, kKeepSize}, {50, {0, 0, 35, 8}, kKeepSize},
      {42, {0, 0, 66, 10}, kKeepSize}, {51, {0, 0, 43, 8}, kKeepSize}, {52, {0, 0, 43, 8}, kKeepSize},
      {53, {0, 0, 70, 8}, kKeepSize}, {54, {0, 0, 66, 8}, kKeepSize}, {55, {0, 0, 48, 8}, kKeepSize},
      {56, {0, 0, 55, 8}, kKeepSize},
  };
  rects.insert(rects.end(), own.begin(), own.end());
  // The other panels' slider rows: number boxes 106 to 145, scrollbars 151 to
  // 190, titles 196 to 235 (four of them 64 wide).
  for (int slider = 151; slider <= 190; ++slider) {
    const int title = slider + 45;
    const bool wide = title == 197 || title == 198 || title == 204 || title == 201;
    rects.push_back({slider - 45, {0, 0, 17, 12}, kKeepSize});
    rects.push_back({slider, {0, 0, 110, 11}, kKeepSize});
    rects.push_back({title, {0, 0, wide ? 64 : 54, 8}, kKeepSize});
  }
  return rects;
}

TEST_F(DialogGeometry, TheOpeningKeepsTheTemplateRectanglesAndLaysOutTheCompactWindow) {
  const std::vector<TemplateRect> rects = CorvalineTemplateRects();
  // End labels of the other panels: 17 high, 24 to 30 wide.
  const DluRect narrowLabel{0, 0, 24, 17}, wideLabel{0, 0, 30, 17};
  const Report r = Run("controls; window; " + TemplateRectSteps(rects) + DluRectStep(narrowLabel) + "; " +
                       DluRectStep(wideLabel) + "; dlu 193 32 220 154; dlu 194 205 217 39; click 20");
  const Controls c = ControlLines(StepLines(r, "controls"));
  ExpectTemplateRects(r, rects);
  const Box narrow = BoxOf(r.Get(DluRectKey(narrowLabel))), wide = BoxOf(r.Get(DluRectKey(wideLabel)));
  for (int label = 246; label <= 277; ++label) {
    ASSERT_TRUE(c.count(label)) << "end label " << label;
    EXPECT_EQ(c.at(label).box.height, narrow.height) << "end label " << label;
    EXPECT_GE(c.at(label).box.width, narrow.width) << "end label " << label;
    EXPECT_LE(c.at(label).box.width, wide.width) << "end label " << label;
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
  const Report r =
      Run("controls; window; " + PanelShotSteps("panel-%02zu.png", panels.size()) + "select 12 0; controls; click 20");
  ASSERT_EQ(r.All("screenshot").size(), panels.size());
  ExpectScreenshotsSaved(r);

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
