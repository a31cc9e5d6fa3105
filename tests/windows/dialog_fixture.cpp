#include "tests/windows/dialog_fixture.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace winetest {
namespace {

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
  auto close = [&] {
    if (inside) steps.push_back(ControlLines(block));
    block.clear();
  };
  while (std::getline(lines, line)) {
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


std::set<int> ControlsOfPanel(const LayoutPanel& p) {
  std::set<int> ids;
  for (const auto& row : p.rows) ids.insert(row.begin(), row.end());
  for (const auto& b : p.buttons) ids.insert(b.first);
  for (const auto& f : p.fixed) ids.insert(f[0]);
  return ids;
}

}  // namespace

// The "control:" lines of one step.
PlacedControls ControlLines(const std::vector<std::string>& lines) {
  PlacedControls out;
  for (const std::string& line : lines) {
    if (line.rfind("control: ", 0) != 0) continue;
    std::istringstream in(line.substr(9));
    int id, visible;
    Placed p;
    in >> id >> p.box.left >> p.box.top >> p.box.width >> p.box.height >> visible;
    p.visible = visible != 0;
    out[id] = p;
  }
  return out;
}

bool BoxesOverlap(const Box& a, const Box& b) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}

void ExpectOnlyPanelInWindow(const char* panelName, const PlacedControls& c, const std::set<int>& mine,
                             const std::set<int>& panelIds, const Box& client) {
  auto inClient = [&](const Box& b) { return b.left < client.width && b.top < client.height; };
  std::vector<std::pair<int, Box>> visible;
  for (const auto& [id, placed] : c) {
    const bool onPanel = mine.count(id) > 0;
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

std::string DluRectStep(const DluRect& r) {
  return "dlu " + std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " +
         std::to_string(r[3]);
}

std::string CentreOf(const Box& box) {
  return std::to_string(box.left + box.width / 2) + " " + std::to_string(box.top + box.height / 2);
}

void ExpectScreenshotsSaved(const Report& r) {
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
  EXPECT_EQ(r.All("winhelp"), (std::vector<std::string>{"file=\"" + helpFile + "\" command=3",
                                                         "file=\"" + helpFile + "\" command=2"}));
  EXPECT_EQ(BoxOf(r.Get("splash")), (Box{(1024 - 540) / 2, (768 - 368) / 2, 540, 368}));
  EXPECT_EQ(r.Get("splash-closed"), "1");
}

std::string DluRectKey(const DluRect& r) {
  return "dlu-" + std::to_string(r[0]) + "-" + std::to_string(r[1]) + "-" + std::to_string(r[2]) + "-" +
         std::to_string(r[3]);
}

std::string SlotRectSteps(const std::vector<SlotRow>& slots, const std::vector<DluRect>& buttonSlots) {
  std::string steps;
  for (const SlotRow& row : slots)
    for (const DluRect& rect : row) steps += DluRectStep(rect) + "; ";
  for (const DluRect& rect : buttonSlots) steps += DluRectStep(rect) + "; ";
  return steps;
}

std::string TemplateRectSteps(const std::vector<TemplateRect>& rects) {
  std::string steps;
  for (const TemplateRect& t : rects) steps += DluRectStep(t.rect) + "; ";
  return steps;
}

void ExpectTemplateRects(const Report& r, const std::vector<TemplateRect>& rects) {
  const std::vector<PlacedControls> shown = ControlsSteps(r);
  ASSERT_FALSE(shown.empty()) << "no controls step";
  const PlacedControls& c = shown.front();
  for (const TemplateRect& t : rects) {
    ASSERT_TRUE(c.count(t.id)) << "control " << t.id;
    const Box want = BoxOf(r.Get(DluRectKey(t.rect)));
    const Box got = c.at(t.id).box;
    if (t.kept & kKeepX) {
      EXPECT_EQ(got.left, want.left) << "x of control " << t.id;
    }
    if (t.kept & kKeepY) {
      EXPECT_EQ(got.top, want.top) << "y of control " << t.id;
    }
    if (t.kept & kKeepWidth) {
      EXPECT_EQ(got.width, want.width) << "width of control " << t.id;
    }
    if (t.kept & kKeepHeight) {
      EXPECT_EQ(got.height, want.height) << "height of control " << t.id;
    }
  }
}

std::vector<TemplateRect> SharedTemplateRects() {
  return {
      // An icon static takes the size of its icon (32 x 32 pixels).
      {23, {9, 3, 32, 16}, kKeepAll},         {38, {197, 6, 20, 20}, kKeepCorner}, {39, {225, 6, 20, 20}, kKeepCorner},
      {40, {251, 6, 20, 20}, kKeepCorner},    {41, {277, 6, 20, 20}, kKeepCorner}, {21, {193, 32, 220, 154}, kKeepCorner},
      {887, {28, 180, 126, 1}, kKeepCorner}, {15, {14, 193, 66, 14}, kKeepAll}, {16, {14, 212, 66, 14}, kKeepAll},
      {17, {14, 230, 66, 14}, kKeepAll},   {18, {91, 193, 78, 14}, kKeepAll},  {20, {91, 212, 36, 32}, kKeepAll},
      {19, {133, 212, 36, 32}, kKeepAll},  {24, {311, 191, 8, 8}, kKeepSize},  {27, {322, 190, 17, 10}, kKeepSize},
      {25, {343, 191, 8, 8}, kKeepSize},   {28, {355, 190, 17, 10}, kKeepSize}, {26, {376, 191, 8, 8}, kKeepSize},
      {29, {387, 190, 17, 10}, kKeepSize},
  };
}

LayoutPanel PreferencesLayout() {
  return {"Preferences",
          {},
          {},
          {{33, 10, 50}, {34, 10, 100}, {35, 10, 150}, {36, 10, 200}, {42, 15, 255}, {37, 155, 250}}};
}

std::vector<DluRect> SampleButtonSlots() {
  return {{14, 193, 66, 14}, {14, 212, 66, 14}, {14, 230, 66, 14}, {91, 193, 78, 14}};
}

void ExpectPanelLayouts(const Report& r, const std::vector<LayoutPanel>& panels, const std::vector<size_t>& shownPanel,
                        const std::vector<SlotRow>& slots, const std::vector<DluRect>& buttonSlots) {
  const std::vector<PlacedControls> shown = ControlsSteps(r);
  ASSERT_EQ(shown.size(), shownPanel.size());
  const Box client = BoxOf(r.Get("client"));
  std::set<int> panelIds;
  for (const LayoutPanel& p : panels)
    for (int id : ControlsOfPanel(p)) panelIds.insert(id);
  for (size_t s = 0; s < shown.size(); ++s) {
    const LayoutPanel& panel = panels.at(shownPanel[s]);
    const PlacedControls& c = shown[s];
    ASSERT_LE(panel.rows.size(), slots.size()) << panel.name;
    for (size_t row = 0; row < panel.rows.size(); ++row)
      for (size_t kind = 0; kind < panel.rows[row].size(); ++kind) {
        const int id = panel.rows[row][kind];
        const Box want = BoxOf(r.Get(DluRectKey(slots[row][kind])));
        ASSERT_TRUE(c.count(id)) << panel.name << " control " << id;
        EXPECT_EQ(c.at(id).box.left, want.left) << panel.name << " control " << id;
        EXPECT_EQ(c.at(id).box.top, want.top) << panel.name << " control " << id;
      }
    for (const auto& [id, slot] : panel.buttons) {
      const Box want = BoxOf(r.Get(DluRectKey(buttonSlots.at(size_t(slot - 1)))));
      ASSERT_TRUE(c.count(id)) << panel.name << " button " << id;
      EXPECT_EQ(c.at(id).box.left, want.left) << panel.name << " button " << id;
      EXPECT_EQ(c.at(id).box.top, want.top) << panel.name << " button " << id;
    }
    for (const auto& f : panel.fixed) {
      ASSERT_TRUE(c.count(f[0])) << panel.name << " control " << f[0];
      EXPECT_EQ(c.at(f[0]).box.left, f[1]) << panel.name << " control " << f[0];
      EXPECT_EQ(c.at(f[0]).box.top, f[2]) << panel.name << " control " << f[0];
    }
    ExpectOnlyPanelInWindow(panel.name, c, ControlsOfPanel(panel), panelIds, client);
  }
}

int PreviewPixelsDiffering(const Report& r, const cv::Image& screen, const cv::Image& expected) {
  const Box origin = BoxOf(r.Get("client-origin") + " 0 0");
  const Box frame = BoxOf(r.Get("rect-21"));
  int differing = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const int sx = origin.left + frame.left + 5 + x, sy = origin.top + frame.top + 5 + y;
      if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) return 320 * 240;
      const uint8_t* s =
          screen.pixels.data() + (size_t(screen.height - 1 - sy) * size_t(screen.width) + size_t(sx)) * 4;
      const uint8_t* e =
          expected.pixels.data() + (size_t(expected.height - 1 - y) * size_t(expected.width) + size_t(x)) * 4;
      differing += (s[0] != e[0] || s[1] != e[1] || s[2] != e[2]) ? 1 : 0;
    }
  return differing;
}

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

void RunPassesInOneZone(const cv::ZonePass* passes, int count, int32_t height) {
  for (int p = 0; p < count; ++p)
    for (int32_t row = 0; row < height; ++row) passes[p].processRow(passes[p].job, row);
}

void DialogTest::SetUp() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  session_ = new GuiSession(name);
  ASSERT_EQ(session_->error(), "");
}

void DialogTest::TearDown() {
  delete session_;
  session_ = nullptr;
}

void DialogTest::WriteInputs(int width, int height) {
  WriteImage(Path("fg.png"), BlueScreenShot(width, height));
  WriteImage(Path("bg.png"), SolidImage(width, height, 60, 150, 60));
  inputs_ = true;
}

void DialogTest::ExpectOpeningKeeps(const std::vector<TemplateRect>& pluginRects) {
  std::vector<TemplateRect> rects = SharedTemplateRects();
  rects.insert(rects.end(), pluginRects.begin(), pluginRects.end());
  const Report r = Run("window; " + TemplateRectSteps(rects) + "controls; click 20");
  ExpectTemplateRects(r, rects);
  // The view list keeps its width with its right edge 5 pixels right of the
  // 320-pixel preview, which starts 5 pixels inside the preview frame.
  const Box frame = BoxOf(r.Get(DluRectKey({193, 32, 220, 154})));
  const Box list = ControlLines(StepLines(r, "controls")).at(14).box;
  EXPECT_EQ(list.left + list.width, frame.left + 5 + 320 + 5);
}

std::vector<std::string> DialogTest::ExistingInstanceArgs(const std::string& fileName,
                                                         const std::vector<uint8_t>& record) {
  WriteBytes(Path(fileName), record);
  return {"--record", Path(fileName)};
}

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
  std::vector<std::string> all = {"--fg", Path("fg.png"), "--bg", Path("bg.png")};
  all.insert(all.end(), args.begin(), args.end());
  Report r = session_->Setup(*plugin_, all, steps);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(LedgerClean(r)) << steps;
  return r;
}

}  // namespace winetest
