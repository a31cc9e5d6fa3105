// What every plug-in's setup dialog does alike, under Wine and Xvfb, checked
// against the plug-in's own tables (its panels, views, sample-driven buttons
// and sliders) and its dialog template as the plug-in holds it: the opening of
// a new instance, the template's rectangles and the compact window, every
// panel on the reference panel's slots with a screenshot of each, a title
// press where the shown panel has no row, the first sample's buttons, and the
// cursors, icons, help file and splash.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/windows/dialog_fixture.h"

using namespace winetest;

namespace {

class PluginDialog : public DialogTest, public ::testing::WithParamInterface<const DialogPlugin*> {
 protected:
  PluginDialog() { UsePlugin(*GetParam()->plugin); }
  const DialogPlugin& Plugin() const { return *GetParam(); }
  static std::string Id(int id) { return std::to_string(id); }
  // The sample-driven buttons with Undo, which the opening disables.
  std::vector<int> OpeningDisabled() const {
    std::vector<int> ids = {IDC_BACKING_COLOR, IDC_BLACK_MATTE, IDC_IGNORE_POINTS, IDC_UNDO};
    for (int i = 0; i < Plugin().sampleButtons.count; ++i)
      if (std::find(ids.begin(), ids.end(), Plugin().sampleButtons.ids[i]) == ids.end())
        ids.push_back(Plugin().sampleButtons.ids[i]);
    return ids;
  }
};

TEST_P(PluginDialog, ANewInstanceOpensWithTheFactoryRecordAndWritesThePreferenceFile) {
  const DialogPlugin& d = Plugin();
  std::string steps = "record; cursel 12; cursel 14; cursel 37; items 12; items 14; items 37; ";
  for (const auto& [list, items] : d.otherLists) steps += "items " + Id(list) + "; ";
  for (int id : OpeningDisabled()) steps += "enabled " + Id(id) + "; ";
  steps += "renders; frames; text 9; range 10; ";
  for (int s = 0; s < d.sliders.count; ++s)
    steps += "text " + Id(d.sliders.rows[s].numberBoxId) + "; thumb " + Id(d.sliders.rows[s].sliderId) + "; ";
  const Report r = Run(steps + "window; template; click 20", {"--frames", "10"});
  EXPECT_EQ(r.Get("result"), "0");
  EXPECT_EQ(HexBytes(r.Get("record")), d.factory);
  const std::string preferences = session().folder() + "/Preference." + d.plugin->ext;
  EXPECT_EQ(ReadBytes(preferences), d.factory);
  EXPECT_EQ(ReadBytes(preferences).size(), d.plugin->recordSize);
  EXPECT_EQ(r.Get("cursel-12"), "0");
  EXPECT_EQ(r.Get("cursel-14"), "0");  // the first view: no backing colour known yet
  EXPECT_EQ(r.Get("cursel-37"), "0");
  EXPECT_EQ(r.Get("items-12"), d.panelItems);
  EXPECT_EQ(r.Get("items-14"), d.viewItems);
  EXPECT_EQ(r.Get("items-37"), kResolutionItems);
  for (const auto& [list, items] : d.otherLists) EXPECT_EQ(r.Get("items-" + Id(list)), items) << list;
  for (int id : OpeningDisabled()) EXPECT_EQ(r.Get("enabled-" + Id(id)), "0") << id;
  EXPECT_EQ(r.Get("renders"), "0");  // a new instance is not rendered at the opening
  // Each host input once, in order, at the preview size, on the host's thread.
  std::vector<std::string> fetches;
  for (int input = 0; input < d.views.inputCount; ++input)
    fetches.push_back("0 " + Id(input) + " 320 240 1511 host-thread");
  EXPECT_EQ(r.All("frame-call"), fetches);
  EXPECT_EQ(r.Get("text-9"), "0");
  EXPECT_EQ(r.Get("range-10"), "0 9");
  // Every slider shows its factory position in its box and its thumb.
  for (int s = 0; s < d.sliders.count; ++s) {
    const cv::SliderRow& row = d.sliders.rows[s];
    const int32_t position = cv::SliderPosition(d.factory.data(), row);
    EXPECT_EQ(r.Get("text-" + Id(row.numberBoxId)), Id(position)) << "slider " << row.sliderId;
    EXPECT_EQ(r.Get("thumb-" + Id(row.sliderId)), Id(std::clamp(position, 0, 100))) << "slider " << row.sliderId;
  }
  EXPECT_EQ(r.Get("caption"), d.caption);
  EXPECT_EQ(r.Get("owner-is-host-window"), "1");
  // The window: the preview's right edge + 20 wide, button 17's bottom + 40
  // high, centred on the 1024 x 768 screen.
  const std::map<int, TemplateControl> t = TemplateControls(r);
  ASSERT_TRUE(t.count(IDC_PREVIEW) && t.count(IDC_IGNORE_POINTS));
  const Box frame = t.at(IDC_PREVIEW).pixels, button = t.at(IDC_IGNORE_POINTS).pixels;
  const int width = frame.left + 5 + 320 + 20, height = button.top + button.height + 40;
  EXPECT_EQ(BoxOf(r.Get("window")), (Box{(1024 - width) / 2, (768 - height) / 2, width, height}));
  EXPECT_EQ(r.Get("record-locks-left"), "0");
  EXPECT_TRUE(MessageBoxes(r).empty()) << r.output;
}

TEST_P(PluginDialog, TheOpeningKeepsTheTemplateRectanglesAndLaysOutTheCompactWindow) {
  const Report r = Run("window; template; controls; click 20");
  ExpectOpeningKeepsTheTemplate(r, Plugin());
  const std::map<int, TemplateControl> t = TemplateControls(r);
  const PlacedControls c = ControlLines(StepLines(r, "controls"));
  ASSERT_TRUE(t.count(IDC_PREVIEW) && t.count(IDC_LOGO) && t.count(IDC_FRAME_NUMBER));
  for (int id : {IDC_PREVIEW, IDC_TOOL_FRAME, IDC_TOOL_1, IDC_LOGO, IDC_IGNORE_POINTS, IDC_VIEW_LIST, IDC_FRAME_NUMBER,
                 IDC_FRAME_SCROLL, IDC_READOUT_R_LABEL, IDC_READOUT_G_LABEL, IDC_READOUT_B_LABEL, IDC_READOUT_R,
                 IDC_READOUT_G, IDC_READOUT_B})
    ASSERT_TRUE(c.count(id)) << "control " << id;
  const Box frame = t.at(IDC_PREVIEW).pixels;
  const Box preview{frame.left + 5, frame.top + 5, 320, 240};
  const int previewRight = preview.left + 320, previewBottom = preview.top + 240;
  EXPECT_EQ(c.at(IDC_PREVIEW).box, (Box{frame.left, frame.top, 330, 250}));
  // The etched frame encloses the four tool places: tool 1 on its control,
  // the others 32 wide, 5 apart.
  const Box tool1 = c.at(IDC_TOOL_1).box;
  EXPECT_EQ(c.at(IDC_TOOL_FRAME).box,
            (Box{tool1.left - 5, tool1.top - 5, tool1.width + 3 * (32 + 5) + 10, tool1.height + 10}));
  // Logo: bottom on button 17's bottom, x kept.
  const Box b17 = c.at(IDC_IGNORE_POINTS).box, logo = c.at(IDC_LOGO).box;
  EXPECT_EQ(logo.left, t.at(IDC_LOGO).pixels.left);
  EXPECT_EQ(logo.top + logo.height, b17.top + b17.height);
  // View list and the readout end 5 pixels right of the preview.
  EXPECT_EQ(c.at(IDC_VIEW_LIST).box.left + c.at(IDC_VIEW_LIST).box.width, previewRight + 5);
  int right = previewRight + 5;
  for (const int id : {IDC_READOUT_B, IDC_READOUT_B_LABEL, IDC_READOUT_G, IDC_READOUT_G_LABEL, IDC_READOUT_R,
                       IDC_READOUT_R_LABEL}) {
    const Box b = c.at(id).box;
    EXPECT_EQ(b.left + b.width, right) << "readout " << id;
    EXPECT_EQ(b.top, previewBottom + (id <= IDC_READOUT_B_LABEL ? 9 : 8)) << "readout " << id;
    right = b.left - 5;
  }
  // Frame number under the preview's left edge; the frame scrollbar between
  // the number box's template place and the readout, 5 pixels from each.
  const Box box9 = c.at(IDC_FRAME_NUMBER).box, bar = c.at(IDC_FRAME_SCROLL).box;
  const Box box9Template = t.at(IDC_FRAME_NUMBER).pixels;
  EXPECT_EQ(box9.left, preview.left - 5);
  EXPECT_EQ(box9.top, previewBottom + 8);
  EXPECT_EQ(bar.left, box9Template.left + box9Template.width + 5);
  EXPECT_EQ(bar.top, previewBottom + 10);
  EXPECT_EQ(bar.left + bar.width, c.at(IDC_READOUT_R_LABEL).box.left - 5);
}

TEST_P(PluginDialog, EveryPanelStandsOnTheSlotsWithoutOverlapAndIsPhotographed) {
  const DialogPlugin& d = Plugin();
  const std::string shots = std::string(d.plugin->folder) + "-panel-%02zu.png";
  const Report r = Run("window; template; controls; " + PanelShotSteps(shots.c_str(), size_t(d.panelCount)) +
                       "select 12 0; controls; click 20");
  EXPECT_EQ(r.All("screenshot").size(), size_t(d.panelCount));
  ExpectScreenshotsSaved(r);
  // The opening shows panel 0, as choosing it does; then each panel, then
  // panel 0 again.
  std::vector<size_t> shown = {0};
  for (int p = 0; p < d.panelCount; ++p) shown.push_back(size_t(p));
  shown.push_back(0);
  ExpectPanelsOnTheirSlots(r, d, shown);
}

// A press on a title slot that the shown panel leaves empty resets nothing
// (the slider moved first keeps its step) but renders, with Undo enabled.
TEST_P(PluginDialog, ATitlePressWhereThePanelHasNoRowChangesNothingButRenders) {
  const DialogPlugin& d = Plugin();
  const int slots = d.panels[d.referencePanel].rowCount;
  int panel = 0;
  while (panel < d.panelCount && d.panels[panel].rowCount >= slots) ++panel;
  ASSERT_LT(panel, d.panelCount) << "every panel fills the slots";
  const int emptySlot = d.panels[panel].rowCount;
  const Report r0 = Run("window; template; click 20");
  const std::map<int, TemplateControl> t = TemplateControls(r0);
  const int title = d.panels[d.referencePanel].rows[emptySlot].title;
  ASSERT_TRUE(t.count(title));
  const Report r = Run("scroll " + Id(d.panels[0].rows[0].scrollbar) + " lineright; select 12 " + Id(panel) +
                       "; record; renders; lbutton " + CentreOf(t.at(title).pixels) +
                       "; record; renders; enabled 18; click 20");
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], records[1]);
  EXPECT_NE(HexBytes(records[0]), d.factory);  // the step is in the record
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 2u);
  EXPECT_GT(std::stoi(renders[1]), std::stoi(renders[0]));
  EXPECT_EQ(r.Get("enabled-18"), "1");
}

// The first sample of a new instance enables the buttons that any sample
// enables (Backing Color and Ignore Data Points when the plug-in lists none),
// not those that need a backing colour.
TEST_P(PluginDialog, ANewInstanceSampleEnablesOnlyTheButtonsAnySampleEnables) {
  const DialogPlugin& d = Plugin();
  std::vector<int> any(d.anySampleButtons.ids, d.anySampleButtons.ids + d.anySampleButtons.count);
  if (any.empty()) any = {IDC_BACKING_COLOR, IDC_IGNORE_POINTS};
  std::string steps = "pointer 20 20; lbutton 400 150; ";
  for (int i = 0; i < d.sampleButtons.count; ++i) steps += "enabled " + Id(d.sampleButtons.ids[i]) + "; ";
  const Report r = Run(steps + "click 20");
  for (int i = 0; i < d.sampleButtons.count; ++i) {
    const int id = d.sampleButtons.ids[i];
    const bool enabled = std::find(any.begin(), any.end(), id) != any.end();
    EXPECT_EQ(r.Get("enabled-" + Id(id)), enabled ? "1" : "0") << id;
  }
  EXPECT_TRUE(MessageBoxes(r).empty()) << r.output;
}

TEST_P(PluginDialog, CursorsIconsHelpFileAndSplashAreThePlugInsOwn) {
  const Report r = Run("resources; click 23; post-lbutton-at 30; splash; screenshot " +
                       Path(std::string(Plugin().plugin->folder) + "-splash.png") + "; splash-click; click 20");
  // The tool cursors and icons are the shell's shared pictures.
  ExpectToolCursorsAndIcons(r);
  ExpectHelpAndSplash(r, Plugin().helpFile);
  ExpectScreenshotsSaved(r);
}

const DialogPlugin* const kDialogPlugins[] = {&CorvalineDialogPlugin(), &VeltraneDialogPlugin(),
                                              &TessamarDialogPlugin()};

INSTANTIATE_TEST_SUITE_P(Plugins, PluginDialog, ::testing::ValuesIn(kDialogPlugins),
                         [](const ::testing::TestParamInfo<const DialogPlugin*>& info) {
                           return std::string(info.param->plugin->name);
                         });

}  // namespace
