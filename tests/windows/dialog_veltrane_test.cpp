// Veltrane's setup dialog under Wine and Xvfb: the opening on a new and on an
// existing instance, the three panels in the Filter Area slots with a
// screenshot of each, a slider step and the title clicks, the sample-driven
// buttons, and the preview views against the native grain filter.
#include <gtest/gtest.h>

#include <filesystem>

#include "effects/veltrane/filter.h"
#include "effects/veltrane/parameters.h"
#include "effects/veltrane/record.h"
#include "tests/windows/dialog_fixture.h"

using namespace winetest;

namespace {

veltrane::CntrlRecord FactoryGrainRecord() { return test_support::FactoryRecord<veltrane::CntrlRecord>(); }
veltrane::CntrlRecord GrainRecordOf(const std::string& hex) { return RecordOfHex<veltrane::CntrlRecord>(hex); }

// The images of the grain filter's preview passes over `fg`.
struct GrainPreview {
  cv::Image filtered, filterArea, matte;
};
GrainPreview NativePreview(const veltrane::CntrlRecord& record, const cv::Image& fg) {
  GrainPreview out{fg, fg, fg};
  veltrane::GrainBuffers buffers;
  buffers.source = fg.pixels.data();
  buffers.filtered = out.filtered.pixels.data();
  buffers.filterArea = out.filterArea.pixels.data();
  buffers.matte = out.matte.pixels.data();
  const veltrane::GrainJob job =
      veltrane::MakeGrainJob(record, veltrane::GrainMode::kPreview, buffers, fg.width, fg.height);
  cv::ZonePass passes[cv::kMaxPasses];
  const int count = veltrane::GrainPasses(job, passes);
  EXPECT_EQ(count, 2);
  RunPassesInOneZone(passes, count, fg.height);
  return out;
}

// Slot rows: the Filter Area rows' template rectangles (dialog units) of the
// number box, scrollbar, title, left and right end label.
const std::vector<SlotRow> kSlotRects = {
    {{{134, 21, 17, 12}, {42, 37, 110, 11}, {42, 26, 54, 8}, {6, 34, 30, 17}, {158, 34, 29, 17}}},
    {{{134, 53, 17, 12}, {42, 69, 110, 11}, {42, 56, 54, 8}, {6, 64, 30, 17}, {158, 64, 30, 17}}},
    {{{134, 85, 17, 12}, {42, 101, 110, 11}, {42, 90, 54, 8}, {6, 98, 30, 17}, {158, 98, 30, 17}}},
    {{{134, 117, 17, 12}, {42, 133, 110, 11}, {42, 121, 54, 8}, {6, 129, 30, 17}, {158, 129, 30, 17}}},
};
const std::vector<DluRect> kButtonSlots = SampleButtonSlots();

const std::vector<LayoutPanel> kPanels = {
    {"Black Matte", {{101, 107, 113, 119, 120}, {102, 108, 114, 121, 122}}, {{15, 1}, {16, 2}, {17, 3}, {18, 4}}, {}},
    {"Filter Area",
     {{103, 109, 115, 123, 124}, {104, 110, 116, 125, 126}, {105, 111, 117, 127, 128}, {106, 112, 118, 129, 130}},
     {{43, 1}, {17, 3}, {18, 4}},
     {}},
    PreferencesLayout(),
};

class VeltraneDialog : public DialogTest {
 protected:
  VeltraneDialog() { UsePlugin(Veltrane()); }
  // An existing instance: the factory record in a file handed to the host.
  std::vector<std::string> ExistingInstance() {
    return ExistingInstanceArgs("record.vtr", BytesOf(FactoryGrainRecord()));
  }
};

TEST_F(VeltraneDialog, NewInstanceOpensOnBlackMatteWithTheForegroundAndWritesThePreferenceFile) {
  const Report r = Run(
      "record; cursel 12; cursel 14; cursel 37; items 12; items 14; items 37; enabled 15; enabled 16; enabled 17; "
      "enabled 18; enabled 43; renders; frames; text 101; thumb 107; text 103; thumb 109; text 104; window; click 20");
  EXPECT_EQ(r.Get("result"), "0");
  const std::vector<uint8_t> factory = BytesOf(FactoryGrainRecord());
  EXPECT_EQ(HexBytes(r.Get("record")), factory);
  EXPECT_EQ(ReadBytes(session().folder() + "/Preference.vtr"), factory);
  EXPECT_EQ(ReadBytes(session().folder() + "/Preference.vtr").size(), 136u);
  EXPECT_EQ(r.Get("cursel-12"), "0");
  EXPECT_EQ(r.Get("cursel-14"), "0");
  EXPECT_EQ(r.Get("items-12"), "Black Matte|Filter Area|Preferences");
  EXPECT_EQ(r.Get("items-14"), "Foreground|Matte|Filter Area|Filtered Foreground");
  EXPECT_EQ(r.Get("items-37"), kResolutionItems);
  for (const char* id : {"15", "16", "17", "18", "43"}) EXPECT_EQ(r.Get(std::string("enabled-") + id), "0") << id;
  EXPECT_EQ(r.Get("renders"), "0");
  // One input: only the foreground is fetched.
  EXPECT_EQ(r.All("frame-call"), (std::vector<std::string>{"0 0 320 240 1511 host-thread"}));
  // Factory Matte Density 1.0 shows 50, Master Offset 0 shows 0, Red Offset 0 shows 50.
  EXPECT_EQ(r.Get("text-101"), "50");
  EXPECT_EQ(r.Get("thumb-107"), "50");
  EXPECT_EQ(r.Get("text-103"), "0");
  EXPECT_EQ(r.Get("thumb-109"), "0");
  EXPECT_EQ(r.Get("text-104"), "50");
  EXPECT_EQ(r.Get("caption"), "CORVALINE  Veltrane 2.0.3  -  Multprocessing support");
  EXPECT_TRUE(MessageBoxes(r).empty()) << r.output;
}

TEST_F(VeltraneDialog, PanelsMoveIntoTheFilterAreaSlotsWithoutOverlapAndEachIsPhotographed) {
  const Report r = Run("window; " + SlotRectSteps(kSlotRects, kButtonSlots) + "controls; " +
                       PanelShotSteps("veltrane-panel-%zu.png", kPanels.size()) + "click 20");
  ExpectScreenshotsSaved(r);
  // The opening shows Black Matte, as choosing it does.
  ExpectPanelLayouts(r, kPanels, {0, 0, 1, 2}, kSlotRects, kButtonSlots);
}

// Every template rectangle of Veltrane's dialog, as far as the opening keeps
// it. The opening hides both slider panels and shows Black Matte in the
// Filter Area slots, so the six rows (and Screen Values, a Filter Area
// button) keep their sizes; the Preferences controls stay on their places.
TEST_F(VeltraneDialog, TheOpeningKeepsEveryTemplateRectangle) {
  ExpectOpeningKeeps({
      {12, {54, 3, 74, 42}, kKeepList},
      {14, {334, 10, 78, 51}, kKeepY | kKeepWidth},  // its right edge is moved
      {9, {195, 189, 22, 12}, kKeepSize},
      {10, {229, 191, 74, 8}, kKeepHeight},
      {30, {194, 205, 217, 39}, kKeepX | kKeepSize},
      {33, {632, 50, 159, 20}, kKeepAll}, {34, {632, 74, 159, 20}, kKeepAll},
      {35, {632, 98, 159, 20}, kKeepAll}, {36, {632, 122, 159, 20}, kKeepAll},
      {37, {712, 146, 74, 53}, kKeepList}, {42, {638, 149, 66, 10}, kKeepAll},
      // Rows: left end label, title, scrollbar, number box, right end label.
      {123, {6, 34, 30, 17}, kKeepSize}, {115, {42, 26, 54, 8}, kKeepSize}, {109, {42, 37, 110, 11}, kKeepSize},
      {103, {134, 21, 17, 12}, kKeepSize}, {124, {158, 34, 29, 17}, kKeepSize},
      {125, {6, 64, 30, 17}, kKeepSize}, {116, {42, 56, 54, 8}, kKeepSize}, {110, {42, 69, 110, 11}, kKeepSize},
      {104, {134, 53, 17, 12}, kKeepSize}, {126, {158, 64, 30, 17}, kKeepSize},
      {127, {6, 98, 30, 17}, kKeepSize}, {117, {42, 90, 54, 8}, kKeepSize}, {111, {42, 101, 110, 11}, kKeepSize},
      {105, {134, 85, 17, 12}, kKeepSize}, {128, {158, 98, 30, 17}, kKeepSize},
      {129, {6, 129, 30, 17}, kKeepSize}, {118, {42, 121, 54, 8}, kKeepSize}, {112, {42, 133, 110, 11}, kKeepSize},
      {106, {134, 117, 17, 12}, kKeepSize}, {130, {158, 129, 30, 17}, kKeepSize},
      {119, {441, 54, 30, 17}, kKeepSize}, {113, {477, 46, 54, 8}, kKeepSize}, {107, {477, 58, 110, 11}, kKeepSize},
      {101, {569, 42, 17, 12}, kKeepSize}, {120, {593, 54, 30, 17}, kKeepSize},
      {121, {441, 86, 29, 17}, kKeepSize}, {114, {477, 78, 54, 8}, kKeepSize}, {108, {477, 90, 110, 11}, kKeepSize},
      {102, {569, 74, 17, 12}, kKeepSize}, {122, {593, 86, 29, 17}, kKeepSize},
      {43, {497, 129, 66, 14}, kKeepSize},
  });
}

TEST_F(VeltraneDialog, SliderStepsStoreThroughTheTableAndTitlesResetTheirRow) {
  // Matte Density one line right; Filter Area: Red Offset a page right, then
  // its title resets it.
  const Report r = Run(
      "scroll 107 lineright; record; renders; select 12 1; scroll 110 pageright; record; lbutton-at 116; record; "
      "text 104; renders; click 20");
  const veltrane::CntrlRecord factory = FactoryGrainRecord();
  std::vector<veltrane::CntrlRecord> records;
  for (const std::string& hex : r.All("record")) records.push_back(GrainRecordOf(hex));
  ASSERT_EQ(records.size(), 3u);

  veltrane::CntrlRecord want = factory;
  const veltrane::SliderRow& density = veltrane::kGrainSliders[veltrane::kSliderMatteDensity];
  cv::ApplySliderPosition(want, density, cv::SliderPosition(factory, density) + 1);
  EXPECT_EQ(BytesOf(records[0]), BytesOf(want));
  EXPECT_FLOAT_EQ(records[0].matteDensity, 1.02f);

  const veltrane::SliderRow& red = veltrane::kGrainSliders[veltrane::kSliderRedOffset];
  cv::ApplySliderPosition(want, red, cv::SliderPosition(factory, red) + 10);
  EXPECT_EQ(BytesOf(records[1]), BytesOf(want));
  EXPECT_EQ(records[1].redOffset, 10.0f);  // position 50 + 10 stores 60 - 50

  // The Red Offset title restores 0 (position 50).
  EXPECT_EQ(records[2].redOffset, 0.0f);
  EXPECT_EQ(records[2].matteDensity, records[0].matteDensity);
  EXPECT_EQ(r.Get("text-104"), "50");
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 2u);
  EXPECT_GT(std::stoi(renders[1]), std::stoi(renders[0]));
}

TEST_F(VeltraneDialog, AThirdTitleSlotPressOnBlackMatteChangesNothingButRenders) {
  const Report r0 = Run("window; " + DluRectStep(kSlotRects[2][2]) + "; click 20");
  const std::string at = CentreOf(BoxOf(r0.Get(DluRectKey(kSlotRects[2][2]))));
  const Report r =
      Run("scroll 108 lineright; record; renders; lbutton " + at + "; record; renders; enabled 18; click 20");
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], records[1]);
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 2u);
  EXPECT_GT(std::stoi(renders[1]), std::stoi(renders[0]));
  EXPECT_EQ(r.Get("enabled-18"), "1");
}

TEST_F(VeltraneDialog, BackingColorPickShowsTheMatteAndTheFitButtonsDisableThemselves) {
  // The dropper's part is played by "enable": the sample held is the set's
  // initial average, nothing having been sampled in this run.
  const Report r = Run(
      "select 14 3; enable 15; enable 16; enable 43; click 15; cursel 14; enabled 15; enabled 16; enabled 17; "
      "enabled 18; enabled 43; record; renders; enable 43; enable 15; select 12 1; click 43; enabled 43; enabled 15; "
      "renders; select 12 0; enable 16; click 16; enabled 16; renders; click 20",
      ExistingInstance());
  EXPECT_EQ(r.Get("cursel-14"), "1");  // the Matte view
  for (const char* id : {"15", "16", "17", "43"}) EXPECT_EQ(r.Get(std::string("enabled-") + id), "0") << id;
  EXPECT_EQ(r.Get("enabled-18"), "1");
  // The preferences (the factory record: none were saved) with the sample as
  // the backing colour.
  veltrane::CntrlRecord want = FactoryGrainRecord();
  veltrane::ApplyBackingColor(want, 0, 0, 0);
  EXPECT_EQ(BytesOf(GrainRecordOf(r.Get("record"))), BytesOf(want));
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 3u);
  EXPECT_GT(std::stoi(renders[1]), std::stoi(renders[0]));  // Screen Values renders
  EXPECT_GT(std::stoi(renders[2]), std::stoi(renders[1]));  // Black Matte renders
  const std::vector<std::string> enabled43 = r.All("enabled-43");
  ASSERT_EQ(enabled43.size(), 2u);
  EXPECT_EQ(enabled43[1], "0");
  EXPECT_EQ(r.All("enabled-15").back(), "0");
  EXPECT_EQ(r.All("enabled-16").back(), "0");
  EXPECT_TRUE(MessageBoxes(r).empty()) << r.output;
}

TEST_F(VeltraneDialog, IgnoreDataPointsDisablesScreenValuesAndEnterOnPreferencesOnlyRenders) {
  const Report r = Run(
      "enable 15; enable 17; enable 43; click 17; enabled 15; enabled 17; enabled 43; select 12 2; record; renders; "
      "key enter; record; renders; click 20");
  for (const char* id : {"15", "17", "43"}) EXPECT_EQ(r.Get(std::string("enabled-") + id), "0") << id;
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], records[1]);
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 2u);
  EXPECT_EQ(renders[0], "0");  // Ignore Data Points does not render
  EXPECT_GT(std::stoi(renders[1]), 0);
}

TEST_F(VeltraneDialog, DropperIsRefusedOnTheFilteredForegroundAndFeedsScreenValuesAndBlackMatte) {
  // The left half an uneven piece of backing, the right half a dark
  // blue-dominant foreground colour.
  WriteImage(Path("halves.png"), HalvesShot({60, 110, 200}, {40, 60, 90}));
  std::vector<std::string> args = ExistingInstance();
  args.insert(args.end(), {"--fg", Path("halves.png")});
  const Report r = Run(
      "pointer 20 20; select 14 0; lbutton 335 157; select 14 3; lbutton 555 157; enabled 15; enabled 16; "
      "enabled 17; enabled 43; select 12 1; click 43; record; text 103; text 104; text 105; text 106; select 12 0; "
      "select 14 0; lbutton 555 157; click 16; record; text 101; text 102; click 20",
      args);
  EXPECT_EQ(r.All("step-error").size(), 0u) << r.output;
  // The click on the Filtered Foreground: the message and no sample (the
  // backing sample stays the set's average); the buttons are enabled all the
  // same, Black Matte too since a backing colour is known.
  const std::vector<std::string> boxes = MessageBoxes(r);
  ASSERT_EQ(boxes.size(), 1u) << r.output;
  ExpectDropperRefusal(boxes[0]);
  EXPECT_NE(boxes[0].find("owner=none"), std::string::npos) << boxes[0];
  for (const char* id : {"15", "16", "17", "43"}) EXPECT_EQ(r.Get(std::string("enabled-") + id), "1") << id;
  const std::vector<std::string> records = r.All("record");
  ASSERT_EQ(records.size(), 2u);
  veltrane::CntrlRecord want = FactoryGrainRecord();
  // Screen Values on the backing sample, then Black Matte on the dark one.
  ASSERT_TRUE(veltrane::FitScreenValues(want, 60, 110, 200));
  EXPECT_EQ(BytesOf(GrainRecordOf(records[0])), BytesOf(want));
  for (int s = veltrane::kSliderMasterOffset; s <= veltrane::kSliderBlueOffset; ++s) {
    const veltrane::SliderRow& row = veltrane::kGrainSliders[s];
    EXPECT_EQ(r.Get("text-" + std::to_string(row.numberBoxId)), std::to_string(cv::SliderPosition(want, row))) << s;
  }
  cv::FitReferences references;
  ASSERT_TRUE(veltrane::FitBlackMatte(want, 40, 60, 90, references));
  EXPECT_EQ(BytesOf(GrainRecordOf(records[1])), BytesOf(want));
  for (int s = veltrane::kSliderMatteDensity; s <= veltrane::kSliderBlackGloss; ++s) {
    const veltrane::SliderRow& row = veltrane::kGrainSliders[s];
    EXPECT_EQ(r.Get("text-" + std::to_string(row.numberBoxId)), std::to_string(cv::SliderPosition(want, row))) << s;
  }
}

TEST_F(VeltraneDialog, ANewInstanceSampleEnablesBackingColorScreenValuesAndIgnoreButNotBlackMatte) {
  const Report r = Run("pointer 20 20; lbutton 400 150; enabled 15; enabled 16; enabled 17; enabled 43; click 20");
  EXPECT_EQ(r.Get("enabled-15"), "1");
  EXPECT_EQ(r.Get("enabled-16"), "0");
  EXPECT_EQ(r.Get("enabled-17"), "1");
  EXPECT_EQ(r.Get("enabled-43"), "1");
  EXPECT_TRUE(MessageBoxes(r).empty()) << r.output;
}

TEST_F(VeltraneDialog, ExistingInstanceShowsTheNativePreviewInEveryRenderedView) {
  const Report r = Run("cursel 14; renders; window; rect 21; screenshot " + Path("filtered.png") +
                           "; select 14 2; screenshot " + Path("area.png") + "; select 14 1; screenshot " +
                           Path("matte.png") + "; renders; click 20",
                       ExistingInstance());
  EXPECT_EQ(r.Get("cursel-14"), "3");
  const std::vector<std::string> renders = r.All("renders");
  ASSERT_EQ(renders.size(), 2u);
  EXPECT_NE(renders[0], "0");
  EXPECT_EQ(renders[1], renders[0]);  // the views show the last render
  const GrainPreview native = NativePreview(FactoryGrainRecord(), ReadImage(Path("fg.png")));
  EXPECT_EQ(PreviewPixelsDiffering(r, ReadImage(Path("filtered.png")), native.filtered), 0);
  EXPECT_EQ(PreviewPixelsDiffering(r, ReadImage(Path("area.png")), native.filterArea), 0);
  EXPECT_EQ(PreviewPixelsDiffering(r, ReadImage(Path("matte.png")), native.matte), 0);
  EXPECT_FALSE(std::filesystem::exists(session().folder() + "/Preference.vtr"));
}

TEST_F(VeltraneDialog, CursorsIconsHelpFileAndSplashAreThePlugInsOwn) {
  const Report r = Run("resources; click 23; post-lbutton-at 30; splash; screenshot " + Path("veltrane-splash.png") +
                       "; splash-click; click 20");
  // The tool cursors and icons are the shell's shared pictures.
  ExpectToolCursorsAndIcons(r);
  ExpectHelpAndSplash(r, "Veltrane.hlp");
}

}  // namespace
